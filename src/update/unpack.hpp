#pragma once
// The reader of update archives (gzip-compressed tar). It depends on nothing but
// the standard library and libarchive, so the fuzzer builds it as it is.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::update {

inline constexpr uint64_t kMaxBundleBytes = 2147483648ULL;

struct UnpackFailure {
    enum Kind { Io, Invalid, TooLarge } kind;
    std::string text;    // the reader's or the system's text
    uint64_t bytes = 0;  // TooLarge: the bytes declared so far
    int err = 0;         // Io: the system's error number
};

// Unpacks every entry into `dest` (an existing folder): no entry leaves it,
// ".." names are skipped, permission bits (less group and other write) and
// times are kept, owners and extended attributes are not. Declared file sizes
// are summed before writing.
std::optional<UnpackFailure> unpack_entries(const std::filesystem::path& archive,
                                            const std::filesystem::path& dest);

}  // namespace tavrin::update
