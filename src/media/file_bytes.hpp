#pragma once
// A file's bytes by their offsets, for the walks of the date write-back, which
// take a whole photo file as their input but read only its metadata: a photo of
// a gigabyte is walked in the memory its tags take. The walks are written once
// for both inputs, this view and a std::string_view of bytes in memory; both
// answer size(), operator[] and substr(at, n), and window() cuts a part out of
// either without copying it.
//
// What substr() answers is copied out of the file once and stays valid while the
// view (or any window of it) lives. A read the file cannot give (it is shorter
// than it was, or a read fails) or one past the view's budget marks the view
// failed and reads as zeros: the caller checks failed() before it trusts what a
// walk found.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::media {

// A stretch of a file a view read, and the digest of what it read there.
struct ReadMark {
    uint64_t at = 0;
    uint64_t len = 0;
    std::array<unsigned char, 16> digest{};
};

class FileBytes {
  public:
    // The view does not own `fd`; it must stay open while the view is used.
    // `budget` bounds the bytes substr() may copy out over the view's life.
    static constexpr std::size_t kDefaultBudget = std::size_t(64) << 20;
    FileBytes(int fd, uint64_t size, std::size_t budget = kDefaultBudget);

    uint64_t size() const { return size_; }
    char operator[](uint64_t at) const;
    std::string_view substr(uint64_t at, uint64_t n) const;
    FileBytes window(uint64_t at, uint64_t n) const;

    bool failed() const;
    // errno of the read that failed; 0 when the view ran out of budget or the
    // file was shorter than it was.
    int error() const;
    bool over_budget() const;
    // Every stretch the view (and its windows) read from the file so far, in
    // the order read, by file offset: what a walk decided by.
    std::vector<ReadMark> read_marks() const;

  private:
    struct State;
    FileBytes(std::shared_ptr<State> st, uint64_t base, uint64_t size)
        : st_(std::move(st)), base_(base), size_(size) {}
    std::shared_ptr<State> st_;
    uint64_t base_ = 0;
    uint64_t size_ = 0;
};

// Whether the bytes a view read are those of a later pass over the same file:
// fed the file's bytes in order from its start (as a copy reads them), it
// holds each stretch read against what the pass reads there. A file written
// into between the two reads shows there, whatever its size and times say.
class ReadWitness {
  public:
    explicit ReadWitness(std::vector<ReadMark> marks);
    ~ReadWitness();
    ReadWitness(const ReadWitness&) = delete;
    ReadWitness& operator=(const ReadWitness&) = delete;
    // The file's bytes at `at`, each byte once, in order and without a gap.
    void feed(uint64_t at, std::string_view bytes);
    // Every stretch read was passed over and held the same bytes.
    bool all_same() const;

  private:
    struct Open;
    std::vector<ReadMark> marks_;
    std::size_t next_ = 0;
    std::vector<Open> open_;
    bool differs_ = false;
};

// A part of either input, without a copy.
inline std::string_view window(std::string_view bytes, uint64_t at, uint64_t n) {
    return bytes.substr(std::size_t(at), std::size_t(n));
}
inline FileBytes window(const FileBytes& bytes, uint64_t at, uint64_t n) {
    return bytes.window(at, n);
}

}  // namespace tavrin::media
