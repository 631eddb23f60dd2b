#pragma once
// Destination folders of organize plans (remembered in `organize_targets`), the
// description of any folder as a destination, folder creation, and the entries
// of folder rename and its undo.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/args.hpp"
#include "index/db.hpp"
#include "index/organize_targets.hpp"

namespace tavrin::commands {

using OrganizeTarget = index::OrganizeTarget;

struct DestinationInfo {
    std::string path;
    std::string name;
    std::optional<std::string> label;
    bool exists = false;
    bool is_dir = false;
    bool writable = false;
    std::optional<uint64_t> free_bytes;
    bool in_library = false;
    int64_t asset_count = 0;
    std::vector<int64_t> cover_ids;
    bool has_children = false;
    bool pinned = false;
    bool recent = false;
    std::optional<int64_t> last_used_at;
    int64_t use_count = 0;
};

// Every pinned target, then at most six others.
Result<std::vector<OrganizeTarget>> load_organize_targets(index::Connection& conn);
// Trimmed, resolved when absolute and resolvable, trailing "/" removed ("/" stays).
std::string normalize_destination_path(std::string_view path);
Result<DestinationInfo> build_destination_info(index::Connection& conn, const std::string& path,
                                               const std::optional<OrganizeTarget>& target);
Result<std::vector<DestinationInfo>> inspect_destination_paths(
    index::Connection& conn, const std::vector<std::string>& paths);
// A visible, not skipped, real subfolder exists.
bool has_child_folders(const std::string& folder);
// The resolved absolute path, or "目标必须是绝对路径" / "目标文件夹不可访问：{}".
Result<std::string> validate_destination_dir(std::string_view path);

// What any folder the program is asked to write into must be, as a library
// root must: an absolute path without NUL whose names fit 255 bytes each, not
// the file-system root, not on one of the kernel's own file systems.
Status check_destination_rules(std::string_view path);
// A folder to create something in or to rename must lie inside a library root
// or inside a destination the user pinned or a plan used (`resolved` is its
// resolved path); otherwise InvalidArgument with `refusal`.
Status check_folder_scope(index::Connection& conn, const std::string& resolved,
                          std::string_view refusal);

Json destination_json(const DestinationInfo& d);

namespace entry {
Reply destinations_list(const Context& cx, const CommandArgs& args);
Reply destinations_inspect(const Context& cx, const CommandArgs& args);
Reply destinations_browse(const Context& cx, const CommandArgs& args);
Reply destinations_pin(const Context& cx, const CommandArgs& args);
Reply destinations_unpin(const Context& cx, const CommandArgs& args);
Reply folders_create(const Context& cx, const CommandArgs& args);
Reply folders_rename_preview(const Context& cx, const CommandArgs& args);
Reply folders_rename(const Context& cx, const CommandArgs& args);
Reply folders_rename_undo(const Context& cx, const CommandArgs& args);
}  // namespace entry

}  // namespace tavrin::commands
