#pragma once
// Corrections of capture dates and places, each batch journalled so that it can
// be undone whole. Dates are written into the photo files as well, file by file
// under the journal (index/meta_journal.hpp): a batch is applied or undone only
// once its last file is, and an undo stopped part-way is finished by retrying it.

#include <any>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "index/app_state.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "index/meta_journal.hpp"

namespace tavrin::commands {

struct DateChange {
    int64_t asset_id = 0;
    std::optional<int64_t> captured_at_local;
    std::string source;  // a DateSource text or "user_override"
};

struct MetadataFailure {
    int64_t asset_id = 0;
    std::string message;
    // An undo's: what happened, for the page to word it in its own language
    // (media::ExifWriteOutcome::said, or "error"), and the file by its name;
    // a camera RAW file of the same name beside it, and where a photo the
    // undo found missing is now, by their names.
    std::string kind = {};
    std::string name = {};
    std::optional<std::string> raw = std::nullopt;
    std::optional<std::string> there = std::nullopt;
    // A photo the undo left: the date tags that still hold the date written
    // (media::ExifWriteOutcome::carries).
    std::vector<std::string> carries = {};
};

struct MetadataBatchResult {
    std::string batch_id;
    uint64_t count = 0;
    uint64_t written = 0;
    uint64_t skipped = 0;
    std::vector<MetadataFailure> failures;
};

struct PlaceBatchResult {
    std::string batch_id;
    uint64_t count = 0;
};

struct MetadataUndoResult {
    uint64_t count = 0;
    uint64_t written = 0;
    uint64_t skipped = 0;
    std::vector<MetadataFailure> failures;
    // Photos saved again since their date was written (by another program, or by
    // this one): only their date tags were put back, the other change kept. A
    // photo the undo left alone is in `failures` only.
    std::vector<int64_t> changed_since;
    // Photos left alone for now (read-only, their folder away): their rows stay
    // open, and undoing the batch again finishes them. Every other failure ended
    // its row: the file no longer carried the correction, or was not the photo.
    uint64_t pending = 0;
    // Those photos, each with why it waits (index::wait_date_row's reasons).
    std::vector<index::WaitingDateRow> waiting;
    // Photos given back on the user's word (`confirm`).
    std::vector<int64_t> confirmed;
    // Photos the word named that wait for no word in this batch (given back
    // already, never found saved again, or of another batch): nothing was
    // done for them on that word.
    std::vector<int64_t> not_waiting;
};

// The user's word for the rows of a batch that wait for it: these assets', or all.
struct UndoConfirm {
    bool all = false;
    std::vector<int64_t> assets;
};

// The date batches whose undo waits for the user, newest first
// (`metadata_undo_waiting`): the page offers each until it is done. Why each
// photo waits is looked at again (the file read-only, away, or free to be
// written now), nothing written.
Result<std::vector<index::WaitingDateBatch>> list_waiting_date_undos(AppState& state);
Json to_json(const std::vector<index::WaitingDateBatch>& batches);

inline constexpr std::size_t kMetadataBatchLimit = 5000;

Result<MetadataBatchResult> apply_capture_dates(AppState& state, organize::BatchGate& gate,
                                                const std::vector<DateChange>& changes);
Result<PlaceBatchResult> apply_place_overrides(AppState& state, const std::vector<int64_t>& ids,
                                               const std::string& place);
Result<MetadataUndoResult> undo_metadata_batch(AppState& state, organize::BatchGate& gate,
                                               const std::string& batch_id, const UndoConfirm& confirm = {});

Json to_json(const MetadataBatchResult& r);
Json to_json(const PlaceBatchResult& r);
Json to_json(const MetadataUndoResult& r);

namespace entry {
std::expected<std::any, std::string> read_date_changes_arg(const Json& value);
std::expected<std::any, std::string> read_undo_confirm_arg(const Json& value);
Reply metadata_apply_dates(const Context& cx, const CommandArgs& args);
Reply metadata_apply_places(const Context& cx, const CommandArgs& args);
Reply metadata_undo(const Context& cx, const CommandArgs& args);
Reply metadata_undo_waiting(const Context& cx, const CommandArgs& args);
}  // namespace entry

}  // namespace tavrin::commands
