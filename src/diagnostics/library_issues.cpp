/*
 * Decides which library roots are offline by asking the disk first and the index second: the
 * database is queried only for a root whose folder is present, and the first failed query ends the
 * whole listing with its error.
 */
#include "diagnostics/library_issues.hpp"

#include <sys/stat.h>

#include "index/roots.hpp"

namespace tavrin::diagnostics {

// Follows symlinks, so a link to a directory counts as present; a failed stat of whatever cause
// counts as offline.
bool root_folder_offline(const std::string& path) {
    struct stat info {};
    return !(::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode));
}

Result<std::vector<std::string>> offline_root_prefixes(index::Connection& conn) {
    auto paths = index::list_root_paths(conn, index::RootPathOrder::Stored);
    if (!paths) return fail(paths.error());
    std::vector<std::string> out;
    for (const auto& path : *paths) {
        bool offline = root_folder_offline(path);
        if (!offline) {
            auto stale = index::root_rows_not_current(conn, path);
            if (!stale) return fail(stale.error());
            offline = *stale;
        }
        if (offline) out.push_back(index::folder_prefix(path));
    }
    return out;
}

}  // namespace tavrin::diagnostics
