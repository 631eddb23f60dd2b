#pragma once
// The library's facets for navigation: the months of the time tree and the
// cameras, each with how many present assets it holds. The caller holds a
// connection lock (a reader is enough).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct TimeTreeEntry {
    int32_t year = 0;
    uint32_t month = 0;
    int64_t count = 0;
};
// The months that hold assets with a trusted capture time, newest first, as
// SQLite's strftime('%Y'/'%m', t, 'unixepoch') would group them. A time SQLite
// cannot place in a calendar is the Database error "时间树的年月不是整数".
// With `offline_prefixes`, the missing assets under those offline roots count
// too, as the lists show them.
Result<std::vector<TimeTreeEntry>> time_tree_counts(Connection& conn,
                                                    std::span<const std::string> offline_prefixes = {});

struct CameraFacet {
    std::string key;    // the shown camera, "" when none is known
    std::string label;  // the key, or "未知相机"
    int64_t count = 0;
    std::optional<int64_t> cover_asset_id;
};
// The 200 cameras with the most assets, most first, then by name ignoring ASCII
// case. A name that is not UTF-8 is the Database error "相机名不是有效的 UTF-8".
// (The missing assets under offline roots count as in time_tree_counts.)
Result<std::vector<CameraFacet>> camera_facets(Connection& conn,
                                               std::span<const std::string> offline_prefixes = {});

}  // namespace tavrin::index
