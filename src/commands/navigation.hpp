#pragma once
// The navigation lists and the review marks: map clusters and one cell's ids
// (map.cpp), the folder tree level by level (folder_tree.cpp), favourites and
// cull verdicts with their counts (marks.cpp), the time tree, the library's
// issue counts and the camera list (navigation.cpp). Each body takes the lock
// its work needs and reads or writes through the index.

#include <any>
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "commands/args.hpp"
#include "domain/asset_enums.hpp"
#include "index/asset_marks.hpp"
#include "index/browse_request.hpp"
#include "index/facets.hpp"
#include "index/map_cells.hpp"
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

using CullStats = index::CullCounts;
Result<CullStats> cull_counts(AppState& state, const index::BrowseScope& scope,
                              const std::optional<index::BrowseFilters>& filters,
                              const std::optional<std::string>& search);
Result<uint64_t> clear_cull_marks(AppState& state, const index::BrowseScope& scope,
                                  const std::optional<index::BrowseFilters>& filters,
                                  const std::optional<std::string>& search);

using TimeTreeEntry = index::TimeTreeEntry;
Result<std::vector<TimeTreeEntry>> time_tree_counts(AppState& state);

using CameraFacet = index::CameraFacet;
Result<std::vector<CameraFacet>> camera_facets(AppState& state);

using MapCluster = index::MapCluster;
using MapClusters = index::MapClusters;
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
