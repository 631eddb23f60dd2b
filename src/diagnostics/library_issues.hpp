#pragma once
// Which roots are offline now: a reader that the report, browsing, organizing,
// the Trash, duplicates and themes share. It runs under the caller's database
// lock; the counts of what the library lacks live in index/library_issues.

#include <string>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::diagnostics {

// Folder prefixes ("<root>/") of the roots whose folder is not there now (an
// unplugged disk, a removed folder, a path that names a file, another disk at
// its path than the one the root recorded), in row order.
Result<std::vector<std::string>> offline_root_prefixes(index::Connection& conn);
// Whether a root's folder is not there now; asks only the disk, so a caller may
// ask after releasing the lock.
bool root_folder_offline(const std::string& path);

}  // namespace tavrin::diagnostics
