#include "fsops/unchanged.hpp"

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

}  // namespace tavrin::fsops
