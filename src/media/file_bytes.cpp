/*
 * Reads parts of a file on demand and remembers a digest of each stretch it read. Single bytes go
 * through a small page cache, while longer pieces are copied into blocks that stay put, so the
 * views handed out remain valid. A view and its windows share one State, and with it the budget,
 * the failure flags and the marks. ReadWitness later takes those marks and hashes the same
 * stretches out of a full pass over the file, to tell whether the bytes were still the same.
 */
#include "media/file_bytes.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

namespace tavrin::media {

namespace {

constexpr std::size_t kPage = 4096;
constexpr std::size_t kPages = 8;
constexpr std::size_t kArenaBlock = 64 * 1024;
// What a read past the budget answers: zeros of the length asked for, so a walk
// that indexes into it stays inside it.
constexpr std::size_t kZerosSize = std::size_t(1) << 20;
const char g_zeros[kZerosSize] = {};

}  // namespace

// Shared by a view and its windows through a shared_ptr, so even const reads change it, without a
// lock. The failure flags are only ever set, so one check of failed() after a walk covers its
// reads.
struct FileBytes::State {
    int fd = -1;
    std::size_t budget = 0;
    std::size_t used = 0;
    int err = 0;
    bool short_read = false;
    bool over = false;
    // The pages operator[] reads through, least recently filled first out.
    struct Page {
        uint64_t at = UINT64_MAX;
        std::size_t len = 0;
        std::array<char, kPage> bytes{};
    };
    std::array<Page, kPages> pages;
    std::size_t next_page = 0;
    // What substr() handed out: blocks that never move.
    std::vector<std::unique_ptr<char[]>> blocks;
    std::size_t block_left = 0;
    char* block_at = nullptr;

    // What was read, for a witness of a later pass.
    std::vector<ReadMark> marks;

    bool failed() const { return err != 0 || short_read || over; }

    // A stretch read twice is marked twice; the witness checks each mark by itself.
    void mark(uint64_t at, const char* bytes, std::size_t n) {
        if (n == 0) return;
        ReadMark m;
        m.at = at;
        m.len = n;
        crypto_generichash(m.digest.data(), m.digest.size(), reinterpret_cast<const unsigned char*>(bytes), n,
                           nullptr, 0);
        marks.push_back(m);
    }

    // Exactly n bytes at `at`, else the view is failed (and `out` zeroed).
    bool read(uint64_t at, char* out, std::size_t n) {
        std::size_t done = 0;
        while (done < n) {
            ssize_t got = ::pread(fd, out + done, n - done, off_t(at + done));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) {
                err = errno;
                break;
            }
            if (got == 0) {
                short_read = true;
                break;
            }
            done += std::size_t(got);
        }
        if (done == n) {
            mark(at, out, n);
            return true;
        }
        std::memset(out, 0, n);
        return false;
    }

    char byte(uint64_t at) {
        // Offset 5000 lies in the page at 4096, at index 904.
        const uint64_t page_at = at - at % kPage;
        for (const Page& p : pages)
            if (p.at == page_at) return at - page_at < p.len ? p.bytes[at - page_at] : '\0';
        Page& p = pages[next_page];
        next_page = (next_page + 1) % kPages;
        p.at = page_at;
        p.len = 0;
        for (;;) {
            ssize_t got = ::pread(fd, p.bytes.data(), kPage, off_t(page_at));
            if (got < 0 && errno == EINTR) continue;
            if (got < 0) err = errno;
            p.len = got > 0 ? std::size_t(got) : 0;
            break;
        }
        // The mark spans the whole page, so a later change to a neighbouring byte that the walk
        // did not ask for also shows as a difference.
        mark(page_at, p.bytes.data(), p.len);
        if (at - page_at >= p.len) {
            short_read = true;
            return '\0';
        }
        return p.bytes[at - page_at];
    }

    // Requests above 16 KiB get a block of their own, and block_at keeps pointing into the shared
    // one. Growing the vector moves only the pointers, not the bytes, so earlier views hold.
    char* take(std::size_t n) {
        if (n > kArenaBlock / 4) {
            blocks.push_back(std::make_unique<char[]>(n));
            return blocks.back().get();
        }
        if (n > block_left) {
            blocks.push_back(std::make_unique<char[]>(kArenaBlock));
            block_at = blocks.back().get();
            block_left = kArenaBlock;
        }
        char* out = block_at;
        block_at += n;
        block_left -= n;
        return out;
    }
};

