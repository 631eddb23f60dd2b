/*
 * Groups located assets into the cells of a grid for a map, and lists the assets of one cell.
 * `map_clusters` counts the selection, walks the positions into a hash map of cells, ranks the
 * cells by size and then looks up a cover asset for each one kept. `map_cell_asset_ids` takes a
 * cell's two numbers back and lets SQLite work out the cell of each asset. The two agree on a
 * cell's content only if both calls get the same precision and the C++ rounding equals that of the
 * SQL.
 */
#include "index/map_cells.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <functional>
#include <limits>
#include <span>
#include <unordered_map>
#include <utility>

namespace tavrin::index {

namespace {

// The cap on clusters in one answer; the ranking decides which stay.
constexpr int64_t kMaxClusters = 4000;

// CAST(ROUND(x / p) AS INTEGER) as SQLite computes it: its rounding of a
// quotient without digits (half away from zero, through a 64-bit integer;
// quotients beyond 2^52 are whole already) and its clamping cast.
int64_t sqlite_cell_of(double x, double p) {
    // With p = 0.5, x = 35.68 gives 71.36 and cell 71, while x = -1.25 gives -2.5 and cell -3, as
    // halves move away from zero.
    double r = x / p;
    if (!(r < -4503599627370496.0 || r > 4503599627370496.0))
        r = static_cast<double>(static_cast<int64_t>(r + (r < 0 ? -0.5 : 0.5)));
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    // The limits are tested before the cast, because converting a double outside the 64-bit range
    // is undefined in C++. The largest int64 becomes 2^63 as a double, hence >= and not >.
    if (r <= static_cast<double>(kMin)) return kMin;
    if (r >= static_cast<double>(kMax)) return kMax;
    return static_cast<int64_t>(r);
}

// Number of assets the request selects (`count_browse_total`), counted by
// parts the indexes serve: the present assets, plus the missing ones that
// offline roots keep visible. Over the whole library the present assets are
// all rows less the missing ones, two counts that need no scan.
Result<int64_t> map_selection_total(Connection& conn, const MapSelection& selection) {
    const WhereClause& present = selection.present;
    const WhereClause& selected = selection.selected;
    auto count = [&](const std::string& sql, std::span<const SqlValue> params)
        -> Result<int64_t> {
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        if (auto b = bind_sql_values(*st, params); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return fail(AppError::database(SQLITE_DONE, "Query returned no rows"));
        return st->int64(0);
    };
    // The shortcut is chosen by the exact text of the clause; the same condition spelled
    // differently still counts right, but by the general query.
    Result<int64_t> total = present.sql == "status <> 'missing'"
                                ? count("SELECT (SELECT COUNT(*) FROM assets) - (SELECT COUNT(*) "
                                        "FROM assets WHERE status = 'missing')",
                                        {})
                                : count(fmt::format("SELECT COUNT(*) FROM assets WHERE {}",
                                                    present.sql),
                                        present.params);
    // With 1000 rows, 40 of them missing and 15 of those kept by offline roots, the whole library
    // gives 960 + 15 = 975.
    if (!total || !selection.offline_roots) return total;
    auto kept = count(
        fmt::format("SELECT COUNT(*) FROM assets WHERE status = 'missing' AND {}", selected.sql),
        selected.params);
    if (!kept) return kept;
    return *total + *kept;
}

}  // namespace

// `total` covers the whole selection, with or without a position and regardless of the bounds,
// while the clusters hold just located assets inside the bounds. The precision is the cell's size
// in degrees and must not be 0, as positions are divided by it.
Result<MapClusters> map_clusters(Connection& conn, const MapSelection& selection, double precision,
                                 const std::optional<std::array<double, 4>>& bounds) {
    const WhereClause& present = selection.present;
    const bool offline_roots = selection.offline_roots;
    const double p = precision;
    auto total = map_selection_total(conn, selection);
    if (!total) return fail(total.error());

    // The positions are grouped here rather than by SQLite: sorting a third of
    // a million rows into cells costs more than the walk over the index.
    const std::string located =
        fmt::format("AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL{}",
                    bounds ? " AND gps_lat BETWEEN ? AND ? AND gps_lon BETWEEN ? AND ?" : "");
    std::vector<SqlValue> bound_params;
    if (bounds) {
        const auto& b = *bounds;
        // The bounds come as lowest latitude, lowest longitude, highest latitude, highest
        // longitude; the SQL wants both latitudes first, so they are reordered here.
        bound_params = {b[0], b[2], b[1], b[3]};
    }
    std::string sql = fmt::format("SELECT id, gps_lat, gps_lon FROM assets WHERE {} {}",
                                  present.sql, located);
    // Plain ? marks are numbered by their place in the text, so the values must be added in the
    // order the conditions are written: the clause's own, then the bounds, and the same again for
    // the second SELECT.
    std::vector<SqlValue> params = present.params;
    params.insert(params.end(), bound_params.begin(), bound_params.end());
    if (offline_roots) {
        // The missing assets are found by status; "+" keeps the position index,
        // which would visit every located asset, out of their plan.
        sql += fmt::format(
            " UNION ALL SELECT id, gps_lat, gps_lon FROM assets WHERE status = 'missing' AND {} "
            "AND +gps_lat IS NOT NULL AND +gps_lon IS NOT NULL{}",
            selection.selected.sql,
            bounds ? " AND +gps_lat BETWEEN ? AND ? AND +gps_lon BETWEEN ? AND ?" : "");
        params.insert(params.end(), selection.selected.params.begin(), selection.selected.params.end());
        params.insert(params.end(), bound_params.begin(), bound_params.end());
    }
    // Each cell's sums follow the walk's order, as they would in SQLite's own
    // grouping of the same walk.
    struct Cell {
        int64_t count = 0;
        double lat_sum = 0, lon_sum = 0;
        // The smallest asset id in the cell, so the cover does not depend on the order of the
        // walk.
        int64_t cover_id = 0;
    };
    // The standard library has no hash for pairs. Different cells may share a hash value; the map
    // still compares the whole pair, so they stay apart.
    struct CellHash {
        std::size_t operator()(const std::pair<int64_t, int64_t>& k) const {
            return std::hash<int64_t>{}(k.first * 1000003 ^ k.second);
        }
    };
    std::unordered_map<std::pair<int64_t, int64_t>, Cell, CellHash> cells;
    {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        if (auto b = bind_sql_values(*st, params); !b) return fail(b.error());
        sqlite3_stmt* raw = st->raw();
        std::pair<int64_t, int64_t> last_key{};
        Cell* last = nullptr;
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            const int64_t id = sqlite3_column_int64(raw, 0);
            const double lat = sqlite3_column_double(raw, 1);
            const double lon = sqlite3_column_double(raw, 2);
            const std::pair<int64_t, int64_t> key{sqlite_cell_of(lat, p), sqlite_cell_of(lon, p)};
            // Rows in a row often share a cell, and then the map lookup is skipped. Keeping the
            // pointer across insertions works because std::unordered_map does not move its
            // elements when it grows; a container that does would leave `last` dangling.
            if (!last || key != last_key) {
                auto [it, fresh] = cells.try_emplace(key);
                // Starts from a real id, since the default of 0 would win the std::min below.
                if (fresh) it->second.cover_id = id;
                last = &it->second;
                last_key = key;
            }
            Cell& c = *last;
            c.cover_id = std::min(c.cover_id, id);
            ++c.count;
            c.lat_sum += lat;
            c.lon_sum += lon;
        }
    }
    std::vector<MapCluster> ranked;
    ranked.reserve(cells.size());
    for (const auto& [key, c] : cells) {
        MapCluster m;
        m.cell_lat = key.first;
        m.cell_lon = key.second;
        m.count = c.count;
        // The marker sits at the mean of the positions, not at the cell's centre. The count is at
        // least 1, because a cell is created by the row that is then added to it.
        m.lat = c.lat_sum / static_cast<double>(c.count);
        m.lon = c.lon_sum / static_cast<double>(c.count);
        m.cover_asset_id = c.cover_id;
        ranked.push_back(std::move(m));
    }
    // No two clusters share a cell, so the two cell numbers settle each tie and the hash map's
    // arbitrary order does not show in the result.
    auto before = [](const MapCluster& a, const MapCluster& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.cell_lat != b.cell_lat) return a.cell_lat < b.cell_lat;
        return a.cell_lon < b.cell_lon;
    };
    // One cluster beyond the cap is ranked as well, which lets the end of the function tell 4001
    // from exactly 4000. The partial sort orders just this front part.
    const std::size_t fetched =
        std::min<std::size_t>(ranked.size(), static_cast<std::size_t>(kMaxClusters + 1));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(fetched),
                      ranked.end(), before);
    ranked.resize(fetched);

    MapClusters out;
    out.precision = p;
    out.total = *total;
    {
        // Runs once per ranked cluster, not per asset. The statement is reset before each binding,
        // as SQLite refuses to bind to one that is still being stepped. An empty place comes back
        // as NULL and so as no place.
        auto st = conn.prepare_cached(
            "SELECT mtime,\nNULLIF(COALESCE(NULLIF(place_override, ''),\nNULLIF(place_city, ''), "
            "''), ''), file_version\nFROM assets WHERE id = ?");
        if (!st) return fail(st.error());
        for (auto& c : ranked) {
            (void)st->reset();
            if (auto b = st->bind(1, *c.cover_asset_id); !b) return fail(b.error());
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) continue;  // the cover vanished: the cell is not joined
            c.cover_mtime = st->opt_int64(0);
            c.place = st->opt_text(1);
            c.cover_version = st->int64(2);
            out.clusters.push_back(std::move(c));
        }
    }
    if (out.clusters.size() > static_cast<std::size_t>(kMaxClusters)) {
        out.clusters.resize(kMaxClusters);
        out.truncated = true;
    }
    // Summed after the cut, so it covers the clusters returned and no others.
    for (const auto& c : out.clusters) out.located += c.count;
    return out;
}

Result<std::vector<int64_t>> map_cell_asset_ids(Connection& conn, const WhereClause& selection,
                                                double precision, int64_t cell_lat,
                                                int64_t cell_lon, int64_t limit) {
    const double p = precision;
    const int64_t n = limit;
    // This expression is the one `sqlite_cell_of` reproduces; changing either alone would make a
    // cluster's count and its list of assets disagree near cell borders.
    const std::string sql = fmt::format(
        "SELECT id FROM assets\nWHERE {}\nAND gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n"
        "AND CAST(ROUND(gps_lat / ?) AS INTEGER) = ?\n"
        "AND CAST(ROUND(gps_lon / ?) AS INTEGER) = ?\nORDER BY id\nLIMIT ?",
        selection.sql);
    std::vector<SqlValue> params = selection.params;
    // The precision is bound twice because each ? is a parameter of its own. The order is that of
    // the SQL: latitude pair, longitude pair, limit.
    params.insert(params.end(), {p, cell_lat, p, cell_lon, n});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, params); !b) return fail(b.error());
    std::vector<int64_t> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        ids.push_back(st->int64(0));
    }
    return ids;
}

}  // namespace tavrin::index
