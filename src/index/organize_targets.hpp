#pragma once
// Reads of `organize_targets` that decide where the user has chosen to write.
// The caller holds the connection lock.

#include <string_view>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Whether `path` is a destination the user pinned or a plan used, or lies inside
// one (compared as text, whole folder names). A row of "/" counts for nothing.
Result<bool> is_inside_kept_destination(Connection& conn, std::string_view path);

}  // namespace tavrin::index
