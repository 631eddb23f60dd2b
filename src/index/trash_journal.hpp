#pragma once
// The SQL of the Trash engine: the assets it plans over and the two journal
// tables it writes (trash_batches, trash_journal). Every call runs under the
// caller's database lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct TrashCandidate {
    int64_t id = 0;
    std::string path;
    std::string filename;
    int64_t size = 0;
    domain::AssetKind kind = domain::AssetKind::Image;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    std::optional<std::string> content_hash;
    std::optional<std::string> live_motion_path;
    std::optional<int64_t> live_motion_offset;
};

// The rows of the given ids that exist, read 500 ids at a time, keyed by id.
Result<std::unordered_map<int64_t, TrashCandidate>> load_trash_candidates(
    Connection& conn, std::span<const int64_t> ids);

// How many intact ('ok') rows carry each of `hashes`; hashes without one are absent.
Result<std::unordered_map<std::string, int64_t>> count_intact_copies(
    Connection& conn, const std::unordered_set<std::string>& hashes);

Status set_asset_status(Connection& conn, int64_t asset_id, domain::AssetStatus status,
                        int64_t now);

Result<int64_t> insert_trash_batch(Connection& conn, int64_t now, std::string_view source);
// A journal row for a file about to move: ok 0, no location yet.
Result<int64_t> insert_trash_row(Connection& conn, int64_t batch_id, int64_t asset_id,
                                 std::string_view role, std::string_view original_path,
                                 int64_t size, int64_t now);
// The place reserved in the Trash, written before the file moves (still ok 0), so
// a crash between the two leaves the file traceable.
Status record_trash_location(Connection& conn, int64_t row_id, std::string_view trashed_path);
// The size of the very file about to move (the restore checks it against the Trash's).
Status set_trash_row_size(Connection& conn, int64_t row_id, int64_t size);
// Ends a row: moved (location, ok 1) or failed (no location, ok 0, the error).
Status finish_trash_row(Connection& conn, int64_t row_id,
                        const std::optional<std::string>& trashed_path, bool ok,
                        const std::optional<std::string>& error);

struct TrashJournalRow {
    int64_t id = 0;
    int64_t batch_id = 0;
    int64_t asset_id = 0;
    std::string role;
    std::string original_path;
    std::optional<std::string> trashed_path;
    int64_t size = 0;
    int64_t trashed_at = 0;
    std::optional<int64_t> restored_at;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<int64_t> restore_started_at;  // the undo's intent, before the file moves back
};

// undone_at of the batch; NotFound "找不到这次删除记录" when there is no such batch.
Result<std::optional<int64_t>> trash_batch_undone_at(Connection& conn, int64_t batch_id);
Result<std::vector<TrashJournalRow>> trash_journal_rows(Connection& conn, int64_t batch_id);
Status stamp_trash_row_restored(Connection& conn, int64_t row_id, int64_t now);
Status stamp_trash_batch_undone(Connection& conn, int64_t batch_id, int64_t now);
// Withdraws a reserved place whose file never moved.
Status clear_trash_location(Connection& conn, int64_t row_id);
// Rows a crash left between recording their place in the Trash and finishing:
// ok 0, no error, a location.
Result<std::vector<TrashJournalRow>> pending_trash_rows(Connection& conn);

// Rows a crash may have left unsettled: a move under way (ok 0, no error) or a
// restore under way (its intent set, not restored).
Result<std::vector<TrashJournalRow>> unsettled_trash_rows(Connection& conn);
// The undo's intent for one row, before its file moves back; cleared when the
// row could not be restored.
Status set_trash_restore_started(Connection& conn, int64_t row_id, std::optional<int64_t> at);
// "trashing" while a batch's files move, "restoring" while an undo runs; none after.
Status set_trash_batch_run_state(Connection& conn, int64_t batch_id,
                                 std::optional<std::string_view> state);
// What start-up found of an interrupted batch, for the history.
Status set_trash_batch_note(Connection& conn, int64_t batch_id, std::string_view note);
// How the note start-up leaves on a restore it found cut short begins: it counts
// the files still in the Trash, so a restore that brings back the last clears it.
inline constexpr std::string_view kRestoreLeftNote = "还原进行中程序被中断：还有 ";
Status clear_restore_left_note(Connection& conn, int64_t batch_id);
Result<std::vector<std::pair<int64_t, std::string>>> running_trash_batches(Connection& conn);

struct TrashBatchSummary {
    int64_t batch_id = 0;
    int64_t created_at = 0;
    bool undone = false;
    int64_t files = 0;
    int64_t assets = 0;
    int64_t bytes = 0;
    int64_t restorable = 0;
    std::optional<std::string> note;
};
// The newest `limit` batches of any source with their counts; unreadable rows
// are left out and a failing step ends the list.
Result<std::vector<TrashBatchSummary>> trash_batch_summaries(Connection& conn, int64_t limit);

}  // namespace tavrin::index
