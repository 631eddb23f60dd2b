#pragma once
// The folder tree as the index sees it: what the assets below a folder add up
// to, and, child by child, how many a folder's subfolders hold, whether they
// hold deeper folders, and their covers. Covers rank dated before undated,
// later before earlier, larger id first. The caller holds a connection lock (a
// reader is enough).

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// The assets strictly inside a folder that are not missing, and up to four covers.
struct FolderAssets {
    int64_t count = 0;
    std::vector<int64_t> cover_ids;
};
Result<FolderAssets> folder_count_and_covers(Connection& conn, std::string_view folder);

// One child folder: the assets anywhere below it, whether any lies in a folder
// below it, and its four best covers.
struct FolderChildStats {
    std::vector<int64_t> covers;
    int64_t count = 0;
    bool deeper = false;
};
// Every child of `folder` that holds assets, by name in byte order; with
// `present_only` the missing assets count for nothing, without it only those
// moved to the Trash (a folder offline lists what it last held). Names are cut as
// SQLite's substr and instr would cut the paths (they part ways with a plain
// byte cut only on broken UTF-8).
Result<std::map<std::string, FolderChildStats>> folder_child_stats(Connection& conn,
                                                                  std::string_view folder,
                                                                  bool present_only);

}  // namespace tavrin::index
