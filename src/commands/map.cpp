/*
 * Answers the map: clusters of located assets for a browse request, and the asset ids inside one
 * chosen cell. Both paths take a read guard, look up which roots are offline, turn the request
 * into a where clause and leave the grouping to the index layer. The two commands are linked by
 * the grid: a cluster's cellLat and cellLon, sent back with the same request and precision, select
 * the cell to list.
 */
#include "commands/navigation.hpp"

#include <algorithm>

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/browse.hpp"
#include "index/map_cells.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

namespace {

double clamp_precision(double p) {
    // Comparisons with NaN are false, so the negated test catches it, where `p < 0.0005` would let
    // it through to the index. For ordinary values, 0.0001 becomes 0.0005 and 90 becomes 45.
    if (!(p >= 0.0005)) return 0.0005;  // NaN too
    if (p > 45) return 45;
    return p;
}

}  // namespace

Result<MapClusters> map_clusters(AppState& state, const index::BrowseRequest& request,
                                 std::optional<double> precision,
                                 const std::optional<std::array<double, 4>>& bounds) {
    // The guard must outlive every use of conn, which refers into it; it is held until the index
    // call at the end returns, so the prefixes and the clusters come from the same guarded
    // connection.
    auto guard = read_db(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    auto where =
        index::browse_where_clause(request.scope, request.search, *prefixes, request.filters);
    if (!where) return fail(where.error());
    // The same selection split in two: present assets, which the located-place
    // index holds, and missing ones under an offline root (few, by status).
    auto present = index::browse_where_clause(request.scope, request.search, {}, request.filters);
    if (!present) return fail(present.error());
    // The flag tells whether any root is offline. When none is, the prefix list is empty and both
    // clauses were built from equal arguments.
    const index::MapSelection selection{*present, *where, !prefixes->empty()};
    // An absent precision counts as 0.1. Clamping happens here, after the default is applied, so
    // the index never gets a cell size outside 0.0005 to 45.
    return index::map_clusters(conn, selection, clamp_precision(precision.value_or(0.1)), bounds);
}

Result<std::vector<int64_t>> map_cell_assets(AppState& state, const index::BrowseRequest& request,
                                             double precision, int64_t cell_lat, int64_t cell_lon,
                                             std::optional<int64_t> limit) {
    auto guard = read_db(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    // One clause is enough here, the one that takes the offline prefixes into account;
    // map_clusters passes it too, beside the clause for present assets.
    auto where =
        index::browse_where_clause(request.scope, request.search, *prefixes, request.filters);
    if (!where) return fail(where.error());
    // The precision goes through the same clamp as in map_clusters, because cell numbers only fit
    // the grid they were made with: a request for 0.0001 uses 0.0005 in both. The limit is 500
    // when absent and otherwise kept within 1 to 2000.
    return index::map_cell_asset_ids(conn, *where, clamp_precision(precision), cell_lat, cell_lon,
                                     std::clamp<int64_t>(limit.value_or(500), 1, 2000));
}

Reply assets_map(const Context& cx, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto m =
        map_clusters(cx.state, request, args.opt_number("precision"), args.opt_numbers4("bounds"));
    if (!m) return m.error();
    Json clusters = Json::array();
    for (const auto& c : m->clusters) {
        Json o = Json::object();
        o["lat"] = c.lat;
        o["lon"] = c.lon;
        o["count"] = c.count;
        o["coverAssetId"] = json_or_null(c.cover_asset_id);
        o["coverMtime"] = json_or_null(c.cover_mtime);
        o["place"] = json_or_null(c.place);
        o["cellLat"] = c.cell_lat;
        o["cellLon"] = c.cell_lon;
        // After the cluster's own keys, as every key added to it since.
        o["coverVersion"] = c.cover_version;
        clusters.push_back(std::move(o));
    }
    Json o = Json::object();
    o["clusters"] = std::move(clusters);
    o["located"] = m->located;
    o["total"] = m->total;
    o["truncated"] = m->truncated;
    // Taken from the result, not from the argument, which may be absent.
    o["precision"] = m->precision;
    return o;
}

Reply assets_map_cluster(const Context& cx, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    // Unlike in assets_map, the precision is required: cell numbers mean nothing without the size
    // of the cells.
    auto ids = map_cell_assets(cx.state, request, args.number("precision"), args.integer("cellLat"),
                               args.integer("cellLon"), args.opt_integer("limit"));
    if (!ids) return ids.error();
    return Json(*ids);
}

}  // namespace tavrin::commands
