#pragma once
// What the library lacks or doubts: dates that are missing or only guessed,
// places never named, files that failed to read, each counted over the photos
// the library holds (as the lists of them show them); and the files that are
// gone. The caller holds the connection lock.

#include <cstdint>
#include <span>
#include <string>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// `total` counts every asset row, `missing` the rows of files gone (in the Trash
// or lost); the others count the rows that are not missing. In this order.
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
// The counts as the sidebar's lists see them: a missing asset under a root that
// is offline is listed (its disk cannot tell), so it leaves `missing` for the
// issues it has. Nothing changes without an offline root.
Status count_offline_missing_issues(Connection& conn, std::span<const std::string> offline_prefixes,
                                    LibraryIssueCounts& counts);
// The grouped statement the counts come from, one row per mix of issues.
const std::string& library_issue_sql();

}  // namespace tavrin::index
