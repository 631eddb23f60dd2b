#pragma once
// The SQL of folder renames and their undo: the `folder_journal` rows (the
// intent before the folder moves, the outcome after; the undo's intent before it
// moves back) and the re-rooting of every indexed path inside a renamed folder.
// Every call runs under the caller's database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct FolderJournalRow {
    int64_t id = 0;
    std::string old_path;
    std::string new_path;
    int64_t assets = 0;
    int64_t created_at = 0;
    std::optional<int64_t> undone_at;
    bool ok = false;
    std::optional<std::string> error;
    std::optional<int64_t> undo_started_at;

    bool rename_in_flight() const { return !ok && !error && !undone_at && !undo_started_at; }
    bool undo_in_flight() const { return !undone_at && undo_started_at.has_value(); }
};

Result<int64_t> insert_folder_journal(Connection& conn, std::string_view old_path,
                                      std::string_view new_path, int64_t assets,
                                      int64_t created_at);
Status finish_folder_journal(Connection& conn, int64_t id, bool ok,
                             std::optional<std::string_view> error);
// NotFound "找不到这次文件夹重命名记录" when there is no rename row with this id.
Result<FolderJournalRow> load_folder_journal_row(Connection& conn, int64_t id);
Status set_folder_undo_started(Connection& conn, int64_t id, std::optional<int64_t> at);
Status mark_folder_rename_undone(Connection& conn, int64_t id, int64_t now);
// Rows a crash may have left unsettled: a rename or an undo under way.
Result<std::vector<FolderJournalRow>> unsettled_folder_journal_rows(Connection& conn);

// Re-roots assets, Live motion paths, destinations, app-made folders and the
// original places of Trash rows not yet restored from `from` to `to`, inside the
// caller's transaction. Answers the number of asset rows changed.
Result<int64_t> rewrite_folder_paths_in(Connection& conn, std::string_view from,
                                        std::string_view to, int64_t now);

}  // namespace tavrin::index
