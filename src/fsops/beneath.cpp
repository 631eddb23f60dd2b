#include "fsops/beneath.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <linux/openat2.h>
#include <sodium.h>
#include <sys/syscall.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <mutex>
#include <vector>

#include <fmt/format.h>

#include "domain/plan_folders.hpp"
#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/volume_ids.hpp"
#include "fsops/volumes.hpp"
#include "lib/fd.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"

namespace tavrin::fsops {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kBeneathBlock = 262144;
constexpr int kDirFlags = O_PATH | O_DIRECTORY | O_CLOEXEC;

std::atomic<bool> g_openat2_unsupported{false};
std::atomic<bool> g_openat2_missing{false};  // learnt from the kernel once
std::atomic<bool> g_hard_links_unsupported{false};

// Tests only: runs between a copy's verification and its rename.
std::function<void(int dir_fd, const std::string& temp)> g_copy_verified_hook;

void copy_verified_hook(int dir_fd, const std::string& temp) {
    if (g_copy_verified_hook) g_copy_verified_hook(dir_fd, temp);
}

AppError link_refusal(const fs::path& dir) {
    return AppError::invalid_argument("路径里有符号链接，拒绝经过：" + display_path(dir));
}

AppError outside_refusal(const fs::path& dir) {
    return AppError::invalid_argument("路径离开了所选的文件夹：" + display_path(dir));
}

AppError missing_dir(const fs::path& dir) {
    return AppError::not_found("文件夹不存在：" + display_path(dir));
}

bool beneath_has_nul(const fs::path& p) {
    return p.native().find('\0') != std::string::npos;
}

// The components of `p` without empty ones, "." or a trailing slash.
std::vector<std::string> parts_of(const fs::path& p) {
    std::vector<std::string> out;
    for (const auto& part : p) {
        const std::string& s = part.native();
        if (s.empty() || s == "." || s == "/") continue;
        out.push_back(s);
    }
    return out;
}

ssize_t beneath_read(int fd, void* buf, std::size_t n) {
    return retry_eintr([&] { return ::read(fd, buf, n); });
}

std::string hex_of(const unsigned char* digest, std::size_t n) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out(n * 2, '0');
    for (std::size_t i = 0; i < n; ++i) {
        out[2 * i] = kHex[digest[i] >> 4];
        out[2 * i + 1] = kHex[digest[i] & 15];
    }
    return out;
}

Result<std::string> sha256_of_fd(int fd) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kBeneathBlock);
    while (true) {
        ssize_t n = beneath_read(fd, buf.data(), buf.size());
        if (n < 0) return fail(AppError::io_errno(errno));
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return hex_of(digest, sizeof digest);
}

// openat2 with RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS: -1 with errno set; ENOSYS
// (or EPERM from a filter) when the kernel cannot do it.
int openat2_beneath(int dirfd, const std::string& rel) {
    if (g_openat2_unsupported.load() || g_openat2_missing.load()) {
        errno = ENOSYS;
        return -1;
    }
    struct open_how how {};
    how.flags = static_cast<uint64_t>(kDirFlags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dirfd, rel.c_str(), &how, sizeof how);
    if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) g_openat2_missing.store(true);
    return static_cast<int>(fd);
}

// The folder just made at `shown`, as it is now, into `made`.
void note_made(std::vector<MadeDir>* made, int fd, const fs::path& shown) {
    struct stat st {};
    if (!made || ::fstat(fd, &st) != 0) return;
    made->push_back({shown, {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)}});
}

// One component below `fd`, never following it; created when asked (and then
// noted in `made`: a folder someone else made meanwhile is not).
Result<UniqueFd> open_component(int fd, const std::string& name, const fs::path& shown,
                                const fs::path& asked, Missing missing,
                                std::vector<MadeDir>* made = nullptr) {
    bool made_here = false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        // Whatever is at the name, a link included, then what it is: asked of the
        // very thing opened, so a folder swapped for a link and back between two
        // looks is still named for what it was.
        UniqueFd next(::openat(fd, name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (next) {
            struct stat st {};
            if (::fstat(next.get(), &st) != 0) return fail(AppError::io_errno(errno));
            if (S_ISLNK(st.st_mode)) return fail(link_refusal(asked));
            if (!S_ISDIR(st.st_mode)) return fail(AppError::io_errno(ENOTDIR));
            if (made_here) note_made(made, next.get(), shown);
            return std::move(next);
        }
        int err = errno;
        if (err == ENOENT && missing == Missing::Create && attempt == 0) {
            if (::mkdirat(fd, name.c_str(), 0777) == 0) made_here = true;
            // The folder it was to be made in was removed meanwhile.
            else if (errno == ENOENT) return fail(missing_dir(shown.parent_path()));
            else if (errno != EEXIST) return fail(AppError::io_errno(errno));
            continue;
        }
        if (err == ENOENT) return fail(missing_dir(shown));
        return fail(AppError::io_errno(err));
    }
    return fail(missing_dir(shown));
}

}  // namespace

namespace {

std::mutex g_after_link_mutex;
std::function<void(int, const char*)> g_after_link_hook;

std::function<void(int, const char*)> after_link_hook() {
    std::lock_guard lock(g_after_link_mutex);
    return g_after_link_hook;
}

}  // namespace

void set_after_link_hook_for_tests(std::function<void(int dir_fd, const char* name)> hook) {
    std::lock_guard lock(g_after_link_mutex);
    g_after_link_hook = std::move(hook);
}

