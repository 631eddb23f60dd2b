#pragma once
// The archive of user marks of removed roots, keyed by path. Removing a root
// fills it; the upsert of a later scan that meets the same paths empties it.

#include <cstdint>
#include <string_view>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Copies the marks of the rows in [lower, last] that carry one (favourite,
// verdict, corrected date, typed place) into detached_marks, replacing earlier
// archive rows of the same paths. Runs inside the caller's transaction.
Status archive_detached_marks(Connection& conn, std::string_view lower, std::string_view last,
                              int64_t now);

struct DetachedMarksStats {
    int64_t count = 0;
    int64_t bytes = 0;  // estimate: path + place + custom source lengths + 40 per row
};
Result<DetachedMarksStats> detached_marks_stats(Connection& conn);
// Deletes the whole archive; the number of rows deleted.
Result<int64_t> clear_detached_marks(Connection& conn);

}  // namespace tavrin::index
