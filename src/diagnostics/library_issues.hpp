#pragma once
// Two small readers of the library that the report, browsing, organizing, the
// Trash, duplicates and themes share. Both run under the caller's database lock.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::diagnostics {

// Folder prefixes ("<root>/") of the roots whose folder is not there now (an
// unplugged disk, a removed folder, a path that names a file), in row order.
Result<std::vector<std::string>> offline_root_prefixes(index::Connection& conn);
// Whether a root's folder is not there now; asks only the disk, so a caller may
// ask after releasing the lock.
bool root_folder_offline(const std::string& path);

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
Result<LibraryIssueCounts> count_library_issues(index::Connection& conn);
// The grouped statement the counts come from, one row per mix of issues.
const std::string& library_issue_sql();

}  // namespace tavrin::diagnostics
