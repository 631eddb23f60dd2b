/*
 * Replaces a file by filling a new one under a temporary name, flushing it and renaming it over
 * the target. Each failure before or at the rename is returned as an Io error and leaves the
 * target untouched.
 */
#include "lib/fd.hpp"
#include "lib/atomic_file.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cerrno>

#include "lib/kill_point.hpp"

namespace tavrin {

namespace {

constexpr std::string_view kAtomicTempMark = ".tmp-";

Status write_through_temp(const std::filesystem::path& path, std::string_view bytes,
                          std::string_view kill_at) {
    auto error = [](int err) { return fail(AppError::io_errno(err)); };
    std::filesystem::path temp;
    int fd = -1;
    // Only a name already taken (EEXIST) earns another try with a new random number, up to eight;
    // other errors end the loop at once.
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = path;
        // Appending to the full path keeps the temporary file in the target's directory, since
        // rename() cannot cross file systems.
        temp += std::string(kAtomicTempMark) + std::to_string(::getpid()) + "-" +
                std::to_string(randombytes_random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return error(errno);
    }
    if (fd < 0) return error(EEXIST);
    if (!write_all(fd, bytes)) {
        // Saved first because close() and unlink() may overwrite errno.
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return error(err);
    }
    if (::fsync(fd) != 0) {
        int err = errno;
        ::close(fd);
        ::unlink(temp.c_str());
        return error(err);
    }
    ::close(fd);
    kill_point(kill_at);
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int err = errno;
        ::unlink(temp.c_str());
        return error(err);
    }
    return {};
}

}  // namespace

Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view kill_at) {
    return write_through_temp(path, bytes, kill_at);
}

}  // namespace tavrin
