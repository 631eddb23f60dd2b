#pragma once
// The desktop Trash as the freedesktop.org Trash specification lays it out: a
// file on the home folder's mount goes to $XDG_DATA_HOME/Trash, a file on another
// mount to that mount's $topdir/.Trash/$uid (only when .Trash is a real sticky
// folder) or $topdir/.Trash-$uid. Every move answers where the file went, so the
// journal can bring it back; a file is never copied and deleted instead.

#include <filesystem>
#include <cstdint>
#include <functional>
#include <optional>

#include "fsops/beneath.hpp"
#include "fsops/temp_files.hpp"
#include "lib/error.hpp"

namespace tavrin::fsops {

// A name reserved in a Trash: its info file exists, the file is not there yet.
struct TrashSlot {
    std::filesystem::path files_path;  // <trash>/files/<name>
    std::filesystem::path info_path;   // <trash>/info/<name>.trashinfo
};

// Called with each name a reservation is about to take, before its info file is
// made: a journal that records it there can always find (and clear) what a crash
// left. A failure stops the reservation.
using TrashRecorder = std::function<Status(const std::filesystem::path& files_path)>;

// The file to move is not at its name (it, or the folder it was in, has left its
// place): NotFound "文件已不在原位置，没有移入废纸篓：{path}".
AppError not_moved_to_trash(const std::string& path);

// Picks the Trash that serves `path` and reserves a free name in it (x.jpg,
// x.2.jpg, x.3.jpg, ...) by creating its info file exclusively. With `dir_fd`,
// the descriptor of the file's folder, the file is looked at there, and the path
// must still lead to that folder's mount (else InvalidArgument
// "路径在处理过程中被换掉了：{path}"). A file not there is not_moved_to_trash;
// other failures are Internal "移入废纸篓失败：{reason}".
Result<TrashSlot> reserve_trash_slot(const std::filesystem::path& path,
                                     const TrashRecorder& record = {}, int dir_fd = -1);

// Moves the file into its reserved slot without replacing anything, relative to
// the folders' descriptors; on failure the info file is removed again. With
// `expected`, the name must still hold that very file (ensure_same_file).
Status move_into_trash_slot(const Entry& entry, const TrashSlot& slot,
                            const std::optional<FileId>& expected = std::nullopt);
Status move_into_trash_slot(const std::filesystem::path& path, const TrashSlot& slot);

// reserve_trash_slot and move_into_trash_slot; answers where the file now lies.
// The Beneath form reaches the file's folder from its anchor without links.
Result<std::filesystem::path> move_to_trash(const Beneath& target, const TrashRecorder& record = {});
Result<std::filesystem::path> move_to_trash(const std::filesystem::path& path);
Result<std::filesystem::path> move_entry_to_trash(const Entry& entry,
                                                  const TrashRecorder& record = {},
                                                  const std::optional<FileId>& expected = std::nullopt);

// The entry of a Trash (files/<name>), opened from the Trash folder without
// following links; InvalidArgument "废纸篓里的这一项不是普通文件，不会还原：{path}"
// when it is a link or anything but a regular file.
Result<Entry> open_trash_file(const std::filesystem::path& files_path);

// Puts a file of a Trash back at `dst` (reached beneath its anchor, missing
// folders made) without replacing anything: only a regular file, never a link
// planted in the Trash. Across volumes it is copied and verified, then the Trash
// entry removed (the copy's temporary name kept in `journal`); its info file
// goes in both cases. With `expected_size`, a Trash entry of another size is
// refused (InvalidArgument "废纸篓里的文件大小与记录不符，未还原").
Status restore_from_trash(const std::filesystem::path& files_path, const Beneath& dst,
                          const TempJournal& journal,
                          std::optional<int64_t> expected_size = std::nullopt);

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
