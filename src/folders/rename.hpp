#pragma once
// Renaming a folder on disk with every indexed path inside it following, one
// journalled step in `folder_journal`, and its undo. The disk rename never
// replaces anything; when the index cannot follow, the folder goes back.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "folders/state.hpp"
#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::folders {

// The trimmed name, or InvalidArgument "文件夹名不能为空" /
// "文件夹名不能以 . 开头，也不能是 . / .." / "文件夹名不能包含 / \ :".
Result<std::string> check_folder_name(std::string_view name);

struct FolderRenamePreview {
    std::string path;      // resolved, no trailing slash
    std::string new_path;  // parent joined with the trimmed name
    int64_t asset_count = 0;
    std::optional<std::string> blocked;
};

// The id of one draft, confirmed or executed plan that covers the folder.
Result<std::optional<int64_t>> folder_used_by_plan(index::Connection& conn,
                                                   std::string_view folder);
// The caller holds the connection lock, file-system tests included.
Result<FolderRenamePreview> check_folder_rename(index::Connection& conn, std::string_view path,
                                                std::string_view name);

struct FolderRenameRecord {
    int64_t id = 0;
    std::string old_path;
    std::string new_path;
    int64_t assets = 0;
};

// Refuses while a scan (tested first) or duplicate fingerprinting runs.
Status folder_rename_guard(const FolderState& folders);

Result<int64_t> insert_folder_journal(index::Connection& conn, std::string_view old_path,
                                      std::string_view new_path, int64_t assets,
                                      int64_t created_at);
Status finish_folder_journal(index::Connection& conn, int64_t id, bool ok,
                             std::optional<std::string_view> error);

// At most 5000 (id, path) pairs; empty when the folder holds more, or on failure.
std::vector<std::pair<int64_t, std::string>> list_folder_assets_for_thumbs(AppState& state,
                                                                           std::string_view folder);
// Re-roots assets, Live motion paths, destinations, app-made folders and the
// original places of Trash rows not yet restored, in one transaction. Returns
// the number of asset rows changed.
Result<int64_t> rewrite_folder_paths(index::Connection& conn, std::string_view from,
                                     std::string_view to, int64_t now);
void migrate_folder_thumbs(AppState& state,
                           const std::vector<std::pair<int64_t, std::string>>& list,
                           std::string_view from, std::string_view to);

// The blocking bodies of folders_rename and folders_rename_undo; the caller holds
// the batch gate.
Result<FolderRenameRecord> rename_folder(AppState& state, const FolderState& folders,
                                         std::string_view path, std::string_view name, int64_t now);
Result<FolderRenameRecord> undo_folder_rename(AppState& state, const FolderState& folders,
                                              int64_t id, int64_t now);

// Settles renames and undos a crash interrupted (start-up): by where the folder
// is, the index rewrite is finished with the row's mark, or the row is closed
// as never done (a rename) or its intent withdrawn (an undo, which can then be
// run again).
Status settle_folder_journal(AppState& state, int64_t now);

}  // namespace tavrin::folders
