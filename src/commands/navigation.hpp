#pragma once
// The navigation lists and the review marks: map clusters and one cell's ids,
// the folder tree level by level, favourites and cull verdicts with their
// counts, the time tree, the library's issue counts and the camera list.

#include <any>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "domain/asset_enums.hpp"
#include "index/browse_request.hpp"
#include "lib/error.hpp"

namespace tavrin::commands {

Reply assets_set_favorite(const Context& cx, const CommandArgs& args);
Reply assets_set_cull(const Context& cx, const CommandArgs& args);
Reply cull_stats(const Context& cx, const CommandArgs& args);
Reply cull_clear(const Context& cx, const CommandArgs& args);
Reply time_tree(const Context& cx, const CommandArgs& args);
Reply library_issues(const Context& cx, const CommandArgs& args);
Reply assets_cameras(const Context& cx, const CommandArgs& args);
Reply assets_map(const Context& cx, const CommandArgs& args);
Reply assets_map_cluster(const Context& cx, const CommandArgs& args);
Reply folders_children(const Context& cx, const CommandArgs& args);

// Readers of the `BrowseScope` and `BrowseFilters` arguments.
std::expected<std::any, std::string> read_browse_scope_arg(const Json& value);
std::expected<std::any, std::string> read_browse_filters_arg(const Json& value);

// ---- Blocking bodies ----

// Number of rows whose flag or verdict changed; more than 5000 ids are refused.
Result<uint64_t> set_favorites(AppState& state, const std::vector<int64_t>& ids, bool favorite);
Result<uint64_t> set_cull_marks(AppState& state, const std::vector<int64_t>& ids,
                                domain::CullState cull);

struct CullStats {
    int64_t total = 0, unreviewed = 0, keep = 0, maybe = 0, reject = 0;
    int64_t maybe_bytes = 0, reject_bytes = 0, reject_live = 0;
};
Result<CullStats> cull_counts(AppState& state, const index::BrowseScope& scope,
                              const std::optional<index::BrowseFilters>& filters,
                              const std::optional<std::string>& search);
Result<uint64_t> clear_cull_marks(AppState& state, const index::BrowseScope& scope,
                                  const std::optional<index::BrowseFilters>& filters,
                                  const std::optional<std::string>& search);

struct TimeTreeEntry {
    int32_t year = 0;
    uint32_t month = 0;
    int64_t count = 0;
};
Result<std::vector<TimeTreeEntry>> time_tree_counts(AppState& state);

struct CameraFacet {
    std::string key;
    std::string label;
    int64_t count = 0;
    std::optional<int64_t> cover_asset_id;
};
Result<std::vector<CameraFacet>> camera_facets(AppState& state);

struct MapCluster {
    double lat = 0, lon = 0;
    int64_t count = 0;
    std::optional<int64_t> cover_asset_id;
    std::optional<int64_t> cover_mtime;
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
// Bounds are [minLat, minLon, maxLat, maxLon], inclusive, used as given.
Result<MapClusters> map_clusters(AppState& state, const index::BrowseRequest& request,
                                 std::optional<double> precision,
                                 const std::optional<std::array<double, 4>>& bounds);
Result<std::vector<int64_t>> map_cell_assets(AppState& state, const index::BrowseRequest& request,
                                             double precision, int64_t cell_lat, int64_t cell_lon,
                                             std::optional<int64_t> limit);

struct FolderChild {
    int64_t root_id = 0;
    std::string path;
    std::string name;
    int64_t count = 0;
    std::vector<int64_t> cover_ids;
    bool has_children = false;
    bool offline = false;
};
Result<std::vector<FolderChild>> folder_children(AppState& state, int64_t root_id,
                                                 const std::optional<std::string>& parent_path);

}  // namespace tavrin::commands
