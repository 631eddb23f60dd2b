/*
 * Closes owned descriptors and carries reads and writes through short counts and signals, leaving
 * the reason for a failure in errno.
 */
#include "lib/fd.hpp"

#include <unistd.h>

namespace tavrin {

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
    // Without this test a self-move would close the descriptor and lose it.
    if (this != &o) {
        reset();
        fd_ = o.fd_;
        o.fd_ = -1;
    }
    return *this;
}

int UniqueFd::reset() {
    int r = 0;
    if (fd_ >= 0) r = ::close(fd_);
    // Cleared even when close() fails, so the number is never closed twice.
    fd_ = -1;
    return r;
}

bool write_all(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = retry_eintr([&] { return ::write(fd, bytes.data(), bytes.size()); });
        if (n < 0) return false;
        if (n == 0) {
            errno = EIO;
            return false;
        }
        // A short write goes on from where it stopped: 4 of 10 bytes taken leaves 6.
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

bool read_all(int fd, std::string& out, std::size_t max) {
    char buf[65536];
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd, buf, sizeof buf); });
        if (n < 0) return false;
        if (n == 0) return true;
        out.append(buf, std::size_t(n));
        // Counts what `out` held before the call too, and the excess is already appended when this
        // fails.
        if (out.size() > max) {
            errno = EFBIG;
            return false;
        }
    }
}

}  // namespace tavrin
