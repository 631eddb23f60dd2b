/*
 * Digests a file's length and its two ends through positional reads, so a change confined to the
 * middle of a long file leaves the digest the same while the length stays, and reduces
 * modification times to whole seconds.
 */
#include "fsops/file_fingerprint.hpp"

#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tavrin::fsops {

namespace {

// Exactly `n` bytes at `at`, else false.
bool read_at(int fd, unsigned char* out, uint64_t n, uint64_t at) {
    for (uint64_t done = 0; done < n;) {
        const ssize_t got = ::pread(fd, out + done, n - done, off_t(at + done));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        done += uint64_t(got);
    }
    return true;
}

}  // namespace

std::optional<std::string> file_fingerprint(int fd) {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size < 0) return std::nullopt;
    const uint64_t size = uint64_t(st.st_size);
    const uint64_t head = std::min(size, kFingerprintHead);
    // Taken from what the head left, so the ends never overlap: 5000 bytes give a head of 4096 and
    // a tail of 904 read at offset 4096.
    const uint64_t tail = std::min(size - head, kFingerprintTail);
    unsigned char bytes[kFingerprintHead + kFingerprintTail];
    if (!read_at(fd, bytes, head, 0) || !read_at(fd, bytes + head, tail, size - tail)) return std::nullopt;
    unsigned char length[8];
    // Lowest byte first, so the digest is the same on machines of either byte order.
    for (int i = 0; i < 8; ++i) length[i] = static_cast<unsigned char>(size >> (8 * i));
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, kFingerprintBytes);
    crypto_generichash_update(&state, length, sizeof length);
    crypto_generichash_update(&state, bytes, head + tail);
    unsigned char digest[kFingerprintBytes];
    crypto_generichash_final(&state, digest, sizeof digest);
    return std::string(reinterpret_cast<const char*>(digest), sizeof digest);
}

int64_t index_mtime(const struct stat& st) {
    const int64_t seconds = int64_t(st.st_mtim.tv_sec);
    // -1.4 s is held as -2 s plus 600000000 ns, so adding one gives -1.
    return seconds + (seconds < 0 && st.st_mtim.tv_nsec > 0);
}

}  // namespace tavrin::fsops
