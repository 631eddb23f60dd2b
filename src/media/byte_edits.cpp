/*
 * Replaces byte ranges in a file's content, in memory or while streaming it, and can invert such a
 * list of edits or store it as a string. An edit swaps old_len bytes at offset for its own bytes.
 * Offsets refer to the original content, and the edits must be in ascending order without
 * overlapping. The streamed copy hashes what it reads and what it writes, and reports success only
 * if the input had exactly the announced size.
 */
#include "media/byte_edits.hpp"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <vector>

#include "lib/sha256.hpp"

namespace tavrin::media {

namespace {

constexpr std::string_view kEditsMagic = "TVE1";

void put_le64(std::string& out, uint64_t v) {
    for (int i = 0; i < 8; ++i) out += char((v >> (8 * i)) & 0xFF);
}

// Takes the number off the front of `in`; when fewer than 8 bytes are left, neither argument
// changes.
bool take_le64(std::string_view& in, uint64_t& v) {
    if (in.size() < 8) return false;
    v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | uint8_t(in[std::size_t(i)]);
    in.remove_prefix(8);
    return true;
}

}  // namespace

bool byte_edits_well_formed(std::span<const ByteEdit> edits, uint64_t original_size) {
    uint64_t at = 0;
    for (const auto& e : edits) {
        // Comparing old_len with the remaining size avoids a sum that could overflow. Edits may
        // touch, and one at original_size with old_len 0 appends.
        if (e.offset < at || e.offset > original_size || e.old_len > original_size - e.offset)
            return false;
        at = e.offset + e.old_len;
    }
    return true;
}

// Needs a well-formed list, as the offsets are not checked here. Replacing 2 bytes at offset 2 of
// "abcdef" with "XYZ" joins "ab", "XYZ" and "ef".
std::string apply_byte_edits(std::string_view original, std::span<const ByteEdit> edits) {
    std::string out;
    std::size_t grow = 0;
    for (const auto& e : edits) grow += e.bytes.size();
    out.reserve(original.size() + grow);
    std::size_t at = 0;
    for (const auto& e : edits) {
        out.append(original.substr(at, std::size_t(e.offset) - at));
        out.append(e.bytes);
        at = std::size_t(e.offset + e.old_len);
    }
    out.append(original.substr(at));
    return out;
}

namespace {

template <class B>
std::vector<ByteEdit> inverse_of(const B& original, std::span<const ByteEdit> edits) {
    std::vector<ByteEdit> out;
    out.reserve(edits.size());
    // Running difference in length that turns an original offset into one in the edited content.
    // On "abcdef", replacing "cd" with "XYZ" at 2 and then deleting "f" at 5 gives "abXYZe"; the
    // inverse restores "cd" at 2 and, with shift 1, inserts "f" at 6.
    int64_t shift = 0;
    for (const auto& e : edits) {
        out.push_back({uint64_t(int64_t(e.offset) + shift), e.bytes.size(),
                       std::string(original.substr(e.offset, e.old_len))});
        shift += int64_t(e.bytes.size()) - int64_t(e.old_len);
    }
    return out;
}

}  // namespace

std::vector<ByteEdit> inverse_byte_edits(std::string_view original, std::span<const ByteEdit> edits) {
    return inverse_of(original, edits);
}

std::vector<ByteEdit> inverse_byte_edits(const FileBytes& original, std::span<const ByteEdit> edits) {
    return inverse_of(original, edits);
}

bool copy_with_edits(int in_fd, uint64_t size, std::span<const ByteEdit> edits, int out_fd, StreamedCopy& out,
                     int& err) {
    // A negative descriptor means hashing without writing.
    if (out_fd < 0) return copy_with_edits(in_fd, size, edits, ByteSink{}, out, err);
    return copy_with_edits(
        in_fd, size, edits,
        [out_fd](std::string_view bytes) -> int {
            const char* p = bytes.data();
            std::size_t n = bytes.size();
            while (n > 0) {
                ssize_t w = ::write(out_fd, p, n);
                if (w < 0 && errno == EINTR) continue;
                // A write of zero bytes is reported as EIO, since retrying it could loop forever.
                if (w <= 0) return w < 0 ? errno : EIO;
                p += w;
                n -= std::size_t(w);
            }
            return 0;
        },
        out, err);
}

namespace {

// Runs one job at a time on a thread of its own beside the caller's; where no
// thread can be had, in the caller's.
class Beside {
  public:
    // A failed start leaves thread_ not joinable, which start and the destructor take as the sign
    // that there is no worker.
    Beside() {
        try {
            thread_ = std::thread([this] { run(); });
        } catch (const std::system_error&) {
        }
    }
    ~Beside() {
        if (!thread_.joinable()) return;
        {
            std::lock_guard lock(mu_);
            closing_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }
    Beside(const Beside&) = delete;
    Beside& operator=(const Beside&) = delete;
    // Call wait before starting another job, because there is a single slot.
    void start(std::function<void()> job) {
        if (!thread_.joinable()) return job();
        {
            std::lock_guard lock(mu_);
            job_ = std::move(job);
        }
        cv_.notify_all();
    }
    // Until the job started last is done.
    void wait() {
        std::unique_lock lock(mu_);
        // The slot stays filled while the job runs, so an empty one means finished, not merely
        // picked up.
        cv_.wait(lock, [&] { return !job_; });
    }

  private:
    void run() {
        std::unique_lock lock(mu_);
        for (;;) {
            cv_.wait(lock, [&] { return job_ || closing_; });
            // Closing ends the loop only once the slot is empty, so a job already handed over
            // still runs.
            if (!job_) return;
            // The job runs unlocked, so the caller can reach wait meanwhile.
            lock.unlock();
            job_();
            lock.lock();
            job_ = nullptr;
            cv_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::function<void()> job_;
    bool closing_ = false;
    std::thread thread_;
};

}  // namespace

bool copy_with_edits(int in_fd, uint64_t size, std::span<const ByteEdit> edits, const ByteSink& sink,
                     StreamedCopy& out, int& err, ReadWitness* witness) {
    constexpr std::size_t kBlock = std::size_t(1) << 20;
    std::vector<char> buf(kBlock);
    Sha256 in_sha, out_sha;
    // A large file's read is hashed beside the copy, while what is written is
    // hashed and handed on: the two digests of the same bytes take one's time.
    std::optional<Beside> beside;
    // The second thread starts at 8 MiB; smaller inputs are hashed in the caller's thread.
    if (size >= 8 * kBlock) beside.emplace();
    err = 0;
    out.size_out = 0;
    out.write_failed = false;
    auto put = [&](const char* p, std::size_t n) {
        out_sha.update(p, n);
        out.size_out += n;
        if (!sink || n == 0) return true;
        if (const int e = sink(std::string_view(p, n)); e != 0) {
            err = e;
            out.write_failed = true;
            return false;
        }
        return true;
    };
    // [from, to) of the input: hashed, and written when `keep`.
    auto pass = [&](uint64_t from, uint64_t to, bool keep) {
        while (from < to) {
            const std::size_t want = std::size_t(std::min<uint64_t>(kBlock, to - from));
            ssize_t got = ::pread(in_fd, buf.data(), want, off_t(from));
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                // False with err 0 means the file ended before `size`, as opposed to a read error.
                err = got < 0 ? errno : 0;
                return false;
            }
            const std::string_view read(buf.data(), std::size_t(got));
            // The view and offset are captured by value, but the view still points into buf, which
            // must stay untouched until the job is done.
            auto take_in = [&, read, from] {
                in_sha.update(read.data(), read.size());
                if (witness) witness->feed(from, read);
            };
            if (!beside) {
                take_in();
                if (keep && !put(read.data(), read.size())) return false;
            } else {
                beside->start(take_in);
                const bool put_ok = !keep || put(read.data(), read.size());
                // The buffer is read into again only once its digest is taken.
                beside->wait();
                // Returning comes after the wait, so the job is not left using buf and in_sha
                // while the function unwinds.
                if (!put_ok) return false;
            }
            from += uint64_t(got);
        }
        return true;
    };
    uint64_t at = 0;
    for (const ByteEdit& e : edits) {
        // The list is checked as the copy goes, so earlier parts may already be written when a bad
        // edit stops it with EINVAL.
        if (e.offset < at || e.offset > size || e.old_len > size - e.offset) {
            err = EINVAL;
            return false;
        }
        // Replaced bytes are still read, because sha_in covers the whole input; they are just not
        // passed on.
        if (!pass(at, e.offset, true) || !pass(e.offset, e.offset + e.old_len, false) ||
            !put(e.bytes.data(), e.bytes.size()))
            return false;
        at = e.offset + e.old_len;
    }
    if (!pass(at, size, true)) return false;
    // Bytes past `size`: the file grew since it was measured.
    char extra = 0;
    ssize_t more = 0;
    do more = ::pread(in_fd, &extra, 1, off_t(size));
    while (more < 0 && errno == EINTR);
    if (more != 0) {
        err = more < 0 ? errno : 0;
        return false;
    }
    out.sha_in = in_sha.finish();
    out.sha_out = out_sha.finish();
    // No digest stands for what was copied: nothing may be decided by it.
    if (out.sha_in.empty() || out.sha_out.empty()) {
        err = EIO;
        return false;
    }
    return true;
}

// Layout: the magic, the count, then for each edit its offset, old_len and byte length, 8 bytes
// each, and the bytes. One edit with 3 new bytes takes 4 + 8 + 24 + 3 = 39 bytes.
std::string encode_byte_edits(std::span<const ByteEdit> edits) {
    std::string out(kEditsMagic);
    put_le64(out, edits.size());
    for (const auto& e : edits) {
        put_le64(out, e.offset);
        put_le64(out, e.old_len);
        put_le64(out, e.bytes.size());
        out += e.bytes;
    }
    return out;
}

std::optional<std::vector<ByteEdit>> decode_byte_edits(std::string_view in) {
    if (!in.starts_with(kEditsMagic)) return std::nullopt;
    in.remove_prefix(kEditsMagic.size());
    uint64_t count = 0;
    // Each edit takes at least 24 bytes, which bounds the count before anything is reserved.
    if (!take_le64(in, count) || count > in.size() / 24) return std::nullopt;
    std::vector<ByteEdit> out;
    out.reserve(std::size_t(count));
    uint64_t at = 0;
    for (uint64_t k = 0; k < count; ++k) {
        ByteEdit e;
        uint64_t len = 0;
        if (!take_le64(in, e.offset) || !take_le64(in, e.old_len) || !take_le64(in, len) ||
            len > in.size())
            return std::nullopt;
        // Order and overflow can be checked here, but the original's size is unknown, so
        // byte_edits_well_formed is still needed before the edits are applied.
        if (e.offset < at || e.old_len > UINT64_MAX - e.offset) return std::nullopt;
        at = e.offset + e.old_len;
        e.bytes.assign(in.substr(0, std::size_t(len)));
        in.remove_prefix(std::size_t(len));
        out.push_back(std::move(e));
    }
    // Leftover bytes make the whole text invalid.
    if (!in.empty()) return std::nullopt;
    return out;
}

// Returns the 32 raw bytes, not hexadecimal text.
std::string sha256_bytes(std::string_view data) {
    unsigned char digest[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(data.data()), data.size());
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

}  // namespace tavrin::media
