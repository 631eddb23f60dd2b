#pragma once
// The three writers that rewrite a photo in place through a new file put in
// its place, for tests that play each against another program: a date write,
// its undo, an edit's burn-in; each of asset 1 of a library.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "index/sidecars.hpp"
#include "media/edit_writeback.hpp"

namespace tavrin::testkit {

enum class PhotoWriter { DateWrite, DateUndo, EditApply };

struct PhotoWriterCase {
    PhotoWriter op;
    const char* name;
    const char* prefix;  // of its kill points' names
};
inline constexpr PhotoWriterCase kPhotoWriters[] = {{PhotoWriter::DateWrite, "date write", "date_write"},
                                                    {PhotoWriter::DateUndo, "date undo", "date_write"},
                                                    {PhotoWriter::EditApply, "edit apply", "edit_apply"}};

// The date the date write gives the photo (and its undo takes back).
inline constexpr int64_t kPhotoWriterDate = 1562265005;

// What the writer needs before it runs: for an undo, the date written, whose
// batch this gives ("" for the others); for an edit, a turn saved. Nullopt
// where that did not go through.
inline std::optional<std::string> prepare_photo_writer(LibraryApp& app, PhotoWriter op) {
    if (op == PhotoWriter::DateUndo) {
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, kPhotoWriterDate, "user_override"}});
        if (!r || !r->failures.empty() || r->written != 1) return std::nullopt;
        return r->batch_id;
    }
    if (op == PhotoWriter::EditApply) {
        auto db = app.lock();
        if (!index::save_edit_recipe(*db, 1, domain::EditRecipe{90, std::nullopt}, 100)) return std::nullopt;
    }
    return std::string();
}

// Runs the writer (an undo of `batch`): its first failure's words, and what it
// counted written (an edit: 1 where it went through); nullopt where a date
// write or its undo did not run at all.
inline std::optional<std::pair<std::string, uint64_t>> run_photo_writer(LibraryApp& app, PhotoWriter op,
                                                                        const std::string& batch) {
    if (op == PhotoWriter::DateWrite) {
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, kPhotoWriterDate, "user_override"}});
        if (!r) return std::nullopt;
        return std::pair{r->failures.empty() ? std::string() : r->failures.front().message, r->written};
    }
    if (op == PhotoWriter::DateUndo) {
        auto u = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch);
        if (!u) return std::nullopt;
        return std::pair{u->failures.empty() ? std::string() : u->failures.front().message, u->written};
    }
    auto r = media::write_edit_to_original(*app.state(), 1, domain::EditRecipe{90, std::nullopt});
    return std::pair{r ? std::string() : r.error().display(), uint64_t(r ? 1 : 0)};
}

}  // namespace tavrin::testkit
