#pragma once
// What the library lacks or doubts: dates that are missing or only guessed,
// places never named, files that failed to read or are gone. Counted two ways:
// over every asset row (what the diagnostics report tells), and as the sidebar's
// lists show them (a file in the Trash is no photo of those lists). The caller
// holds the connection lock.

#include <cstdint>
#include <span>
#include <string>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// `total` counts every asset row, `missing` the rows of files gone (in the Trash
// or lost); the others as the function that fills them says. In this order.
struct LibraryIssueCounts {
    int64_t total = 0;
    int64_t date_missing_or_untrusted = 0;
    int64_t date_low_confidence = 0;
    int64_t place_missing = 0;
    int64_t gps_without_place = 0;
    int64_t errors = 0;
    int64_t missing = 0;
};
// Every count over every asset row, missing ones included: a doubtful date is
// one with a capture time (before 1970 too) from a doubtful source.
Result<LibraryIssueCounts> count_library_issues(Connection& conn);
// The counts of the sidebar's issue lists: each the number of photos its list
// shows. Missing rows count only as `missing`; a doubtful date is one on or
// after 1970, as that list holds them.
Result<LibraryIssueCounts> count_listed_library_issues(Connection& conn);
// The listed counts as the lists see them with a root offline: a missing asset
// under it is listed (its disk cannot tell), so it leaves `missing` for the
// issues it has. Nothing changes without an offline root.
Status count_offline_missing_issues(Connection& conn, std::span<const std::string> offline_prefixes,
                                    LibraryIssueCounts& counts);
// The grouped statement the sidebar's counts come from, one row per mix of issues.
const std::string& library_issue_sql();
// The statement of the counts over every row: the same rows, and one more.
const std::string& every_row_issue_sql();

}  // namespace tavrin::index
