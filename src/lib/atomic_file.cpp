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
                          std::string_view kill_at, bool hidden) {
    auto error = [](int err) { return fail(AppError::io_errno(err)); };
    std::filesystem::path temp;
    int fd = -1;
    for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
        temp = hidden ? path.parent_path() / ("." + path.filename().string()) : path;
        temp += std::string(kAtomicTempMark) + std::to_string(::getpid()) + "-" +
                std::to_string(randombytes_random());
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0 && errno != EEXIST) return error(errno);
    }
    if (fd < 0) return error(EEXIST);
    if (!write_all(fd, bytes)) {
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
    return write_through_temp(path, bytes, kill_at, false);
}

Status write_file_atomically_hidden(const std::filesystem::path& path, std::string_view bytes,
                                    std::string_view kill_at) {
    return write_through_temp(path, bytes, kill_at, true);
}

long hidden_temp_owner(std::string_view name, std::string_view file_name) {
    if (name.size() < 1 + file_name.size() + kAtomicTempMark.size() || name.front() != '.' ||
        name.substr(1, file_name.size()) != file_name ||
        name.substr(1 + file_name.size(), kAtomicTempMark.size()) != kAtomicTempMark)
        return -1;
    std::string_view rest = name.substr(1 + file_name.size() + kAtomicTempMark.size());
    std::size_t dash = rest.find('-');
    if (dash == 0 || dash == std::string_view::npos || dash > 9 || dash + 1 == rest.size())
        return -1;
    long pid = 0;
    for (char c : rest.substr(0, dash)) {
        if (c < '0' || c > '9') return -1;
        pid = pid * 10 + (c - '0');
    }
    for (char c : rest.substr(dash + 1))
        if (c < '0' || c > '9') return -1;
    return pid;
}

}  // namespace tavrin
