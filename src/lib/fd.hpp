#pragma once
// File descriptors: one owner that closes, and the loops every read and write
// needs (a signal may cut a call short; a write may take only part of the bytes).

#include <sys/types.h>

#include <cerrno>
#include <cstddef>
#include <limits>
#include <string>
#include <string_view>

namespace tavrin {

// An owned file descriptor, closed when the owner goes.
class UniqueFd {
  public:
    explicit UniqueFd(int fd = -1) : fd_(fd) {}
    UniqueFd(UniqueFd&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    UniqueFd& operator=(UniqueFd&& o) noexcept;
    ~UniqueFd() { reset(); }
    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    // Gives the descriptor up without closing it.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    // Closes now; answers close()'s result (0 when nothing was open).
    int reset();

  private:
    int fd_;
};

// Calls `call` again for as long as it fails with EINTR; answers its last result.
template <class Call>
auto retry_eintr(Call&& call) {
    auto r = call();
    while (r < 0 && errno == EINTR) r = call();
    return r;
}

// Writes all of `bytes`. False with errno set on failure (EIO for a write that
// took nothing).
bool write_all(int fd, std::string_view bytes);

// Appends what is left of `fd` to `out`, to its end. False with errno set on
// failure; EFBIG once `out` would grow past `max` bytes.
bool read_all(int fd, std::string& out,
              std::size_t max = std::numeric_limits<std::size_t>::max());

}  // namespace tavrin