FileBytes::FileBytes(int fd, uint64_t size, std::size_t budget) : st_(std::make_shared<State>()), size_(size) {
    st_->fd = fd;
    st_->budget = budget;
}

char FileBytes::operator[](uint64_t at) const {
    if (at >= size_) {
        st_->short_read = true;
        return '\0';
    }
    return st_->byte(base_ + at);
}

std::string_view FileBytes::substr(uint64_t at, uint64_t n) const {
    // A range past the end is cut short without marking a failure, unlike operator[], which marks
    // one.
    if (at > size_) at = size_;
    if (n > size_ - at) n = size_ - at;
    if (n == 0) return {};
    State& s = *st_;
    // `used` never exceeds `budget`, so the subtraction cannot wrap: with 100 allowed and 90 used,
    // a request for 20 is refused and copies nothing.
    if (n > s.budget - s.used) {
        s.over = true;
        return n <= kZerosSize ? std::string_view(g_zeros, std::size_t(n)) : std::string_view();
    }
    s.used += std::size_t(n);
    char* out = s.take(std::size_t(n));
    s.read(base_ + at, out, std::size_t(n));
    return std::string_view(out, std::size_t(n));
}

FileBytes FileBytes::window(uint64_t at, uint64_t n) const {
    if (at > size_) at = size_;
    if (n > size_ - at) n = size_ - at;
    // Bases add up: byte 3 of a window at 100 is file byte 103, also through nested windows.
    return FileBytes(st_, base_ + at, n);
}

bool FileBytes::failed() const {
    return st_->failed();
}

int FileBytes::error() const {
    return st_->err;
}

bool FileBytes::over_budget() const {
    return st_->over;
}

std::vector<ReadMark> FileBytes::read_marks() const {
    return st_->marks;
}

// A stretch the pass is inside of: its index in marks_, the bytes hashed so far and the running
// hash.
struct ReadWitness::Open {
    std::size_t mark = 0;
    uint64_t fed = 0;
    crypto_generichash_state state;
};

ReadWitness::ReadWitness(std::vector<ReadMark> marks) : marks_(std::move(marks)) {
    // In offset order, one index, next_, is enough to know which stretches are still to be opened.
    std::stable_sort(marks_.begin(), marks_.end(),
                     [](const ReadMark& a, const ReadMark& b) { return a.at < b.at; });
}

// Defined here because Open is an incomplete type in the header and the vector's destructor needs
// it whole.
ReadWitness::~ReadWitness() = default;

void ReadWitness::feed(uint64_t at, std::string_view bytes) {
    const uint64_t end = at + bytes.size();
    // Stretches open as the pass reaches their first byte; the pass has no gap,
    // so none starts before `at` without having been opened.
    for (; next_ < marks_.size() && marks_[next_].at < end; ++next_) {
        Open o;
        o.mark = next_;
        crypto_generichash_init(&o.state, nullptr, 0, marks_[next_].digest.size());
        open_.push_back(o);
    }
    std::erase_if(open_, [&](Open& o) {
        const ReadMark& m = marks_[o.mark];
        // The part of this chunk that belongs to the stretch. For a mark at 100 of 50 bytes,
        // chunks [0, 120) and [120, 200) add 20 and then 30 bytes; at 50 the digest is compared
        // and the entry dropped.
        const uint64_t from = std::max(m.at + o.fed, at);
        const uint64_t to = std::min(m.at + m.len, end);
        if (from < to) {
            const auto* part = reinterpret_cast<const unsigned char*>(bytes.data() + (from - at));
            crypto_generichash_update(&o.state, part, to - from);
            o.fed += to - from;
        }
        if (o.fed < m.len) return false;
        std::array<unsigned char, 16> digest{};
        crypto_generichash_final(&o.state, digest.data(), digest.size());
        if (digest != m.digest) differs_ = true;
        return true;
    });
}

bool ReadWitness::all_same() const {
    // A stretch the pass did not reach, or left half way, counts as different. With no marks at
    // all the answer is true.
    return !differs_ && next_ == marks_.size() && open_.empty();
}

}  // namespace tavrin::media
