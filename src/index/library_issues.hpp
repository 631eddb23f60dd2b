#pragma once
// What the library lacks or doubts, counted over every asset row: dates that are
// missing or only guessed, places never named, files that failed to read or are
// gone. The caller holds the connection lock.

#include <cstdint>
#include <string>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Counts over every asset row, in this order.
struct LibraryIssueCounts {
    int64_t total = 0;
    int64_t date_missing_or_untrusted = 0;
    int64_t date_low_confidence = 0;
    int64_t place_missing = 0;
    int64_t gps_without_place = 0;
    int64_t errors = 0;
    int64_t missing = 0;
};
Result<LibraryIssueCounts> count_library_issues(Connection& conn);
// The grouped statement the counts come from, one row per mix of issues.
const std::string& library_issue_sql();

}  // namespace tavrin::index
