#pragma once
// Writing only where the user pointed: every folder a file operation touches is
// reached from an anchor (a library root, a destination, a Trash) by walking
// down one component at a time with openat(O_NOFOLLOW | O_DIRECTORY), or in one
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) call where the kernel has it.
// A symbolic link anywhere below the anchor, or a ".." that would climb out of
// it, is a refusal; the anchor itself is opened as given (the user chose it).
// Files are then renamed, created and copied relative to the folder's
// descriptor, so a folder swapped for a link after the walk cannot redirect a
// write: the descriptor still names the folder that was checked.

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/fd.hpp"

namespace tavrin::fsops {

// A path and the folder it must stay under. An empty anchor means the path's own
// parent folder (followed as given): the legacy, unguarded form.
struct Beneath {
    std::filesystem::path anchor;
    std::filesystem::path path;
};

// A folder reached from its anchor without passing a link (an O_PATH descriptor).
struct OpenDir {
    UniqueFd fd;
    std::filesystem::path path;  // the anchor joined with what was walked
};

enum class Missing { Refuse, Create };

// Opens `dir`, the anchor itself or a folder below it. With Missing::Create, the
// absent folders below the anchor are made (0777 less the umask).
// Refusals: InvalidArgument "路径里有符号链接，拒绝经过：{dir}",
// "路径离开了所选的文件夹：{dir}", "路径包含 NUL"; NotFound "文件夹不存在：{dir}";
// Io for any other failure.
Result<OpenDir> open_dir_beneath(const std::filesystem::path& anchor,
                                 const std::filesystem::path& dir, Missing missing);

// One name inside an opened folder: where a file is, or is going to be.
struct Entry {
    OpenDir dir;
    std::string name;
    std::filesystem::path path() const { return dir.path / name; }
};

// The parent of `target.path` opened beneath its anchor, and the last component
// (which may be absent). A path without a last component is refused.
Result<Entry> open_entry(const Beneath& target, Missing parents);

// lstat of the entry (the last component is never followed); nullopt when absent.
Result<std::optional<struct stat>> stat_entry(const Entry& entry);

// Renames without ever replacing (renameat2 RENAME_NOREPLACE; where the file
// system lacks the flag a file is linked and unlinked, a folder gets a checked
// rename). Refusals as rename_no_overwrite.
Status rename_entry(const Entry& from, const Entry& to);

// The verified copy of copy_file_verified, from a regular file (never a link)
// to a new name in `to`'s folder: written under ".<name>.tavrin-copy" there,
// flushed, compared by SHA-256 and renamed without replacing.
Status copy_entry_verified(const Entry& from, const Entry& to);

// Creates the folder (0777 less the umask); InvalidArgument "创建文件夹失败：{}"
// with the system's text when it cannot.
Status make_dir_entry(const Entry& entry);

// Removes the entry when it is an empty folder; false when it is not (or cannot).
bool remove_empty_dir_entry(const Entry& entry);

// Removes the entry when it is a regular file (a link or folder is left alone).
Status remove_file_entry(const Entry& entry);

// Opens the entry's file (never following a link; O_NOFOLLOW is added to
// `flags`). Io when it cannot.
Result<UniqueFd> open_file_entry(const Entry& entry, int flags);

// Creates `name` in the folder exclusively (never through a link) for writing:
// the temporary file of an atomic rewrite. InvalidArgument "目标文件已存在，拒绝覆盖：{}"
// when the name is taken.
Result<UniqueFd> create_file_in(const OpenDir& dir, std::string_view name, mode_t mode = 0666);

// Renames `from` over `to`, replacing it (the last step of an atomic rewrite of
// a file in place), relative to the folders' descriptors.
Status replace_entry(const Entry& from, const Entry& to);

// Flushes the folder itself (after a rename into it).
void sync_dir(const OpenDir& dir);

// SHA-256 of a regular file entry (or of what an open descriptor reads from its
// position on), as 64 lowercase hexadecimal digits.
Result<std::string> sha256_entry_hex(const Entry& entry);
Result<std::string> sha256_fd_hex(int fd);

// The longest of `anchors` that is `path` or a folder above it; nullopt when
// none is. Comparison is by whole components, on the text as given.
std::optional<std::filesystem::path> longest_anchor(
    const std::filesystem::path& path, const std::vector<std::filesystem::path>& anchors);

// Tests only: pretend the kernel has no openat2, so the walk goes component by
// component.
void set_openat2_unsupported_for_tests(bool unsupported);

}  // namespace tavrin::fsops
