#pragma once
// Replacing a small file whole: a reader sees the old bytes or the new ones,
// never a mix, even when the process dies half-way.

#include <filesystem>
#include <string_view>

#include "lib/error.hpp"

namespace tavrin {

// Writes `bytes` to a new temporary name beside `path` (created exclusively),
// flushes it to disk and renames it over `path`. `kill_at` names the crash-test
// point passed between the flush and the rename, so a test can stop one writer
// without counting the others.
Status write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                             std::string_view kill_at = "atomic_file.before_rename");

}  // namespace tavrin
