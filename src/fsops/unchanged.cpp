#include "fsops/unchanged.hpp"

#include <fcntl.h>

#include <atomic>
#include <cerrno>
#include <csignal>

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

bool stat_now(int fd, struct stat& out) {
    return ::fstat(fd, &out) == 0;
}

bool unchanged_since(int fd, const struct stat& seen) {
    struct stat now {};
    return stat_now(fd, now) && same_writes(seen, now);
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
