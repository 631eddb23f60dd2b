#pragma once
// What a scan reads and writes of the asset rows of one root besides the probe
// results (index/assets.hpp): the rows it knows at the start, the rows of Live
// Photo movies it folds into their stills, and the rows of files it no longer meets.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"

namespace tavrin::index {

// The facts of a row the scan compares with the file on disk.
struct KnownRow {
    int64_t id = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<std::string> live_motion_path;
    int64_t probe_version = 0;
    domain::AssetKind kind = domain::AssetKind::Image;
    int64_t video_probe_version = 0;
    // Met by the scan's walk; false as loaded.
    bool seen = false;
};
using KnownRows = std::unordered_map<std::string, KnownRow>;

// The rows inside the root's path range, keyed by path.
Result<KnownRows> load_known_rows(Connection& conn, std::string_view root_path);

// Deletes the rows of these paths (one transaction).
Status delete_rows_by_path(Connection& conn, std::span<const std::string> paths);

// Marks each (id, path) row missing, clearing its error, unless it already is
// (one transaction). Returns the number of rows marked.
Result<int64_t> mark_rows_missing(Connection& conn,
                                  std::span<const std::pair<int64_t, const std::string*>> rows,
                                  int64_t now);

}  // namespace tavrin::index
