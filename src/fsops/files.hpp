#pragma once
// The careful file primitives every change to a photo file goes through. None of
// them ever replaces or truncates an existing destination: an existing target is
// a refusal. A copy never lies under its final name before its bytes are proven
// identical to the source's.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "fsops/temp_files.hpp"
#include "lib/error.hpp"

namespace tavrin::fsops {

// Creates the parent folder of `path` and every missing ancestor.
Status ensure_parent_dir(const std::filesystem::path& path);

// Renames without ever replacing: NotFound "源文件不存在：{src}",
// InvalidArgument "源路径包含 NUL" / "目标路径包含 NUL" /
// "目标文件已存在，拒绝覆盖：{dst}", else Io (EXDEV across volumes: the rename
// never copies).
Status rename_no_overwrite(const std::filesystem::path& src, const std::filesystem::path& dst);

// Copies the bytes (and the modification time) of a regular file to a new file:
// written under a hidden name of its own beside `dst` (kept in `journal` from
// before it is made, so that start-up finds what a crash left), flushed,
// compared by SHA-256 with the source, then renamed to `dst` without replacing.
// Refusals as for the rename; Internal "复制后校验不通过，已丢弃副本：{dst}" when
// the digests differ. A failed copy leaves nothing behind.
Status copy_file_verified(const std::filesystem::path& src, const std::filesystem::path& dst,
                          const TempJournal& journal = {});

// SHA-256 of the file's bytes as 64 lowercase hexadecimal digits.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Brings a file back to where it belongs (the Trash undo): the parent is created,
// the file renamed without replacing; across volumes it is copied and verified,
// and the source (with its Trash info file, when it lies in a Trash) removed.
Status move_file_no_overwrite(const std::filesystem::path& src, const std::filesystem::path& dst,
                              const TempJournal& journal = {});

// Identity of the mount a path lies on (the path itself is not followed when it
// is a symbolic link). Two paths can be renamed into each other only when both
// parts are equal: bind mounts share a device but not a mount.
struct MountId {
    dev_t dev = 0;
    uint64_t mnt_id = 0;
    bool operator==(const MountId&) const = default;
};
Result<MountId> mount_of(const std::filesystem::path& path);

// The journal operation for moving `src` to `dst`: "copy" when the item copies;
// else "rename" when both lie on the same mount (device and mount id; for a
// destination that does not exist yet, of its nearest existing folder), "move"
// when they do not. NotFound "源文件不存在：{src}" when nothing is at `src`.
Result<std::string> choose_file_op(std::string_view operation, const std::filesystem::path& src,
                                   const std::filesystem::path& dst);

// Makes every no-replace rename take the road of file systems that lack the flag
// (link, then unlink); tests only.
void set_rename_noreplace_unsupported_for_tests(bool unsupported);
bool rename_noreplace_unsupported();

// The calls whose answer depends on what the file system can do, as every
// writer makes them, so that a test can stand in for a file system that
// cannot. An exFAT card through FUSE refuses a hard link (EPERM), a rename
// with RENAME_NOREPLACE (EINVAL) and a file made without a name (EOPNOTSUPP),
// and keeps no birth time; -1 with errno set, as the system calls answer.
int link_at(int from_fd, const char* from, int to_fd, const char* to, int flags);
int rename_noreplace_raw(int from_fd, const char* from, int to_fd, const char* to);
int open_unnamed_in(int dir_fd, mode_t mode);
// Tests only: every writer meets the file system above.
void set_like_fuse_exfat_for_tests(bool on);
bool like_fuse_exfat_for_tests();

// The path as text for messages (bytes that are not UTF-8 shown as U+FFFD).
std::string display_path(const std::filesystem::path& path);

}  // namespace tavrin::fsops
