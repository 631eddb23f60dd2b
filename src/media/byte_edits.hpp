#pragma once
// A change of a file's bytes as a list of splices, and the list that takes it
// back. The date write-back describes every rewrite this way, so the journal can
// keep exactly the bytes a change replaced (a few dozen for a date overwritten in
// place) and the undo can give the file back byte for byte. The edits are made
// on bytes in memory or while a file is copied, so a large file is never held.

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/file_bytes.hpp"

namespace tavrin::media {

// The outcome of a walk over outside bytes: a value, or the reason there is none.
// (The fuzz targets' compiler cannot build std::expected of such values.)
struct WalkError {
    WalkError(std::string w) : why(std::move(w)) {}
    std::string why;
};

template <typename T>
class WalkResult {
  public:
    WalkResult(T value) : value_(std::move(value)) {}
    WalkResult(WalkError e) : error_(std::move(e.why)) {}
    explicit operator bool() const { return value_.has_value(); }
    bool has_value() const { return value_.has_value(); }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    const std::string& error() const { return error_; }

  private:
    std::optional<T> value_;
    std::string error_;
};

// `old_len` bytes at `offset` of the original become `bytes`.
struct ByteEdit {
    uint64_t offset = 0;
    uint64_t old_len = 0;
    std::string bytes;
    bool operator==(const ByteEdit&) const = default;
};

// Sorted by offset, none overlapping another and all inside the original: the
// shape every function below takes and gives.
bool byte_edits_well_formed(std::span<const ByteEdit> edits, uint64_t original_size);

// The original with the edits made; the caller has checked the edits' shape.
std::string apply_byte_edits(std::string_view original, std::span<const ByteEdit> edits);

// The edits that turn the result of `edits` back into `original`.
std::vector<ByteEdit> inverse_byte_edits(std::string_view original, std::span<const ByteEdit> edits);
std::vector<ByteEdit> inverse_byte_edits(const FileBytes& original, std::span<const ByteEdit> edits);

// The first `size` bytes of `in_fd` written to `out_fd` (at its position) with
// the edits made, a block at a time; `out_fd` -1 only reads. The SHA-256 of
// what was read and of what was (or would be) written, raw. False with `err`
// set when a read or write fails (0 when `in_fd` holds fewer or more than
// `size` bytes: it changed under the copy); `write_failed` says it was the write.
struct StreamedCopy {
    std::string sha_in, sha_out;
    uint64_t size_out = 0;
    bool write_failed = false;
};
bool copy_with_edits(int in_fd, uint64_t size, std::span<const ByteEdit> edits, int out_fd, StreamedCopy& out,
                     int& err);
// The same, handing what is written to `sink` (0, or the errno of its failure;
// empty: only reads), and every byte read, in order, to `witness` when given.
using ByteSink = std::function<int(std::string_view bytes)>;
bool copy_with_edits(int in_fd, uint64_t size, std::span<const ByteEdit> edits, const ByteSink& sink,
                     StreamedCopy& out, int& err, ReadWitness* witness = nullptr);

// A compact binary form for the journal, and its strict reader (nullopt for
// anything this writer does not make, edits out of order included).
std::string encode_byte_edits(std::span<const ByteEdit> edits);
std::optional<std::vector<ByteEdit>> decode_byte_edits(std::string_view encoded);

// SHA-256 of a byte string: the 32 raw bytes.
std::string sha256_bytes(std::string_view data);

}  // namespace tavrin::media
