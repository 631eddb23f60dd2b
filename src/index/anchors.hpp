#pragma once
// The folders the user chose to write into: the library roots and the
// destinations remembered for organizing. File operations walk from the deepest
// of them that holds a target, never following a link below it.

#include <cstdint>
#include <string>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Paths of every library root and remembered destination, as stored.
Result<std::vector<std::string>> write_anchor_paths(Connection& conn);

// One use of a destination folder by an organize plan (a path empty after
// trimming is skipped; failures are ignored).
void record_organize_target(Connection& conn, const std::string& path, int64_t now);

}  // namespace tavrin::index
