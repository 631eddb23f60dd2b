#pragma once
#include <cstdint>
#include <optional>

#include "index/db.hpp"

namespace tavrin::index {

// Recomputes the materialised sort keys for the machine's current UTC offset
// (nullopt when unknown) and records the offset in sort_state. Rewrites only rows
// whose key or fallback offset differ; returns how many it changed. Runs once per
// start, before the state exists, alone on the connection.
Result<int64_t> refresh_sort_keys(Connection& conn, std::optional<int32_t> offset_min);

}  // namespace tavrin::index
