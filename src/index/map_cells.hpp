#pragma once
// The map's reads: the located assets of a selection grouped into cells of a
// grid of `precision` degrees, as SQLite's CAST(ROUND(x / p) AS INTEGER) would
// group them, and the ids of one cell. The caller holds a connection lock (a
// reader is enough).

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/browse.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct MapCluster {
    double lat = 0, lon = 0;
    int64_t count = 0;
    std::optional<int64_t> cover_asset_id;
    std::optional<int64_t> cover_mtime;
    int64_t cover_version = 0;
    std::optional<std::string> place;
    int64_t cell_lat = 0, cell_lon = 0;
};
struct MapClusters {
    std::vector<MapCluster> clusters;
    int64_t located = 0;
    int64_t total = 0;
    bool truncated = false;
    double precision = 0;
};

// One selection in the two parts the indexes serve: its present assets, and the
// whole selection (which adds the missing ones under an offline root when
// `offline_roots`).
struct MapSelection {
    const WhereClause& present;
    const WhereClause& selected;
    bool offline_roots = false;
};

// The 4000 fullest cells (truncated when there were more), fullest first, each
// with its mean position and its smallest id as cover; `total` counts the whole
// selection, located or not. Bounds are [minLat, minLon, maxLat, maxLon],
// inclusive, used as given; `precision` as given (the caller bounds it).
Result<MapClusters> map_clusters(Connection& conn, const MapSelection& selection, double precision,
                                 const std::optional<std::array<double, 4>>& bounds);
// Up to `limit` ids of the cell, by id.
Result<std::vector<int64_t>> map_cell_asset_ids(Connection& conn, const WhereClause& selection,
                                                double precision, int64_t cell_lat,
                                                int64_t cell_lon, int64_t limit);

}  // namespace tavrin::index
