/*
 * Wraps one file descriptor in an owning File and puts a buffered reader on top of it. Reads name
 * their own offset through pread, so the descriptor's file position plays no part. BufferedReader
 * keeps a window of the file and refills it through File::read_once when the position leaves it;
 * the fixed-width integer readers all go through its read(). Failures come back as false, -1 or
 * nullopt, with the errno kept beside them.
 */
#include "media/file_io.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "lib/fd.hpp"
#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace tavrin::media {

bool is_regular(const std::filesystem::path& p) {
    // A path that cannot be examined counts as not regular.
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string lower_extension(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // "a.JPG" gives "jpg"; "a." has the extension "." and gives an empty string.
    if (ext.size() < 2 || !is_valid_utf8(ext)) return {};
    return ascii_lower(std::string_view(ext).substr(1));
}

std::string io_error_text(int err) {
    return std::generic_category().message(err);
}

File::~File() {
    if (fd_ >= 0) ::close(fd_);
}

File& File::operator=(File&& o) noexcept {
    if (this != &o) {
        // The descriptor held so far is closed first, or it would leak; `o` is then emptied so
        // that its destructor does not close the one taken over.
        if (fd_ >= 0) ::close(fd_);
        fd_ = o.fd_;
        err_ = o.err_;
        o.fd_ = -1;
    }
    return *this;
}

File File::open(const std::filesystem::path& p) {
    File f;
    // O_NONBLOCK: a FIFO that took a photo's name must not stall the probe
    // waiting for a writer; regular files ignore the flag.
    f.fd_ = retry_eintr([&] { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK); });
    if (f.fd_ < 0) {
        f.err_ = errno;
        return f;
    }
    // A folder opens fine for reading but every read fails with EISDIR; callers
    // see that as a read error, which is what the probe reports.
    return f;
}

std::optional<uint64_t> File::size() {
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        err_ = errno;
        return std::nullopt;
    }
    return static_cast<uint64_t>(st.st_size);
}

long File::read_once(uint64_t offset, std::span<uint8_t> out) {
    ssize_t n = retry_eintr([&] { return ::pread(fd_, out.data(), out.size(), static_cast<off_t>(offset)); });
    if (n < 0) {
        // A later success does not clear err_, so it holds the latest failure, not the state of
        // the last call.
        err_ = errno;
        return -1;
    }
    return static_cast<long>(n);
}

bool File::read_exact(uint64_t offset, std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        long n = read_once(offset + done, out.subspan(done));
        // End of file (0) and an error (-1) both end here, and `out` may already be partly filled.
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

bool BufferedReader::fill(uint64_t at) {
    // The window is emptied before the read, so a failed fill leaves no stale bytes behind.
    buf_start_ = at;
    buf_len_ = 0;
    if (at >= limit_) return false;
    std::size_t want = kBufferSize;
    if (limit_ - at < want) want = static_cast<std::size_t>(limit_ - at);
    long n = file_.read_once(at, std::span<uint8_t>(buf_, want));
    if (n < 0) {
        io_err_ = file_.error();
        return false;
    }
    buf_len_ = static_cast<std::size_t>(n);
    return buf_len_ > 0;
}

bool BufferedReader::skip(uint64_t n) {
    // seek() may have put pos_ past the limit; the min keeps the subtraction from wrapping. With
    // limit 100 and position 90, skipping 20 stops at 100 and returns false.
    if (n > limit_ - std::min(pos_, limit_)) {
        pos_ = limit_;
        return false;
    }
    pos_ += n;
    return true;
}

// On failure `out` may be partly written and the position moved on by the bytes already copied.
bool BufferedReader::read(std::span<uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        if (pos_ >= limit_) return false;
        if (pos_ < buf_start_ || pos_ >= buf_start_ + buf_len_) {
            // Large reads bypass the window.
            std::size_t rest = out.size() - done;
            if (rest >= kBufferSize) {
                uint64_t avail = limit_ - pos_;
                if (avail < rest) return false;
                if (!file_.read_exact(pos_, out.subspan(done))) {
                    if (file_.error()) io_err_ = file_.error();
                    return false;
                }
                pos_ += rest;
                return true;
            }
            if (!fill(pos_)) return false;
        }
        // pos_ is inside the window here; the copy takes what the window still holds, and the loop
        // refills for the rest.
        std::size_t off = static_cast<std::size_t>(pos_ - buf_start_);
        std::size_t n = std::min(buf_len_ - off, out.size() - done);
        std::memcpy(out.data() + done, buf_ + off, n);
        done += n;
        pos_ += n;
    }
    return true;
}

std::optional<uint8_t> BufferedReader::read_u8() {
    uint8_t b;
    if (!read(std::span<uint8_t>(&b, 1))) return std::nullopt;
    return b;
}

std::optional<uint16_t> BufferedReader::read_be16() {
    uint8_t b[2];
    if (!read(b)) return std::nullopt;
    // Bytes 01 02 give 258.
    return static_cast<uint16_t>(b[0] << 8 | b[1]);
}

std::optional<uint32_t> BufferedReader::read_be32() {
    uint8_t b[4];
    if (!read(b)) return std::nullopt;
    return uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3];
}

std::optional<uint32_t> BufferedReader::read_le32() {
    uint8_t b[4];
    if (!read(b)) return std::nullopt;
    // Bytes 01 02 00 00 give 513.
    return uint32_t(b[3]) << 24 | uint32_t(b[2]) << 16 | uint32_t(b[1]) << 8 | b[0];
}

}  // namespace tavrin::media
