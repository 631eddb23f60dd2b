#include "fsops/unchanged.hpp"

#include <fcntl.h>
#include <linux/magic.h>
#include <sodium.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <vector>

namespace tavrin::fsops {

namespace {

bool same_time(const struct timespec& a, const struct timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

}  // namespace

bool same_size_and_mtime(const struct stat& seen, const struct stat& now) {
    return seen.st_size == now.st_size && same_time(seen.st_mtim, now.st_mtim);
}

bool same_writes(const struct stat& seen, const struct stat& now) {
    return same_size_and_mtime(seen, now) && same_time(seen.st_ctim, now.st_ctim);
}

namespace {
std::atomic<bool> g_change_time_trusted{false};
}  // namespace

void set_change_time_trusted_for_tests(bool trusted) { g_change_time_trusted.store(trusted); }

bool change_time_tells(const struct stat& st) {
    return g_change_time_trusted.load() || !same_time(st.st_ctim, st.st_mtim);
}

bool disk_keeps_change_time(int fd) {
    struct statfs disk {};
    if (::fstatfs(fd, &disk) != 0) return false;
    switch (static_cast<unsigned long>(disk.f_type)) {
        case EXT4_SUPER_MAGIC:  // ext2, ext3 and ext4 alike
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
        case F2FS_SUPER_MAGIC:
            return true;
        default:
            return false;
    }
}


bool stat_now(int fd, struct stat& out) {
    return ::fstat(fd, &out) == 0;
}

bool unchanged_since(int fd, const struct stat& seen) {
    struct stat now {};
    return stat_now(fd, now) && same_writes(seen, now);
}

std::optional<std::string> sha256_of_open_file(int fd) {
    crypto_hash_sha256_state state;
    crypto_hash_sha256_init(&state);
    std::vector<unsigned char> buf(1 << 18);
    for (off_t at = 0;;) {
        const ssize_t n = ::pread(fd, buf.data(), buf.size(), at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::nullopt;
        if (n == 0) break;
        crypto_hash_sha256_update(&state, buf.data(), static_cast<unsigned long long>(n));
        at += n;
    }
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256_final(&state, digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

SinceRead since_read(int fd, const struct stat& seen, std::string_view sha, struct stat* now,
                     CompareBytes compare) {
    struct stat here {};
    if (!stat_now(fd, here)) return SinceRead::Unreadable;
    if (now) *now = here;
    // A disk that keeps no change time reports the modification time for it:
    // a save that puts that time back changes no time at all there.
    const bool times_tell = compare == CompareBytes::WhereChangeTimeMoved ||
                            (change_time_tells(seen) && change_time_tells(here)) || disk_keeps_change_time(fd);
    if (same_writes(seen, here) && (times_tell || sha.empty())) return SinceRead::Same;
    if (!same_size_and_mtime(seen, here)) return SinceRead::Saved;
    if (sha.empty()) return SinceRead::Saved;
    // Only the change time moved, or it cannot tell: the bytes decide, and
    // what moved while they were read is looked at anew.
    for (int round = 0; round < 4; ++round) {
        const auto again = sha256_of_open_file(fd);
        if (!again) return SinceRead::Unreadable;
        if (*again != sha) return SinceRead::Saved;
        struct stat after {};
        if (!stat_now(fd, after)) return SinceRead::Unreadable;
        if (now) *now = after;
        if (same_writes(here, after)) return SinceRead::Same;
        if (!same_size_and_mtime(seen, after)) return SinceRead::Saved;
        here = after;
    }
    // Its change time never stood still while it was read.
    return SinceRead::Saved;
}

bool same_content_since(int fd, const struct stat& seen, std::string_view sha) {
    return since_read(fd, seen, sha) == SinceRead::Same;
}

namespace {
std::atomic<bool> g_watch_unavailable{false};
}  // namespace

void set_write_watch_unavailable_for_tests(bool unavailable) { g_watch_unavailable.store(unavailable); }

WriteWatch::WriteWatch(int fd) : fd_(fd) {
    if (g_watch_unavailable.load()) return;
    // The break's signal: SIGURG is ignored by default, where SIGIO would end
    // the process.
    if (::fcntl(fd_, F_SETSIG, SIGURG) != 0) return;
    if (::fcntl(fd_, F_SETLEASE, F_RDLCK) == 0)
        held_ = true;
    else
        refused_ = errno == EAGAIN;
}

WriteWatch::~WriteWatch() { release(); }

void WriteWatch::release() {
    if (held_) (void)::fcntl(fd_, F_SETLEASE, F_UNLCK);
    held_ = false;
}

WriteWatch::State WriteWatch::state() const {
    if (refused_) return State::Writing;
    if (!held_) return State::Unknown;
    // While it is being broken the lease reads as what it is broken to.
    return ::fcntl(fd_, F_GETLEASE) == F_RDLCK ? State::Quiet : State::Writing;
}

}  // namespace tavrin::fsops
