/*
 * Path-level file operations: each checks its paths, opens source and destination as entries and
 * hands them to the entry functions that do the work. A move tries the rename first and falls back
 * to a verified copy only when the two ends lie on different file systems, clearing the source
 * last. Which operation a plan should name is worked out separately, by comparing mounts without
 * touching any file. Two process-wide switches let tests make the system look like one that lacks
 * certain calls.
 */
#include "fsops/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <vector>

#include "fsops/beneath.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/trash.hpp"
#include "lib/log.hpp"
#include "lib/utf8.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib::fsops::files";

bool has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// Atomic because any thread may read them. The first is only reported through
// rename_noreplace_unsupported(); the second makes the three wrappers below fail before they reach
// the system.
std::atomic<bool> g_noreplace_unsupported{false};
std::atomic<bool> g_like_fuse_exfat{false};

}  // namespace

void set_like_fuse_exfat_for_tests(bool on) {
    g_like_fuse_exfat.store(on);
}

bool like_fuse_exfat_for_tests() {
    return g_like_fuse_exfat.load();
}

int link_at(int from_fd, const char* from, int to_fd, const char* to, int flags) {
    if (g_like_fuse_exfat.load()) {
        // Callers read errno after -1 just as they would after the real call, so it must be set
        // here by hand.
        errno = EPERM;
        return -1;
    }
    return ::linkat(from_fd, from, to_fd, to, flags);
}

int rename_noreplace_raw(int from_fd, const char* from, int to_fd, const char* to) {
    if (g_like_fuse_exfat.load()) {
        errno = EINVAL;
        return -1;
    }
    return ::renameat2(from_fd, from, to_fd, to, RENAME_NOREPLACE);
}

int open_unnamed_in(int dir_fd, mode_t mode) {
    if (g_like_fuse_exfat.load()) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // O_TMPFILE without O_EXCL keeps the file linkable: make_temp_file gives it a name later
    // through /proc/self/fd. When this fails, make_temp_file creates a named file instead.
    return ::openat(dir_fd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
}

void set_rename_noreplace_unsupported_for_tests(bool unsupported) {
    g_noreplace_unsupported.store(unsupported);
}

bool rename_noreplace_unsupported() {
    return g_noreplace_unsupported.load();
}

std::string display_path(const fs::path& path) {
    return to_utf8_lossy(path.native());
}

Status ensure_parent_dir(const fs::path& path) {
    fs::path parent = path.parent_path();
    // A bare name such as "a.jpg" has an empty parent, so there is nothing to create.
    if (parent.empty()) return {};
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) return fail(AppError::io(ec));
    return {};
}

Status rename_no_overwrite(const fs::path& src, const fs::path& dst) {
    // c_str() ends at the first NUL, so "a\0b" would silently act on "a".
    if (has_nul(src)) return fail(AppError::invalid_argument("源路径包含 NUL"));
    if (has_nul(dst)) return fail(AppError::invalid_argument("目标路径包含 NUL"));
    struct stat st {};
    if (::stat(src.c_str(), &st) != 0)
        return fail(AppError::not_found("源文件不存在：" + display_path(src)));
    auto from = open_entry({{}, src}, Missing::Refuse);
    if (!from) return fail(from.error());
    auto to = open_entry({{}, dst}, Missing::Refuse);
    if (!to) return fail(to.error());
    return rename_entry(*from, *to);
}

Result<std::string> sha256_file_hex(const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    return sha256_fd_hex(fd.get());
}

Status copy_file_verified(const fs::path& src, const fs::path& dst, const TempJournal& journal) {
    if (has_nul(src)) return fail(AppError::invalid_argument("源路径包含 NUL"));
    if (has_nul(dst)) return fail(AppError::invalid_argument("目标路径包含 NUL"));
    struct stat src_st {};
    // stat follows links, so a link to a regular file passes, while a folder or a device is
    // answered as not found.
    if (::stat(src.c_str(), &src_st) != 0 || !S_ISREG(src_st.st_mode))
        return fail(AppError::not_found("源文件不存在：" + display_path(src)));
    auto from = open_entry({{}, src}, Missing::Refuse);
    if (!from) return fail(from.error());
    auto to = open_entry({{}, dst}, Missing::Create);
    if (!to) return fail(to.error());
    return copy_entry_verified(*from, *to, journal);
}

Status move_file_no_overwrite(const fs::path& src, const fs::path& dst, const TempJournal& journal) {
    if (auto made = ensure_parent_dir(dst); !made) return made;
    auto renamed = rename_no_overwrite(src, dst);
    if (renamed) return {};
    // Only EXDEV leads on to the copy. Other refusals, a taken destination among them, go back to
    // the caller with nothing copied.
    if (renamed.error().kind() != ErrorKind::Io || renamed.error().io_code().value() != EXDEV)
        return renamed;
    // The source is touched only after this succeeds, so a failed copy still leaves the original
    // in place.
    if (auto copied = copy_file_verified(src, dst, journal); !copied) return copied;
    // A file that came out of a Trash leaves it with its info file; anything else
    // goes to the Trash rather than being deleted.
    Status cleaned;
    if (is_trash_entry(src)) {
        cleaned = remove_trash_entry(src);
    } else if (auto trashed = move_to_trash(src); !trashed) {
        cleaned = fail(trashed.error());
    }
    // The file is already at its destination, so a failed cleanup is logged and the move still
    // counts as done; the source may then remain as a second copy.
    if (!cleaned) log::warn(kTarget, "还原后清理废纸篓副本失败：{}", cleaned.error().display());
    return {};
}

Result<MountId> mount_of(const fs::path& path) {
    struct statx sx {};
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW, STATX_MNT_ID, &sx) != 0)
        return fail(AppError::io_errno(errno));
    MountId id;
    id.dev = makedev(sx.stx_dev_major, sx.stx_dev_minor);
    // A kernel that does not report mount ids leaves the bit clear. Both sides then get 0, and the
    // comparison rests on the device alone.
    id.mnt_id = (sx.stx_mask & STATX_MNT_ID) ? sx.stx_mnt_id : 0;
    return id;
}

Result<std::string> choose_file_op(std::string_view operation, const fs::path& src,
                                   const fs::path& dst) {
    // A copy is answered before the source is looked at, so a missing source is not noticed here.
    if (operation == "copy") return std::string("copy");
    auto from = mount_of(src);
    if (!from) {
        const int err = from.error().io_code().value();
        if (err == ENOENT || err == ENOTDIR)
            return fail(AppError::not_found("源文件不存在：" + display_path(src)));
        return fail(from.error());
    }
    // The nearest part of the destination that exists decides its mount. One
    // look per part: a folder that goes away between a check and the look
    // (moved or swapped while the plan runs) only sends the walk one step up.
    fs::path probe = dst;
    auto to = mount_of(probe);
    // With only /a present, a destination of /a/b/c.jpg is tried as /a/b/c.jpg, then /a/b, then
    // /a, whose mount decides.
    while (!to) {
        const int err = to.error().io_code().value();
        fs::path parent = probe.parent_path();
        // Errors other than a missing part end the walk. So does running out of parents: a
        // relative path ends in an empty one, and the parent of "/" is "/" itself, which would
        // loop forever.
        if ((err != ENOENT && err != ENOTDIR) || parent.empty() || parent == probe)
            return fail(to.error());
        probe = parent;
        to = mount_of(probe);
    }
    return std::string(*from == *to ? "rename" : "move");
}

}  // namespace tavrin::fsops
