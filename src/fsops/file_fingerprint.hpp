#pragma once
// What a file holds, told cheaply: the identity of an indexed photo. A path
// names a place, not a photo (a cloned card holds another picture of the same
// size and time at the very path), and a file's times say nothing of its bytes
// (sync and backup tools set them, a copy without -p takes the time of the
// copy). So the index keeps, of every file it probes, a digest of its size and
// of the bytes at its two ends, which the probe reads anyway: the head holds a
// photo's tags (its shot's date to the second, its camera's counters), the
// tail the last of its coded picture. Two photos share it only when they share
// both ends and the length; the same bytes give it back whatever their times.

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string>

namespace tavrin::fsops {

// The bytes read at each end (the whole file when it is no longer than both).
inline constexpr uint64_t kFingerprintHead = 4096;
inline constexpr uint64_t kFingerprintTail = 4096;
// The digest's length in bytes.
inline constexpr std::size_t kFingerprintBytes = 16;

// The fingerprint of the file open at `fd` (readable; read with pread, so its
// offset stays), of its size as fstat gives it; nullopt when it cannot be
// looked at or read to its size (it shrank meanwhile).
std::optional<std::string> file_fingerprint(int fd);

// A file's modification time as the index keeps it: whole seconds counted
// toward zero, so a time before 1970 with a fraction rounds up (-1.4 s is -1).
// Every writer of a row's time and every comparison with it takes this form.
int64_t index_mtime(const struct stat& st);

}  // namespace tavrin::fsops