// renameat2 with RENAME_NOREPLACE, else a hard link and the first name removed.
int rename_noreplace_linking_at(int from_fd, const char* from, int to_fd, const char* to) {
    if (!rename_noreplace_unsupported()) {
        if (rename_noreplace_raw(from_fd, from, to_fd, to) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    }
    struct stat st {};
    if (::fstatat(from_fd, from, &st, AT_SYMLINK_NOFOLLOW) != 0) return -1;
    if (S_ISDIR(st.st_mode)) {
        errno = EOPNOTSUPP;
        return -1;
    }
    // A second name for the file, taken only when free, then the first goes.
    if (link_at(from_fd, from, to_fd, to, 0) != 0) {
        if (lacks_hard_links(errno)) errno = EOPNOTSUPP;
        return -1;
    }
    if (auto hook = after_link_hook()) hook(from_fd, from);
    struct stat linked {}, first {};
    const bool to_ok = ::fstatat(to_fd, to, &linked, AT_SYMLINK_NOFOLLOW) == 0;
    const bool from_ok = ::fstatat(from_fd, from, &first, AT_SYMLINK_NOFOLLOW) == 0;
    auto is_file = [&](const struct stat& s) { return s.st_dev == st.st_dev && s.st_ino == st.st_ino; };
    // A save another program put at the new name by rename right after the
    // link took it: the file never left its first name, which still holds it,
    // as when the name was taken before.
    if (from_ok && is_file(first) && (!to_ok || !is_file(linked))) {
        errno = EEXIST;
        return -1;
    }
    // The first name goes only while it holds the file linked: a save
    // another program put there by rename meanwhile stays under it, beside
    // the file now at the new name, as if it came after the move.
    if (to_ok && from_ok && !is_file(first)) return 0;
    if (::unlinkat(from_fd, from, 0) != 0) {
        int saved = errno;
        ::unlinkat(to_fd, to, 0);
        errno = saved;
        return -1;
    }
    return 0;
}

// renameat2 with RENAME_NOREPLACE, or its stand-ins where the file system lacks it.
int rename_noreplace_at(int from_fd, const char* from, int to_fd, const char* to) {
    if (rename_noreplace_linking_at(from_fd, from, to_fd, to) == 0) return 0;
    if (errno != EOPNOTSUPP) return -1;
    // Neither a no-replace rename nor a hard link here (a folder; an exFAT
    // card through FUSE): the name is checked free and the rename by name
    // follows at once. A file another program makes under that very name in
    // the few microseconds between the two would be replaced; the file
    // system offers no way without that moment.
    struct stat existing {};
    if (::fstatat(to_fd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::renameat(from_fd, from, to_fd, to);
}

bool lacks_hard_links(int err) {
    return err == EPERM || err == EOPNOTSUPP || err == ENOSYS;
}

int rename_aside_at(int dir_fd, const char* from, const char* to) {
    if (!rename_noreplace_unsupported()) {
        if (rename_noreplace_raw(dir_fd, from, dir_fd, to) == 0) return 0;
        if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return -1;
    }
    struct stat existing {};
    if (::fstatat(dir_fd, to, &existing, AT_SYMLINK_NOFOLLOW) == 0) {
        errno = EEXIST;
        return -1;
    }
    if (errno != ENOENT) return -1;
    return ::renameat(dir_fd, from, dir_fd, to);
}

namespace {

void fsync_dir_fd(int dir_fd) {
    int fd = ::openat(dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

}  // namespace

void set_copy_verified_hook_for_tests(std::function<void(int dir_fd, const std::string& temp)> hook) {
    g_copy_verified_hook = std::move(hook);
}

void set_openat2_unsupported_for_tests(bool unsupported) {
    g_openat2_unsupported.store(unsupported);
}

Anchor Anchor::as_given(fs::path path) {
    Anchor a;
    a.path_ = std::move(path);
    a.trust_ = Trust::AsGiven;
    return a;
}

Anchor Anchor::pinned(fs::path path, FileId id) {
    Anchor a;
    a.path_ = std::move(path);
    a.trust_ = Trust::Pinned;
    a.pin_.id = id;
    return a;
}

Anchor Anchor::pinned(fs::path path, FolderPin pin) {
    Anchor a;
    a.path_ = std::move(path);
    a.trust_ = Trust::Pinned;
    a.pin_ = std::move(pin);
    return a;
}

Anchor Anchor::link_free(fs::path path) {
    Anchor a;
    a.path_ = std::move(path);
    a.trust_ = Trust::LinkFree;
    return a;
}

namespace {

FileId id_of(const struct stat& st) {
    return {static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
}

AppError moved_refusal(const fs::path& anchor) {
    return AppError::invalid_argument(kAnchorMoved + display_path(anchor));
}

AppError absent_volume(const fs::path& anchor) {
    return AppError::not_found(kAnchorVolumeAbsent + display_path(anchor));
}

AppError anchor_gone(const fs::path& anchor) {
    return AppError::not_found(kAnchorMissing + display_path(anchor));
}

AppError other_disk(const fs::path& anchor) {
    return AppError::not_found(kAnchorOtherDisk + display_path(anchor));
}

// The folders below `base` named by `rel`, never through a link; the missing
// ones are made with Missing::Create.
Result<OpenDir> walk_below(OpenDir base, const std::vector<std::string>& rel, const fs::path& dir,
                           Missing missing, std::vector<MadeDir>* made = nullptr) {
    if (rel.empty()) return base;
    std::string joined;
    for (const auto& part : rel) {
        if (!joined.empty()) joined += '/';
        joined += part;
    }
    int fd = openat2_beneath(base.fd.get(), joined);
    if (fd >= 0) {
        base.fd = UniqueFd(fd);
        for (const auto& part : rel) base.path /= part;
        return base;
    }
    int err = errno;
    if (err == ELOOP) return fail(link_refusal(dir));
    // EXDEV: with no ".." and no link allowed, only a folder on the way renamed
    // out from under the walk while it ran makes the kernel see an escape. Which
    // folder, and what stands at its name now, the walk below tells.
    if (err != ENOENT && err != ENOSYS && err != EPERM && err != E2BIG && err != EAGAIN &&
        err != ENOTDIR && err != EXDEV)
        return fail(AppError::io_errno(err));
    // Component by component: also where a folder is to be made, or a component
    // is not a folder (the walk names which).
    for (const auto& part : rel) {
        fs::path shown = base.path / part;
        auto next = open_component(base.fd.get(), part, shown, dir, missing, made);
        if (!next) return fail(next.error());
        base.fd = std::move(*next);
        base.path = std::move(shown);
    }
    return base;
}

// `dir` reached from "/" with no link at any step; with Missing::Create its last
// component is made when absent (its parent must exist).
Result<OpenDir> open_from_top(const fs::path& dir, Missing missing,
                              std::vector<MadeDir>* made = nullptr) {
    OpenDir top;
    top.path = "/";
    top.fd = UniqueFd(::open("/", kDirFlags));
    if (!top.fd) return fail(AppError::io_errno(errno));
    auto parts = parts_of(dir);
    if (parts.empty()) return top;
    std::string last = parts.back();
    parts.pop_back();
    auto parent = walk_below(std::move(top), parts, dir, Missing::Refuse);
    if (!parent) return fail(parent.error());
    fs::path shown = parent->path / last;
    auto fd = open_component(parent->fd.get(), last, shown, dir, missing, made);
    if (!fd) return fail(fd.error());
    return OpenDir{std::move(*fd), std::move(shown)};
}

// The nearest folder at or above `p` that exists, reached from "/" one component
// at a time without following a link. `linked` when a link (or a file) stands
// where a folder of the path should be: then what answers there tells nothing of
// a disk, since the path now leads elsewhere than it did when it was chosen.
struct NearestFolder {
    fs::path path;
    std::optional<struct stat> st;
    bool linked = false;
};
NearestFolder nearest_without_links(const fs::path& p) {
    NearestFolder out;
    UniqueFd fd(::open("/", kDirFlags));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) return out;
    out.path = "/";
    out.st = st;
    for (const auto& part : parts_of(p)) {
        UniqueFd next(::openat(fd.get(), part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        if (!next) return out;
        if (::fstat(next.get(), &st) != 0) return out;
        if (!S_ISDIR(st.st_mode)) {
            out.linked = true;
            return out;
        }
        fd = std::move(next);
        out.path /= part;
        out.st = st;
    }
    return out;
}

std::atomic<unsigned long> g_renumbering_fs_for_tests{0};

}  // namespace

// File systems that number their inodes afresh on every mount (and may again
// when an inode leaves the cache): their folders' inode numbers prove nothing.
// A FUSE file system (exFAT and NTFS through FUSE on many desktops) numbers
// them as it meets them, unless it passes on its own, which cannot be told.
bool inode_numbers_last(int fd) {
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0) return true;
    const unsigned long type = static_cast<unsigned long>(info.f_type);
    if (type != 0 && type == g_renumbering_fs_for_tests.load()) return false;
    switch (type) {
        case MSDOS_SUPER_MAGIC:
        case 0x2011BAB0UL:  // exFAT
        case 0x65735546UL:  // FUSE
            return false;
        default:
            return true;
    }
}

namespace {

// An empty folder on its parent's device: what an absent disk leaves at its
// mount point.
bool empty_mount_point(int fd) {
    struct stat self {}, up{};
    if (::fstat(fd, &self) != 0 || ::fstatat(fd, "..", &up, 0) != 0) return false;
    if (self.st_dev != up.st_dev) return false;
    int list = ::openat(fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (list < 0) return false;
    DIR* d = ::fdopendir(list);
    if (!d) {
        ::close(list);
        return false;
    }
    bool empty = true;
    while (dirent* e = ::readdir(d)) {
        std::string_view n = e->d_name;
        if (n == "." || n == "..") continue;
        empty = false;
        break;
    }
    ::closedir(d);
    return empty;
}

// Where disks are mounted and the path's nearest existing folder is one of those
// places with nothing mounted (or the folder that holds them): an unpinned
// folder's disk is absent.
bool unpinned_volume_absent(const fs::path& anchor) {
    const NearestFolder near = nearest_without_links(anchor);
    if (near.linked || !near.st) return false;
    const std::string p = near.path.string();
    for (const auto& base : volume_base_dirs())
        if (p == base) return near.path != anchor;
    return is_unmounted_mount_point(p);
}

struct AnchorOpen {
    std::optional<OpenDir> dir;
    AnchorState state = AnchorState::Present;
    std::optional<AppError> error;
};

AnchorOpen refused(AnchorState state, AppError error) {
    AnchorOpen out;
    out.state = state;
    out.error = std::move(error);
    return out;
}

// What the folder open at `fd` is to the one the anchor recorded, by what tells
// disks apart (nothing to say for an anchor of an older version that recorded
// only the device and inode).
PinVerdict judge_pin(const Anchor& anchor, int fd) {
    if (!anchor.pin().knows_disk()) return PinVerdict::Unknown;
    auto now = folder_pin_of(fd);
    if (!now) return PinVerdict::Unknown;
    return compare_pins(anchor.pin(), *now);
}

// The pinned folder: opened without following a link at its name, and it must
// be the folder recorded. A disk attached again may come back under another
// device number, and some file systems number inodes afresh on every mount: then
// the folder is taken when its whole path has no link (the way it resolved when
// it was chosen, its path being canonical) and the inode agrees or means nothing.
// Neither the device nor the inode tells a card from another card of the same
// camera in the same slot: where the anchor recorded more (the folder's birth
// time, the volume's id, the kind of file system), that must agree too, and a
// folder on another disk is that disk's, not the one meant.
AnchorOpen open_pinned(const Anchor& anchor) {
    const fs::path& path = anchor.path();
    UniqueFd fd(::open(path.c_str(), kDirFlags | O_NOFOLLOW));
    if (!fd) {
        int err = errno;
        if (err == ENOENT) {
            // Only a folder reached as it was chosen (no link on the way) on
            // another device than the anchor's is a sign of a disk not attached.
            const NearestFolder near = nearest_without_links(path.parent_path());
            if (near.linked) return refused(AnchorState::Moved, moved_refusal(path));
            if (near.st && id_of(*near.st).dev != anchor.id().dev)
                return refused(AnchorState::VolumeAbsent, absent_volume(path));
            return refused(AnchorState::Missing, anchor_gone(path));
        }
        if (err == ELOOP || err == ENOTDIR) return refused(AnchorState::Moved, moved_refusal(path));
        // Not readable now (no permission, a failing disk): nothing says it moved.
        return refused(AnchorState::Missing, AppError::io_errno(err));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return refused(AnchorState::Missing, AppError::io_errno(errno));
    auto by_pin = [&](int at) -> std::optional<AnchorOpen> {
        switch (judge_pin(anchor, at)) {
            case PinVerdict::AnotherDisk: return refused(AnchorState::OtherDisk, other_disk(path));
            case PinVerdict::AnotherFolder: return refused(AnchorState::Moved, moved_refusal(path));
            case PinVerdict::Agrees:
            case PinVerdict::Unknown: break;
        }
        return std::nullopt;
    };
    if (id_of(st) == anchor.id()) {
        if (auto no = by_pin(fd.get())) return std::move(*no);
        AnchorOpen out;
        out.dir = OpenDir{std::move(fd), path};
        return out;
    }
    auto again = open_from_top(path, Missing::Refuse);
    // The folder at the path is the very one reached from "/" without a link.
    bool plain = false;
    if (again) {
        struct stat top {};
        plain = ::fstat(again->fd.get(), &top) == 0 && id_of(top) == id_of(st);
        if (plain)
            if (auto no = by_pin(again->fd.get())) return std::move(*no);
        if (plain && (static_cast<uint64_t>(top.st_ino) == anchor.id().ino ||
                      !inode_numbers_last(again->fd.get()))) {
            AnchorOpen out;
            out.dir = OpenDir{std::move(again->fd), path};
            return out;
        }
    }
    // An empty folder reached through a link is whatever the link leads to, not
    // the mount point a disk left.
    if (plain && id_of(st).dev != anchor.id().dev && empty_mount_point(fd.get()))
        return refused(AnchorState::VolumeAbsent, absent_volume(path));
    return refused(AnchorState::Moved, moved_refusal(path));
}

AnchorOpen open_anchor(const Anchor& anchor, Missing missing,
                       std::vector<MadeDir>* made = nullptr) {
    const fs::path& path = anchor.path();
    switch (anchor.trust()) {
        case Anchor::Trust::Pinned:
            return open_pinned(anchor);
        case Anchor::Trust::LinkFree: {
            auto dir = open_from_top(path, missing, made);
            if (dir) {
                AnchorOpen out;
                out.dir = std::move(*dir);
                out.dir->path = path;
                return out;
            }
            if (dir.error().kind() == ErrorKind::NotFound) {
                if (unpinned_volume_absent(path))
                    return refused(AnchorState::VolumeAbsent, absent_volume(path));
                return refused(AnchorState::Missing, missing_dir(path));
            }
            const bool led_elsewhere = dir.error().kind() == ErrorKind::InvalidArgument;
            return refused(led_elsewhere ? AnchorState::Moved : AnchorState::Missing, dir.error());
        }
        case Anchor::Trust::AsGiven:
            break;
    }
    OpenDir out;
    out.path = path;
    out.fd = UniqueFd(::open(path.c_str(), kDirFlags));
    if (!out.fd && errno == ENOENT && missing == Missing::Create) {
        // The chosen folder itself may be the one level a plan creates; its parent
        // must exist.
        const bool made_here = ::mkdir(path.c_str(), 0777) == 0;
        if (made_here || errno == EEXIST) out.fd = UniqueFd(::open(path.c_str(), kDirFlags));
        if (made_here && out.fd) note_made(made, out.fd.get(), path);
    }
    if (!out.fd) {
        if (errno == ENOENT) return refused(AnchorState::Missing, missing_dir(path));
        return refused(AnchorState::Missing, AppError::io_errno(errno));
    }
    AnchorOpen done;
    done.dir = std::move(out);
    return done;
}

}  // namespace

void set_renumbering_file_system_for_tests(unsigned long f_type) {
    g_renumbering_fs_for_tests.store(f_type);
}

Result<FileId> pin_folder(const fs::path& dir) {
    if (beneath_has_nul(dir)) return fail(AppError::invalid_argument("路径包含 NUL"));
    if (!dir.is_absolute()) return fail(outside_refusal(dir));
    auto open = open_from_top(dir, Missing::Refuse);
    if (!open) return fail(open.error());
    struct stat st {};
    if (::fstat(open->fd.get(), &st) != 0) return fail(AppError::io_errno(errno));
    return id_of(st);
}

Result<FolderPin> pin_folder_whole(const fs::path& dir) {
    if (beneath_has_nul(dir)) return fail(AppError::invalid_argument("路径包含 NUL"));
    if (!dir.is_absolute()) return fail(outside_refusal(dir));
    auto open = open_from_top(dir, Missing::Refuse);
    if (!open) return fail(open.error());
    return folder_pin_of(open->fd.get());
}

bool folder_not_there(const AppError& error) {
    return error.kind() == ErrorKind::NotFound &&
           (error.text().starts_with(kAnchorVolumeAbsent) || error.text().starts_with(kAnchorMissing) ||
            error.text().starts_with(kAnchorOtherDisk));
}

AnchorState anchor_state(const Anchor& anchor) {
    if (anchor.empty() || beneath_has_nul(anchor.path())) return AnchorState::Missing;
    return open_anchor(anchor, Missing::Refuse).state;
}

Anchor anchor_for(const fs::path& path, const std::vector<Anchor>& anchors) {
    const auto target = parts_of(path);
    const Anchor* best = nullptr;
    std::size_t best_len = 0;
    bool best_pinned = false;
    for (const auto& a : anchors) {
        if (a.empty() || !a.path().is_absolute()) continue;
        const auto base = parts_of(a.path());
        if (base.size() > target.size()) continue;
        bool inside = true;
        for (std::size_t i = 0; i < base.size() && inside; ++i) inside = base[i] == target[i];
        if (!inside) continue;
        const bool pinned = a.trust() == Anchor::Trust::Pinned;
        // A pinned folder above wins over a deeper one without identity: the walk
        // from it refuses links below, and its own identity is checked.
        bool better = !best || (pinned && !best_pinned) ||
                      (pinned == best_pinned && base.size() > best_len);
        if (better) {
            best = &a;
            best_len = base.size();
            best_pinned = pinned;
        }
    }
    if (best) return *best;
    return Anchor::link_free("/");
}

Result<OpenDir> open_dir_beneath(const Anchor& anchor, const fs::path& dir, Missing missing,
                                 std::vector<MadeDir>* made) {
    const fs::path& anchor_path = anchor.path();
    if (beneath_has_nul(anchor_path) || beneath_has_nul(dir))
        return fail(AppError::invalid_argument("路径包含 NUL"));
    const auto base = parts_of(anchor_path);
    const auto full = parts_of(dir);
    if (!anchor_path.is_absolute() || !dir.is_absolute()) return fail(outside_refusal(dir));
    if (full.size() < base.size()) return fail(outside_refusal(dir));
    for (std::size_t i = 0; i < base.size(); ++i)
        if (base[i] != full[i]) return fail(outside_refusal(dir));
    std::vector<std::string> rel(full.begin() + static_cast<std::ptrdiff_t>(base.size()),
                                 full.end());
    for (const auto& part : rel)
        if (part == "..") return fail(outside_refusal(dir));

    auto opened = open_anchor(anchor, missing, made);
    if (!opened.dir) return fail(std::move(*opened.error));
    return walk_below(std::move(*opened.dir), rel, dir, missing, made);
}

Result<Entry> open_entry(const Beneath& target, Missing parents, std::vector<MadeDir>* made) {
    if (beneath_has_nul(target.path)) return fail(AppError::invalid_argument("路径包含 NUL"));
    fs::path name = target.path.filename();
    if (name.empty() || name == "." || name == "..")
        return fail(AppError::invalid_argument("路径没有文件名：" + display_path(target.path)));
    fs::path parent = target.path.parent_path();
    Entry e;
    e.name = name.native();
    if (target.anchor.empty()) {
        // The unguarded form: the parent is taken as given, links and all.
        if (parents == Missing::Create)
            if (auto made = ensure_parent_dir(target.path); !made) return fail(made.error());
        e.dir.path = parent;
        e.dir.fd = UniqueFd(::open(parent.empty() ? "." : parent.c_str(), kDirFlags));
        if (!e.dir.fd) return fail(AppError::io_errno(errno));
        return e;
    }
    auto dir = open_dir_beneath(target.anchor, parent, parents, made);
    if (!dir) return fail(dir.error());
    e.dir = std::move(*dir);
    return e;
}

Result<std::optional<struct stat>> stat_entry(const Entry& entry) {
    struct stat st {};
    if (::fstatat(entry.dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0)
        return std::optional<struct stat>(st);
    if (errno == ENOENT) return std::optional<struct stat>();
    return fail(AppError::io_errno(errno));
}

Result<std::optional<struct stat>> stat_beneath(const Beneath& target) {
    auto entry = open_entry(target, Missing::Refuse);
    if (!entry) {
        if (entry.error().kind() == ErrorKind::NotFound) return std::optional<struct stat>();
        return fail(entry.error());
    }
    return stat_entry(*entry);
}

Status ensure_same_file(const Entry& entry, const FileId& expected) {
    struct stat st {};
    if (::fstatat(entry.dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        id_of(st) != expected)
        return fail(AppError::invalid_argument("文件在处理过程中被换掉了，没有动它：" +
                                               display_path(entry.path())));
    return {};
}

namespace {

// A name or a folder that was there a moment ago is not: which one, in words.
AppError vanished(const Entry& from, const Entry& to) {
    struct stat st {};
    if (::fstatat(from.dir.fd.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return AppError::not_found("源文件不存在：" + display_path(from.path()));
    return AppError::not_found("目标文件夹在处理过程中被删掉了：" + display_path(to.dir.path));
}

}  // namespace

Status rename_entry(const Entry& from, const Entry& to, const std::optional<FileId>& expected) {
    struct stat st {};
    if (::fstatat(from.dir.fd.get(), from.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
        return fail(AppError::not_found("源文件不存在：" + display_path(from.path())));
    if (expected && id_of(st) != *expected)
        return fail(AppError::invalid_argument("文件在处理过程中被换掉了，没有动它：" +
                                               display_path(from.path())));
    if (rename_noreplace_at(from.dir.fd.get(), from.name.c_str(), to.dir.fd.get(),
                            to.name.c_str()) != 0) {
        const int err = errno;
        if (err == EEXIST)
            return fail(
                AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));
        if (err == ENOENT) return fail(vanished(from, to));
        return fail(AppError::io_errno(err));
    }
    return {};
}

namespace {

Status copy_verified(const Entry& from, const Entry& to, const TempJournal& journal, FileId* copied_id,
                     CopySource* source) {
    const int to_fd = to.dir.fd.get();
    UniqueFd in(::openat(from.dir.fd.get(), from.name.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat src_st {};
    if (!in || ::fstat(in.get(), &src_st) != 0 || !S_ISREG(src_st.st_mode))
        return fail(AppError::not_found("源文件不存在：" + display_path(from.path())));
    if (source && source->expect && id_of(src_st) != *source->expect)
        return fail(AppError::invalid_argument("文件在处理过程中被换掉了，没有动它：" + display_path(from.path())));
    if (copied_id) *copied_id = id_of(src_st);
    if (source) {
        source->id = id_of(src_st);
        source->st = src_st;
    }
    struct stat dst_st {};
    if (::fstatat(to_fd, to.name.c_str(), &dst_st, AT_SYMLINK_NOFOLLOW) == 0)
        return fail(
            AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));

    // A fresh name of our own, journalled before it is made: a file already
    // lying beside the destination is never taken over, whatever its name.
    auto made = make_temp_file(to.dir, "copy", fs::path(to.name).extension().native(), journal, 0666);
    if (!made) {
        if (made.error().io_code().value() == ENOENT)
            return fail(AppError::not_found("目标文件夹在处理过程中被删掉了：" + display_path(to.dir.path)));
        return fail(made.error());
    }
    const std::string temp = made->name;
    UniqueFd out = std::move(made->fd);
    // The file made: everything after this must find that very file under the
    // name, or it is not the copy.
    struct stat made_st {};
    if (::fstat(out.get(), &made_st) != 0) {
        const int err = errno;
        out.reset();
        discard_temp_file(to.dir, temp, journal);
        return fail(AppError::io_errno(err));
    }
    const FileId made_id = id_of(made_st);

    // Removes our file by its name, and only while the name still holds it: a
    // file put in its place by another program is not ours to remove. The name
    // is forgotten either way, unless our file could not be removed.
    auto drop_temp = [&]() {
        struct stat now {};
        if (::fstatat(to_fd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
            if (id_of(now) == made_id && ::unlinkat(to_fd, temp.c_str(), 0) != 0 && errno != ENOENT) return;
        } else if (errno != ENOENT) {
            return;
        }
        if (journal.forget) journal.forget(to.dir.path / temp);
    };
    auto discard = [&](AppError error) -> Status {
        out.reset();
        drop_temp();
        return fail(std::move(error));
    };
    auto swapped = [&](std::string_view when) {
        return AppError::invalid_argument(fmt::format(
            "复制用的临时文件在{}被换成了别的文件，没有把它当作副本放到目标位置：{}", when, display_path(to.path())));
    };
    // A name that was there a moment ago is not: the folder removed, or only our file taken away.
    auto vanished_temp = [&]() {
        struct stat folder {};
        if (::fstat(to_fd, &folder) == 0 && folder.st_nlink == 0)
            return AppError::not_found("目标文件夹在处理过程中被删掉了：" + display_path(to.dir.path));
        return AppError::not_found("复制用的临时文件在放到目标位置前被别的程序移走了，没有复制成：" +
                                   display_path(to.path()));
    };

    // The source is hashed as it streams through; the copy is read back from the
    // disk once it is flushed. Each stretch is journalled before it goes in, so
    // that a copy killed half-way is known again on any disk.
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(kBeneathBlock);
    {
        TempFill fill(out.get(), journal, to.dir.path / temp);
        while (true) {
            ssize_t n = beneath_read(in.get(), buf.data(), buf.size());
            if (n < 0) return discard(AppError::io_errno(errno));
            if (n == 0) break;
            crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
            if (auto w = fill.write(std::string_view(reinterpret_cast<const char*>(buf.data()), std::size_t(n))); !w)
                return discard(w.error());
        }
        if (auto f = fill.finish(); !f) return discard(f.error());
    }
    // The copy keeps the source's times, so the next scan does not see it as changed.
    struct timespec times[2] = {src_st.st_atim, src_st.st_mtim};
    ::futimens(out.get(), times);
    // Whole now: the journal learns its size and time, by which start-up knows
    // it where the file system keeps no birth time.
    if (auto noted = note_temp_finished(journal, to.dir.path / temp, out.get()); !noted)
        return discard(noted.error());
    if (retry_eintr([&] { return ::fsync(out.get()); }) != 0)
        return discard(AppError::io_errno(errno));
    if (out.reset() != 0) return discard(AppError::io_errno(errno));
    kill_point("copy-written");

    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    if (source) source->sha.assign(reinterpret_cast<const char*>(digest), sizeof digest);
    // Read back by its name, it must be the file written; this descriptor stays
    // open until the rename is checked, so the file keeps its identity meanwhile.
    UniqueFd back(::openat(to_fd, temp.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat back_st {};
    if (!back) {
        const int err = errno;
        if (err == ENOENT) return discard(vanished_temp());
        if (err == ELOOP) return discard(swapped("校验前"));
        return discard(AppError::io_errno(err));
    }
    if (::fstat(back.get(), &back_st) != 0) return discard(AppError::io_errno(errno));
    if (id_of(back_st) != made_id) return discard(swapped("校验前"));
    auto read_back = sha256_of_fd(back.get());
    if (!read_back) return discard(read_back.error());
    if (*read_back != hex_of(digest, sizeof digest))
        return discard(
            AppError::internal("复制后校验不通过，已丢弃副本：" + display_path(to.path())));
    copy_verified_hook(to_fd, temp);

    // What the temporary name holds when the verified file is not under it: the
    // answer says where another program's file is, and the name is let go (the
    // file there is not ours to remove, now or at start-up).
    auto not_under_temp = [&]() -> AppError {
        struct stat now {};
        if (journal.forget) journal.forget(to.dir.path / temp);
        if (::fstatat(to_fd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0) return vanished_temp();
        return AppError::invalid_argument(fmt::format(
            "复制用的临时文件在改名前被换成了别的文件，没有把它当作副本放到目标位置：{}（那个文件留在临时文件名下：{}）",
            display_path(to.path()), display_path(to.dir.path / temp)));
    };
    // The verified file is linked at the destination through its own
    // descriptor, so the destination can only ever get that very file, whatever
    // another program does to the temporary name meanwhile; the temporary name
    // then goes while it still holds it. A file system without hard links takes
    // the no-replace rename by name, checked right before.
    bool linked = false;
    if (!g_hard_links_unsupported.load()) {
        const std::string via = fmt::format("/proc/self/fd/{}", back.get());
        if (link_at(AT_FDCWD, via.c_str(), to_fd, to.name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
            linked = true;
        } else {
            const int err = errno;
            struct stat held {};
            if (err == EEXIST) {
                drop_temp();
                return fail(AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));
            }
            // No name holds the verified file any more: it was removed, or
            // another file put over it under the temporary name.
            if (::fstat(back.get(), &held) == 0 && held.st_nlink == 0) return fail(not_under_temp());
            // Otherwise the rename by name below says what stands in the way
            // (a folder deleted meanwhile, say), or does it.
            if (err != EPERM && err != EOPNOTSUPP && err != EXDEV && err != EMLINK && err != ENOSYS &&
                err != ENOENT)
                return discard(AppError::io_errno(err));
        }
    }
    if (linked) {
        // The destination's name goes again, while it holds the verified file.
        auto unlink_placed = [&] {
            struct stat placed {};
            if (::fstatat(to_fd, to.name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0 && id_of(placed) == made_id)
                (void)::unlinkat(to_fd, to.name.c_str(), 0);
            fsync_dir_fd(to_fd);
        };
        struct stat now {};
        if (::fstatat(to_fd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0) {
            if (id_of(now) != made_id) {
                log::warn("tavrin_lib::fsops::beneath", "复制用的临时文件名上现在是别的程序放的文件，没有动它：{}",
                          display_path(to.dir.path / temp));
            } else if (::unlinkat(to_fd, temp.c_str(), 0) != 0) {
                const int err = errno;
                unlink_placed();
                return discard(AppError::io_errno(err));
            }
        }
        // Another name still holding the verified file is one another program
        // gave it (it took the file away from the temporary name): a file that
        // program may change is not a copy of the source. It keeps its file;
        // the destination's name goes.
        struct stat held {};
        if (::fstat(back.get(), &held) != 0) return discard(AppError::io_errno(errno));
        if (held.st_nlink > 1) {
            unlink_placed();
            return fail(not_under_temp());
        }
    } else {
        struct stat now {};
        if (::fstatat(to_fd, temp.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || id_of(now) != made_id)
            return fail(not_under_temp());
        if (rename_noreplace_at(to_fd, temp.c_str(), to_fd, to.name.c_str()) != 0) {
            int err = errno;
            drop_temp();
            if (err == EEXIST)
                return fail(
                    AppError::invalid_argument("目标文件已存在，拒绝覆盖：" + display_path(to.path())));
            if (err == ENOENT) return fail(vanished_temp());
            return fail(AppError::io_errno(err));
        }
    }
    // The temporary name holds nothing of ours now.
    if (journal.forget) journal.forget(to.dir.path / temp);
    kill_point("copy-placed");
    // The destination must hold the very file that was verified. Whatever
    // another program put there stays where it is, in sight: the copy is
    // refused in words and the source is left as it is.
    struct stat placed {};
    const bool there = ::fstatat(to_fd, to.name.c_str(), &placed, AT_SYMLINK_NOFOLLOW) == 0;
    fsync_dir_fd(to_fd);
    if (!there)
        return fail(
            AppError::not_found("复制好的文件刚放到目标位置就被别的程序移走了：" + display_path(to.path())));
    if (id_of(placed) != made_id) {
        if (linked)
            return fail(AppError::invalid_argument(
                "复制好的文件刚放到目标位置，别的程序就在那里放了它自己的文件，没有复制成；"
                "那个文件留在目标位置：" +
                display_path(to.path())));
        return fail(AppError::invalid_argument(
            "目标位置上现在是别的程序放进来的文件，不是校验过的副本（这个文件系统不能做硬链接，"
            "可能是别的程序在同一刻在那里保存了文件，或者复制用的临时文件在改名前被换掉了），"
            "没有复制成；那个文件留在目标位置：" +
            display_path(to.path())));
    }
    back.reset();
    if (source) source->fd = std::move(in);
    return {};
}

}  // namespace

Status copy_entry_verified(const Entry& from, const Entry& to, const TempJournal& journal,
                           FileId* copied_id) {
    return copy_verified(from, to, journal, copied_id, nullptr);
}

Status copy_entry_verified(const Entry& from, const Entry& to, const TempJournal& journal, CopySource* source) {
    return copy_verified(from, to, journal, nullptr, source);
}

// The longest name one folder entry may have on the file systems photos live on.
constexpr std::size_t kNameMax = 255;

Result<std::string> rename_beside(const OpenDir& dir, const std::string& from, const FileId& expected,
                                  std::string_view like) {
    const int dir_fd = dir.fd.get();
    for (unsigned n = 1; n < 10000; ++n) {
        const std::string name = domain::numbered_name_within(like, n, kNameMax);
        struct stat st {};
        if (::fstatat(dir_fd, from.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || id_of(st) != expected)
            return fail(AppError::invalid_argument("文件在处理过程中被换掉了，没有动它：" +
                                                   display_path(dir.path / from)));
        if (rename_noreplace_at(dir_fd, from.c_str(), dir_fd, name.c_str()) == 0) {
            fsync_dir_fd(dir_fd);
            return name;
        }
        if (errno != EEXIST) return fail(AppError::io_errno(errno));
    }
    return fail(AppError::io_errno(EEXIST));
}

void set_hard_links_unsupported_for_tests(bool unsupported) {
    g_hard_links_unsupported.store(unsupported);
}

Status make_dir_entry(const Entry& entry) {
    if (::mkdirat(entry.dir.fd.get(), entry.name.c_str(), 0777) != 0)
        return fail(AppError::invalid_argument(
            fmt::format("创建文件夹失败：{}", std::strerror(errno))));
    return {};
}

bool remove_empty_dir_entry(const Entry& entry) {
    return ::unlinkat(entry.dir.fd.get(), entry.name.c_str(), AT_REMOVEDIR) == 0;
}

Status remove_file_entry(const Entry& entry) {
    struct stat st {};
    if (::fstatat(entry.dir.fd.get(), entry.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) return {};
        return fail(AppError::io_errno(errno));
    }
    if (!S_ISREG(st.st_mode)) return {};
    if (::unlinkat(entry.dir.fd.get(), entry.name.c_str(), 0) != 0 && errno != ENOENT)
        return fail(AppError::io_errno(errno));
    return {};
}

Result<UniqueFd> open_file_entry(const Entry& entry, int flags) {
    UniqueFd fd(::openat(entry.dir.fd.get(), entry.name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(AppError::io_errno(errno));
    return fd;
}

Result<UniqueFd> create_file_in(const OpenDir& dir, std::string_view name, mode_t mode) {
    const std::string n(name);
    UniqueFd fd(::openat(dir.fd.get(), n.c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
    if (!fd) {
        if (errno == EEXIST)
            return fail(AppError::invalid_argument("目标文件已存在，拒绝覆盖：" +
                                                   display_path(dir.path / n)));
        return fail(AppError::io_errno(errno));
    }
    return fd;
}

Status replace_entry(const Entry& from, const Entry& to) {
    if (::renameat(from.dir.fd.get(), from.name.c_str(), to.dir.fd.get(), to.name.c_str()) != 0)
        return fail(AppError::io_errno(errno));
    return {};
}

void sync_dir(const OpenDir& dir) {
    fsync_dir_fd(dir.fd.get());
}

Result<std::string> sha256_fd_hex(int fd) {
    return sha256_of_fd(fd);
}

}  // namespace tavrin::fsops
