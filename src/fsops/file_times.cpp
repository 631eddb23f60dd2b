/*
 * Sets a file's times through its descriptor, then reads the modification time back, since a call
 * that succeeds may still have stored a coarser value.
 */
#include "fsops/file_times.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace tavrin::fsops {

namespace {

std::function<int(int, const struct timespec[2])> g_times_call;

// Differences below this pass as rounding: 1.9 s off is accepted, exactly 2 s is refused.
constexpr int64_t kGrainNs = 2'000'000'000;

int64_t ns_of(const struct timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

}  // namespace

void set_file_times_call_for_tests(std::function<int(int, const struct timespec[2])> call) {
    g_times_call = std::move(call);
}

Status set_file_times(int fd, const struct timespec& atime, const struct timespec& mtime) {
    const struct timespec times[2] = {atime, mtime};
    const int rc = g_times_call ? g_times_call(fd, times) : ::futimens(fd, times);
    if (rc != 0) return fail(AppError::io_errno(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) return fail(AppError::io_errno(errno));
    // The access time is not compared, so a file system that keeps it differently causes no
    // failure.
    if (std::llabs(ns_of(st.st_mtim) - ns_of(mtime)) >= kGrainNs)
        return fail(AppError::io(std::error_code(EIO, std::generic_category()),
                                 "文件系统没有保留给文件设定的修改时间，没有改动照片"));
    return {};
}

}  // namespace tavrin::fsops
