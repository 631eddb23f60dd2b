#pragma once
#include <cstdint>
#include <optional>

#include "index/db.hpp"

namespace tavrin::index {

// Recomputes the materialised sort keys for the machine's current UTC offset
// (nullopt when unknown); rewrites only rows whose key or fallback offset differ.
Status refresh_sort_keys(Connection& conn, std::optional<int32_t> offset_min);

}  // namespace tavrin::index
