#pragma once
// Small POSIX file helpers for the probe: one descriptor per open, positional
// reads that never allocate, and an 8 KiB buffered reader with cheap seeks.
// Every read states its bound, so hostile files cannot make us read or hold more.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace tavrin::media {

// A regular file, links followed.
bool is_regular(const std::filesystem::path& p);
// The extension without its dot, lower-cased (ASCII); empty when there is none or
// it is not UTF-8.
std::string lower_extension(const std::filesystem::path& path);

// The system's text for an errno value ("No such file or directory").
std::string io_error_text(int err);

class File {
  public:
    File() = default;
    ~File();
    File(File&& o) noexcept : fd_(o.fd_), err_(o.err_) { o.fd_ = -1; }
    File& operator=(File&& o) noexcept;
    File(const File&) = delete;
    File& operator=(const File&) = delete;

    // Opens read-only; on failure is_open() is false and error() holds errno.
    static File open(const std::filesystem::path& p);
    // Takes ownership of an open descriptor.
    static File adopt(int fd) {
        File f;
        f.fd_ = fd;
        return f;
    }

    bool is_open() const { return fd_ >= 0; }
    int error() const { return err_; }
    int fd() const { return fd_; }

    // Size from fstat, or nullopt (errno in error()).
    std::optional<uint64_t> size();
    // One read call at `offset`: the count read (possibly short), or -1 on error.
    long read_once(uint64_t offset, std::span<uint8_t> out);
    // Reads exactly out.size() bytes at `offset` (looping on short reads); false
    // on error or end of file.
    bool read_exact(uint64_t offset, std::span<uint8_t> out);

  private:
    int fd_ = -1;
    int err_ = 0;
};

// Sequential reader with an 8 KiB window. Seeking inside the window costs
// nothing; seeking past it drops the window. Reads never go beyond `limit`.
class BufferedReader {
  public:
    static constexpr std::size_t kBufferSize = 8192;

    BufferedReader(File& file, uint64_t limit) : file_(file), limit_(limit) {}

    uint64_t position() const { return pos_; }
    uint64_t limit() const { return limit_; }
    void seek(uint64_t pos) { pos_ = pos; }
    bool skip(uint64_t n);
    // Fills `out` completely from the current position; false at end or on error
    // (io_failed() tells which).
    bool read(std::span<uint8_t> out);
    std::optional<uint8_t> read_u8();
    std::optional<uint16_t> read_be16();
    std::optional<uint32_t> read_be32();
    std::optional<uint32_t> read_le32();
    bool io_failed() const { return io_err_ != 0; }
    int io_error() const { return io_err_; }

  private:
    bool fill(uint64_t at);
    File& file_;
    uint64_t limit_;
    uint64_t pos_ = 0;
    uint64_t buf_start_ = 0;
    std::size_t buf_len_ = 0;
    int io_err_ = 0;
    uint8_t buf_[kBufferSize];
};

}  // namespace tavrin::media
