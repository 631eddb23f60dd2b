#pragma once
// The desktop Trash as the freedesktop.org Trash specification lays it out: a
// file on the home folder's mount goes to $XDG_DATA_HOME/Trash, a file on another
// mount to that mount's $topdir/.Trash/$uid (only when .Trash is a real sticky
// folder) or $topdir/.Trash-$uid. Every move answers where the file went, so the
// journal can bring it back; a file is never copied and deleted instead.

#include <filesystem>

#include "lib/error.hpp"

namespace tavrin::fsops {

// A name reserved in a Trash: its info file exists, the file is not there yet.
struct TrashSlot {
    std::filesystem::path files_path;  // <trash>/files/<name>
    std::filesystem::path info_path;   // <trash>/info/<name>.trashinfo
};

// Picks the Trash that serves `path` and reserves a free name in it (x.jpg,
// x.2.jpg, x.3.jpg, ...) by creating its info file exclusively. Failures are
// Internal "移入废纸篓失败：{reason}".
Result<TrashSlot> reserve_trash_slot(const std::filesystem::path& path);

// Moves the file into its reserved slot without replacing anything; on failure
// the info file is removed again.
Status move_into_trash_slot(const std::filesystem::path& path, const TrashSlot& slot);

// reserve_trash_slot and move_into_trash_slot; answers where the file now lies.
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path);

// info/<name>.trashinfo of the Trash that holds files/<name>.
std::filesystem::path trash_info_path(const std::filesystem::path& files_path);

// Whether `path` is files/<name> of a Trash with an info file beside it.
bool is_trash_entry(const std::filesystem::path& path);

// Deletes the file in the Trash and its info file (after a verified copy back).
Status remove_trash_entry(const std::filesystem::path& files_path);

// Deletes the info file of an entry whose file went back to its place; a missing
// info file is fine.
Status discard_trash_info(const std::filesystem::path& files_path);

// Percent-encodes a path for the Path= key: every byte but A-Z a-z 0-9 - . _ ~ /.
std::string trash_encode_path(std::string_view path);

}  // namespace tavrin::fsops
