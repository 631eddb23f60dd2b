#pragma once
// The destinations remembered in `organize_targets`: the ones the user pinned,
// in the order they chose, and the ones plans used lately; and the reads that
// decide where the user has chosen to write. The caller holds the connection
// lock.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct OrganizeTarget {
    std::string path;
    std::optional<std::string> label;
    bool pinned = false;
    int64_t sort_order = 0;
    std::optional<int64_t> last_used_at;
    int64_t use_count = 0;
};

// Every pinned target in the user's order, then at most `unpinned` others,
// the last used first.
Result<std::vector<OrganizeTarget>> list_organize_targets(Connection& conn, std::size_t unpinned);
// The row of `path` (as stored), if there is one.
Result<std::optional<OrganizeTarget>> find_organize_target(Connection& conn, std::string_view path);
// Pins `path` after the pinned ones; a row already pinned keeps its place. A
// label given replaces the row's, none keeps it.
Status pin_organize_target(Connection& conn, std::string_view path,
                           const std::optional<std::string>& label);
// The row stays, unpinned: it may still be listed as a recent destination.
Status unpin_organize_target(Connection& conn, std::string_view path);

// Whether `path` is a destination the user pinned or a plan used, or lies inside
// one (compared as text, whole folder names). A row of "/" counts for nothing.
Result<bool> is_inside_kept_destination(Connection& conn, std::string_view path);

}  // namespace tavrin::index
