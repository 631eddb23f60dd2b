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

// The same, for a folder the user looks into (Downloads): the temporary name is
// hidden, "." + the file name + ".tmp-<pid>-<random>", so a process that dies
// before the rename leaves nothing the user sees; `hidden_temp_owner` reads the
// pid back, so the next writer can clear what a dead one left.
Status write_file_atomically_hidden(const std::filesystem::path& path, std::string_view bytes,
                                    std::string_view kill_at = "atomic_file.before_rename");
// The pid in a hidden temporary name made for `file_name`, or -1 when `name` is
// not one.
long hidden_temp_owner(std::string_view name, std::string_view file_name);

}  // namespace tavrin
