#include "commands/navigation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <map>
#include <span>
#include <unordered_map>
#include <set>
#include <string_view>
#include <utility>

#include <sqlite3.h>

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/browse.hpp"
#include "index/browse_json.hpp"
#include "index/browse_page.hpp"
#include "index/library_issues.hpp"
#include "index/roots.hpp"
#include "lib/fd.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "scan/tables.hpp"

namespace tavrin::commands {

namespace {

// One call of a bulk mark is one unit of work; larger selections are split by
// the page.
constexpr std::size_t kMaxMarkIds = 5000;
// Ids per statement: 500 plus the value and the time stays well under SQLite's
// parameter limit.
constexpr std::size_t kMarkChunk = 500;

constexpr int64_t kMaxClusters = 4000;

Result<DbMutex::Guard> lock_state(AppState& state) {
    return lock_db(state);
}

// Counts, trees and clusters only read: a reader serves them.
Result<DbMutex::ReadGuard> read_state(AppState& state) {
    return read_db(state);
}

std::shared_ptr<AppState> state_of(AppHandle& app) {
    return app.state();
}

template <typename Body>
auto with_state(AppHandle& app, Body body) -> decltype(body(std::declval<AppState&>())) {
    auto state = state_of(app);
    if (!state) return fail(AppError::internal("数据库连接不可用"));
    return body(*state);
}

std::string placeholders(std::size_t first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += fmt::format("?{}", first + i);
    }
    return out;
}

// Runs the chunked UPDATE for each slice of ids inside one transaction. `head`
// is the SET part, `first_id` the number of the first id placeholder, `bind`
// binds the leading values.
template <typename Bind>
Result<uint64_t> update_in_chunks(index::Connection& conn, const std::vector<int64_t>& ids,
                                  std::string_view head, std::string_view tail_condition,
                                  std::size_t first_id, Bind bind) {
    return index::with_transaction(conn, [&]() -> Result<uint64_t> {
        uint64_t total = 0;
        for (std::size_t at = 0; at < ids.size(); at += kMarkChunk) {
            std::size_t n = std::min(kMarkChunk, ids.size() - at);
            std::string sql = fmt::format("{} WHERE id IN ({}) AND {}", head,
                                          placeholders(first_id, n), tail_condition);
            auto st = conn.prepare(sql);
            if (!st) return fail(st.error());
            if (auto b = bind(*st); !b) return fail(b.error());
            for (std::size_t i = 0; i < n; ++i)
                if (auto b = st->bind(static_cast<int>(first_id + i), ids[at + i]); !b)
                    return fail(b.error());
            if (auto r = st->run(); !r) return fail(r.error());
            total += static_cast<uint64_t>(conn.changes());
        }
        return total;
    });
}

Result<index::WhereClause> scope_clause(const index::BrowseScope& scope,
                                        const std::optional<index::BrowseFilters>& filters,
                                        const std::optional<std::string>& search) {
    return index::browse_where_clause(scope, search, {}, filters);
}

double clamp_precision(double p) {
    if (!(p >= 0.0005)) return 0.0005;  // NaN too
    if (p > 45) return 45;
    return p;
}

Json ids_json(const std::vector<int64_t>& ids) {
    Json a = Json::array();
    for (int64_t id : ids) a.push_back(id);
    return a;
}

Json opt_json(const std::optional<int64_t>& v) {
    return v ? Json(*v) : Json(nullptr);
}

}  // namespace

// ---- Favourites and verdicts ----

Result<uint64_t> set_favorites(AppState& state, const std::vector<int64_t>& ids, bool favorite) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    if (ids.empty()) return uint64_t{0};
    if (ids.size() > kMaxMarkIds)
        return fail(AppError::invalid_argument("一次最多修改 5000 个收藏"));
    const int64_t flag = favorite ? 1 : 0;
    return update_in_chunks(**guard, ids, "UPDATE assets SET favorite = ?1", "favorite <> ?1", 2,
                            [&](index::Statement& st) { return st.bind(1, flag); });
}

Result<uint64_t> set_cull_marks(AppState& state, const std::vector<int64_t>& ids,
                                domain::CullState cull) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    const int64_t now = now_unix_secs();
    if (ids.empty()) return uint64_t{0};
    if (ids.size() > kMaxMarkIds)
        return fail(AppError::invalid_argument("一次最多修改 5000 个审片标记"));
    const int64_t code = static_cast<int64_t>(cull);
    const bool clears = cull == domain::CullState::Unreviewed;
    const std::string head = fmt::format("UPDATE assets SET cull_state = ?1, cull_state_at = {}",
                                         clears ? "NULL" : "?2");
    return update_in_chunks(**guard, ids, head, "cull_state <> ?1", clears ? 2 : 3,
                            [&](index::Statement& st) -> Status {
                                if (auto b = st.bind(1, code); !b) return b;
                                if (!clears) return st.bind(2, now);
                                return {};
                            });
}

Result<CullStats> cull_counts(AppState& state, const index::BrowseScope& scope,
                              const std::optional<index::BrowseFilters>& filters,
                              const std::optional<std::string>& search) {
    auto guard = read_state(state);
    if (!guard) return fail(guard.error());
    auto where = scope_clause(scope, filters, search);
    if (!where) return fail(where.error());
    // Grouped by verdict and kind, the counts walk the narrow cull index in its
    // own order; the few groups are then summed here.
    const std::string sql = fmt::format(
        "SELECT cull_state, kind = 'live_pair', COUNT(*), COALESCE(SUM(size), 0) "
        "FROM assets WHERE {} AND status <> 'missing' GROUP BY cull_state, kind",
        where->sql);
    index::Connection& conn = **guard;
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = index::bind_sql_values(*st, where->params); !b) return fail(b.error());
    CullStats s;
    auto add = [](int64_t& to, int64_t n) -> Status {
        if (__builtin_add_overflow(to, n, &to))
            return fail(AppError::database(SQLITE_TOOBIG, "integer overflow"));
        return {};
    };
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const int64_t n = st->int64(2), bytes = st->int64(3);
        s.total += n;
        // A verdict that is not one of the four integers counts in the total only.
        if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER) continue;
        switch (st->int64(0)) {
            case 0:
                s.unreviewed += n;
                break;
            case 1:
                s.keep += n;
                break;
            case 2:
                s.maybe += n;
                if (auto a = add(s.maybe_bytes, bytes); !a) return fail(a.error());
                break;
            case 3:
                s.reject += n;
                if (auto a = add(s.reject_bytes, bytes); !a) return fail(a.error());
                if (st->int64(1) == 1) s.reject_live += n;
                break;
            default:
                break;
        }
    }
    return s;
}

Result<uint64_t> clear_cull_marks(AppState& state, const index::BrowseScope& scope,
                                  const std::optional<index::BrowseFilters>& filters,
                                  const std::optional<std::string>& search) {
    auto guard = lock_state(state);
    if (!guard) return fail(guard.error());
    auto where = scope_clause(scope, filters, search);
    if (!where) return fail(where.error());
    index::Connection& conn = **guard;
    return index::with_transaction(conn, [&]() -> Result<uint64_t> {
        auto st =
            conn.prepare(fmt::format("UPDATE assets SET cull_state = 0, cull_state_at = NULL "
                                     "WHERE cull_state <> 0 AND status <> 'missing' AND {}",
                                     where->sql));
        if (!st) return fail(st.error());
        if (auto b = index::bind_sql_values(*st, where->params); !b) return fail(b.error());
        if (auto r = st->run(); !r) return fail(r.error());
        return static_cast<uint64_t>(conn.changes());
    });
}

// ---- Time tree, issues, cameras ----

namespace {

// Seconds of a wall-clock time that SQLite's date functions can place in a
// calendar: from 1970 up to the end of the year 9999.
constexpr int64_t kLastDateSecond = 253402300799;

// The year and month of a wall-clock time in seconds since 1970, computed the
// way SQLite's strftime('%Y'/'%m', s, 'unixepoch') computes them (its Julian
// day arithmetic, step for step), so the tree is the one SQLite would group.
std::pair<int32_t, uint32_t> year_month_of_julian_ms(int64_t ijd) {
    const int z = static_cast<int>((ijd + 43200000) / 86400000);
    int a = static_cast<int>((z - 1867216.25) / 36524.25);
    a = z + 1 + a - (a / 4);
    const int b = a + 1524;
    const int c = static_cast<int>((b - 122.1) / 365.25);
    const int d = (36525 * (c & 32767)) / 100;
    const int e = static_cast<int>((b - d) / 30.6001);
    const int month = e < 14 ? e - 1 : e - 13;
    const int year = month > 2 ? c - 4716 : c - 4715;
    return {year, static_cast<uint32_t>(month)};
}

// Nothing when SQLite's date functions cannot place the time (they give NULL).
std::optional<std::pair<int32_t, uint32_t>> year_month_of(double seconds) {
    const double r = seconds * 1000.0 + 210866760000000.0;
    if (!(r >= 0.0 && r < 464269060800000.0)) return std::nullopt;
    return year_month_of_julian_ms(static_cast<int64_t>(r + 0.5));
}

}  // namespace

Result<std::vector<TimeTreeEntry>> time_tree_counts(AppState& state) {
    auto guard = read_state(state);
    if (!guard) return fail(guard.error());
    // The trusted capture times come in order from their own index; a month is
    // a run of them, so a million assets are counted in one pass without
    // formatting a date per row.
    const std::string sql = fmt::format(
        "SELECT captured_at_local FROM assets WHERE status <> 'missing' AND {} "
        "ORDER BY captured_at_local",
        index::trusted_date_sql());
    auto st = (**guard).prepare(sql);
    if (!st) return fail(st.error());
    sqlite3_stmt* raw = st->raw();
    std::vector<TimeTreeEntry> out;
    // Seconds [month_from, month_to) all fall into the month at the back of `out`.
    int64_t month_from = 0, month_to = -1;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const int type = sqlite3_column_type(raw, 0);
        const int64_t at = sqlite3_column_int64(raw, 0);
        if (type == SQLITE_INTEGER && at >= month_from && at < month_to) {
            ++out.back().count;
            continue;
        }
        std::optional<std::pair<int32_t, uint32_t>> ym;
        if (type == SQLITE_INTEGER || type == SQLITE_FLOAT)
            ym = year_month_of(sqlite3_column_double(raw, 0));
        if (!ym) return fail(AppError::database(SQLITE_MISMATCH, "时间树的年月不是整数"));
        if (!out.empty() && out.back().year == ym->first && out.back().month == ym->second)
            ++out.back().count;
        else
            out.push_back({ym->first, ym->second, 1});
        if (type != SQLITE_INTEGER) continue;
        // The month holds at least the rest of this day; the days after it tell
        // how much more, so a month is looked up about once, not once a row.
        month_from = at - at % 86400;
        month_to = month_from + 86400;
        for (int64_t next = month_to; next <= kLastDateSecond; next += 86400) {
            if (year_month_of(static_cast<double>(next)) != ym) break;
            month_to = next + 86400;
        }
    }
    std::reverse(out.begin(), out.end());
    return out;
}

Result<std::vector<CameraFacet>> camera_facets(AppState& state) {
    auto guard = read_state(state);
    if (!guard) return fail(guard.error());
    const std::string sql = fmt::format(
        "SELECT {} AS camera, COUNT(*), MIN(id)\nFROM assets\nWHERE status <> 'missing'\n"
        "GROUP BY camera\nORDER BY COUNT(*) DESC, camera COLLATE NOCASE\nLIMIT 200",
        index::CAMERA_EXPR);
    auto st = (**guard).prepare(sql);
    if (!st) return fail(st.error());
    std::vector<CameraFacet> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        std::string key = st->text(0);
        if (!is_valid_utf8(key))
            return fail(AppError::database(SQLITE_MISMATCH, "相机名不是有效的 UTF-8"));
        CameraFacet f;
        f.label = key.empty() ? std::string("未知相机") : key;
        f.key = std::move(key);
        f.count = st->int64(1);
        f.cover_asset_id = st->opt_int64(2);
        out.push_back(std::move(f));
    }
    return out;
}

// ---- Map ----

namespace {

// CAST(ROUND(x / p) AS INTEGER) as SQLite computes it: its rounding of a
// quotient without digits (half away from zero, through a 64-bit integer;
// quotients beyond 2^52 are whole already) and its clamping cast.
int64_t sqlite_cell_of(double x, double p) {
    double r = x / p;
    if (!(r < -4503599627370496.0 || r > 4503599627370496.0))
        r = static_cast<double>(static_cast<int64_t>(r + (r < 0 ? -0.5 : 0.5)));
    constexpr auto kMin = std::numeric_limits<int64_t>::min();
    constexpr auto kMax = std::numeric_limits<int64_t>::max();
    if (r <= static_cast<double>(kMin)) return kMin;
    if (r >= static_cast<double>(kMax)) return kMax;
    return static_cast<int64_t>(r);
}

// Number of assets the request selects (`count_browse_total`), counted by
// parts the indexes serve: the present assets, plus the missing ones that
// offline roots keep visible. Over the whole library the present assets are
// all rows less the missing ones, two counts that need no scan.
Result<int64_t> map_selection_total(index::Connection& conn, const index::WhereClause& present,
                                    const index::WhereClause& selected,
                                    bool offline_roots) {
    auto count = [&](const std::string& sql, std::span<const index::SqlValue> params)
        -> Result<int64_t> {
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        if (auto b = index::bind_sql_values(*st, params); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return fail(AppError::database(SQLITE_DONE, "Query returned no rows"));
        return st->int64(0);
    };
    Result<int64_t> total = present.sql == "status <> 'missing'"
                                ? count("SELECT (SELECT COUNT(*) FROM assets) - (SELECT COUNT(*) "
                                        "FROM assets WHERE status = 'missing')",
                                        {})
                                : count(fmt::format("SELECT COUNT(*) FROM assets WHERE {}",
                                                    present.sql),
                                        present.params);
    if (!total || !offline_roots) return total;
    auto kept = count(
        fmt::format("SELECT COUNT(*) FROM assets WHERE status = 'missing' AND {}", selected.sql),
        selected.params);
    if (!kept) return kept;
    return *total + *kept;
}

}  // namespace

Result<MapClusters> map_clusters(AppState& state, const index::BrowseRequest& request,
                                 std::optional<double> precision,
                                 const std::optional<std::array<double, 4>>& bounds) {
    auto guard = read_state(state);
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
    const bool offline_roots = !prefixes->empty();
    const double p = clamp_precision(precision.value_or(0.1));
    auto total = map_selection_total(conn, *present, *where, offline_roots);
    if (!total) return fail(total.error());

    // The positions are grouped here rather than by SQLite: sorting a third of
    // a million rows into cells costs more than the walk over the index.
    const std::string located =
        fmt::format("AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL{}",
                    bounds ? " AND gps_lat BETWEEN ? AND ? AND gps_lon BETWEEN ? AND ?" : "");
    std::vector<index::SqlValue> bound_params;
    if (bounds) {
        const auto& b = *bounds;
        bound_params = {b[0], b[2], b[1], b[3]};
    }
    std::string sql = fmt::format("SELECT id, gps_lat, gps_lon FROM assets WHERE {} {}",
                                  present->sql, located);
    std::vector<index::SqlValue> params = present->params;
    params.insert(params.end(), bound_params.begin(), bound_params.end());
    if (offline_roots) {
        // The missing assets are found by status; "+" keeps the position index,
        // which would visit every located asset, out of their plan.
        sql += fmt::format(
            " UNION ALL SELECT id, gps_lat, gps_lon FROM assets WHERE status = 'missing' AND {} "
            "AND +gps_lat IS NOT NULL AND +gps_lon IS NOT NULL{}",
            where->sql,
            bounds ? " AND +gps_lat BETWEEN ? AND ? AND +gps_lon BETWEEN ? AND ?" : "");
        params.insert(params.end(), where->params.begin(), where->params.end());
        params.insert(params.end(), bound_params.begin(), bound_params.end());
    }
    // Each cell's sums follow the walk's order, as they would in SQLite's own
    // grouping of the same walk.
    struct Cell {
        int64_t count = 0;
        double lat_sum = 0, lon_sum = 0;
        int64_t cover_id = 0;
    };
    struct CellHash {
        std::size_t operator()(const std::pair<int64_t, int64_t>& k) const {
            return std::hash<int64_t>{}(k.first * 1000003 ^ k.second);
        }
    };
    std::unordered_map<std::pair<int64_t, int64_t>, Cell, CellHash> cells;
    {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        if (auto b = index::bind_sql_values(*st, params); !b) return fail(b.error());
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
            if (!last || key != last_key) {
                auto [it, fresh] = cells.try_emplace(key);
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
        m.lat = c.lat_sum / static_cast<double>(c.count);
        m.lon = c.lon_sum / static_cast<double>(c.count);
        m.cover_asset_id = c.cover_id;
        ranked.push_back(std::move(m));
    }
    auto before = [](const MapCluster& a, const MapCluster& b) {
        if (a.count != b.count) return a.count > b.count;
        if (a.cell_lat != b.cell_lat) return a.cell_lat < b.cell_lat;
        return a.cell_lon < b.cell_lon;
    };
    const std::size_t fetched =
        std::min<std::size_t>(ranked.size(), static_cast<std::size_t>(kMaxClusters + 1));
    std::partial_sort(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(fetched),
                      ranked.end(), before);
    ranked.resize(fetched);

    MapClusters out;
    out.precision = p;
    out.total = *total;
    {
        auto st = conn.prepare_cached(
            "SELECT mtime,\nNULLIF(COALESCE(NULLIF(place_override, ''),\nNULLIF(place_city, ''), "
            "''), '')\nFROM assets WHERE id = ?");
        if (!st) return fail(st.error());
        for (auto& c : ranked) {
            (void)st->reset();
            if (auto b = st->bind(1, *c.cover_asset_id); !b) return fail(b.error());
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) continue;  // the cover vanished: the cell is not joined
            c.cover_mtime = st->opt_int64(0);
            c.place = st->opt_text(1);
            out.clusters.push_back(std::move(c));
        }
    }
    if (out.clusters.size() > static_cast<std::size_t>(kMaxClusters)) {
        out.clusters.resize(kMaxClusters);
        out.truncated = true;
    }
    for (const auto& c : out.clusters) out.located += c.count;
    return out;
}

Result<std::vector<int64_t>> map_cell_assets(AppState& state, const index::BrowseRequest& request,
                                             double precision, int64_t cell_lat, int64_t cell_lon,
                                             std::optional<int64_t> limit) {
    auto guard = read_state(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto prefixes = diagnostics::offline_root_prefixes(conn);
    if (!prefixes) return fail(prefixes.error());
    auto where =
        index::browse_where_clause(request.scope, request.search, *prefixes, request.filters);
    if (!where) return fail(where.error());
    const double p = clamp_precision(precision);
    const int64_t n = std::clamp<int64_t>(limit.value_or(500), 1, 2000);
    const std::string sql = fmt::format(
        "SELECT id FROM assets\nWHERE {}\nAND gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n"
        "AND CAST(ROUND(gps_lat / ?) AS INTEGER) = ?\n"
        "AND CAST(ROUND(gps_lon / ?) AS INTEGER) = ?\nORDER BY id\nLIMIT ?",
        where->sql);
    std::vector<index::SqlValue> params = where->params;
    params.insert(params.end(), {p, cell_lat, p, cell_lon, n});
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = index::bind_sql_values(*st, params); !b) return fail(b.error());
    std::vector<int64_t> ids;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        ids.push_back(st->int64(0));
    }
    return ids;
}

// ---- Folder tree ----

namespace {

struct FolderStats {
    std::vector<int64_t> covers;
    int64_t count = 0;
    bool deeper = false;
};

// Opens the folder `rel` below the root one component at a time, never
// following a symbolic link below the root, so a link planted inside the
// library cannot lead the listing out of it. nullopt: the folder is not an
// existing directory reached that way (the tree then comes from the index).
Result<std::optional<UniqueFd>> open_folder_in_root(const std::string& root, std::string_view rel) {
    std::vector<std::string_view> parts;
    for (std::size_t at = 0; at <= rel.size();) {
        std::size_t slash = rel.find('/', at);
        if (slash == std::string_view::npos) slash = rel.size();
        if (slash > at) parts.push_back(rel.substr(at, slash - at));
        at = slash + 1;
    }
    auto refused = [](int err) -> bool {
        return err == ENOENT || err == ENOTDIR || err == ELOOP || err == ENAMETOOLONG;
    };
    UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) {
        const int err = errno;
        if (!parts.empty() || refused(err)) return std::optional<UniqueFd>{};
        return fail(
            AppError::invalid_argument(fmt::format("无法读取文件夹：{}", std::strerror(err))));
    }
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const std::string name(parts[i]);
        UniqueFd next(::openat(fd.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (next.get() < 0) {
            const int err = errno;
            if (i + 1 < parts.size() || refused(err)) return std::optional<UniqueFd>{};
            return fail(
                AppError::invalid_argument(fmt::format("无法读取文件夹：{}", std::strerror(err))));
        }
        fd = std::move(next);
    }
    return std::optional<UniqueFd>(std::move(fd));
}

// Child directory names in listing order: no hidden, skipped or linked ones.
std::vector<std::string> list_child_dirs(UniqueFd fd) {
    std::vector<std::string> names;
    DIR* dir = ::fdopendir(fd.get());
    if (!dir) return names;
    fd.release();
    while (dirent* e = ::readdir(dir)) {
        std::string_view raw = e->d_name;
        bool is_dir = e->d_type == DT_DIR;
        if (e->d_type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(::dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            is_dir = S_ISDIR(st.st_mode);
        }
        if (!is_dir) continue;
        std::string name = to_utf8_lossy(raw);
        if (name.empty() || name.front() == '.' || scan::is_skipped_dir_name(name)) continue;
        names.push_back(std::move(name));
    }
    ::closedir(dir);
    return names;
}

// The child of one path below the folder, and whether the path lies deeper
// than that child, as the statements "substr(rest, 1, instr(rest, '/') - 1)"
// and "instr(substr(rest, instr(rest, '/') + 1), '/') > 0" find them over the
// rest of the path: SQLite's instr steps over continuation bytes, its substr
// over a lead byte's continuation bytes, which part ways only on broken UTF-8.
// Nothing when the rest has no "/" after its first character.
struct PathChild {
    std::string_view name;
    bool deeper = false;
};
std::optional<PathChild> path_child(std::string_view rest) {
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash == 0) return std::nullopt;
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(rest[i]); };
    bool ascii = true;
    for (std::size_t i = 0; i < slash && ascii; ++i) ascii = byte(i) < 0x80;
    if (ascii) return PathChild{rest.substr(0, slash), rest.find('/', slash + 1) != rest.npos};
    // instr: the character position of the first "/".
    int64_t n = 1;
    for (std::size_t i = 0; i < slash;) {
        ++n;
        do ++i;
        while (i < rest.size() && (byte(i) & 0xC0) == 0x80);
    }
    if (n <= 1) return std::nullopt;
    auto skip_chars = [&](int64_t chars) {
        std::size_t z = 0;
        for (; z < rest.size() && chars > 0; --chars)
            if (byte(z++) >= 0xC0)
                while (z < rest.size() && (byte(z) & 0xC0) == 0x80) ++z;
        return z;
    };
    const std::size_t name_end = skip_chars(n - 1);
    const std::size_t below = skip_chars(n);
    return PathChild{rest.substr(0, name_end), rest.find('/', below) != rest.npos};
}

// SQLite's NOCASE order: ASCII letters folded, then bytes.
bool ascii_fold_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto fold = [](char c) {
            return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        };
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
    }
    return a.size() < b.size();
}

struct GatheredFolders {
    std::map<std::string, FolderStats> stats;
    bool exact_covers = true;  // false: a capture time was not a whole number
};

// Counts, depth and the four best covers of every child of the folder.
// Covers rank dated before undated, later before earlier, larger id first.
Result<GatheredFolders> gather_folder_stats(index::Connection& conn,
                                            const std::pair<std::string, std::string>& range,
                                            const std::string& filter) {
    struct Cover {
        bool dated;
        int64_t at, id;
        bool before(const Cover& o) const {
            if (dated != o.dated) return dated;
            if (at != o.at) return at > o.at;
            return id > o.id;
        }
    };
    struct Child {
        int64_t count = 0;
        bool deeper = false;
        std::array<Cover, 4> covers{};
        std::size_t n_covers = 0;
    };
    auto st = conn.prepare(fmt::format(
        "SELECT id, path, captured_at_local FROM assets WHERE path >= ?1 AND path < ?2{}",
        filter));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(range.first, range.second); !b) return fail(b.error());
    sqlite3_stmt* raw = st->raw();
    GatheredFolders out;
    std::map<std::string, Child, std::less<>> children;
    std::string_view last_name;
    Child* last = nullptr;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(raw, 1));
        const std::string_view path(text ? text : "",
                                    static_cast<std::size_t>(sqlite3_column_bytes(raw, 1)));
        if (path.size() < range.first.size()) continue;
        auto child = path_child(path.substr(range.first.size()));
        if (!child) continue;
        if (!last || child->name != last_name) {
            auto it = children.find(child->name);
            if (it == children.end()) it = children.emplace(std::string(child->name), Child{}).first;
            last = &it->second;
            last_name = it->first;
        }
        Child& c = *last;
        ++c.count;
        c.deeper = c.deeper || child->deeper;
        const int type = sqlite3_column_type(raw, 2);
        if (type != SQLITE_NULL && type != SQLITE_INTEGER) out.exact_covers = false;
        const Cover cover{type != SQLITE_NULL, sqlite3_column_int64(raw, 2),
                          sqlite3_column_int64(raw, 0)};
        std::size_t at = c.n_covers;
        while (at > 0 && cover.before(c.covers[at - 1])) --at;
        if (at >= 4) continue;
        const std::size_t last_kept = std::min<std::size_t>(c.n_covers, 3);
        for (std::size_t k = last_kept; k > at; --k) c.covers[k] = c.covers[k - 1];
        c.covers[at] = cover;
        c.n_covers = std::min<std::size_t>(c.n_covers + 1, 4);
    }
    for (auto& [name, c] : children) {
        FolderStats& s = out.stats[name];
        s.count = c.count;
        s.deeper = c.deeper;
        for (std::size_t k = 0; k < c.n_covers; ++k) s.covers.push_back(c.covers[k].id);
    }
    return out;
}

template <typename Row>
Status run_range_query(index::Connection& conn, const std::string& sql,
                       const std::pair<std::string, std::string>& range, Row row) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(range.first, range.second); !b) return b;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return {};
        row(*st);
    }
}

}  // namespace

Result<std::vector<FolderChild>> folder_children(AppState& state, int64_t root_id,
                                                 const std::optional<std::string>& parent_path) {
    auto guard = read_state(state);
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto root = index::load_root_by_id(conn, root_id);
    if (!root) return fail(root.error());
    if (!*root) return fail(AppError::not_found("来源目录不存在"));
    const std::string& root_path = (*root)->path;

    std::string folder = parent_path ? std::string(trim_unicode(*parent_path)) : std::string();
    if (folder.empty()) folder = root_path;
    const std::string root_prefix = index::folder_prefix(root_path);
    if (folder != root_path && !folder.starts_with(root_prefix))
        return fail(AppError::invalid_argument("文件夹不在这个来源目录里"));
    for (std::size_t at = 0; at <= folder.size();) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string::npos) slash = folder.size();
        std::string_view part = std::string_view(folder).substr(at, slash - at);
        if (part == "." || part == "..")
            return fail(AppError::invalid_argument("文件夹路径里不能有 . 或 .."));
        at = slash + 1;
    }

    auto opened =
        open_folder_in_root(root_path, folder.size() > root_path.size()
                                           ? std::string_view(folder).substr(root_path.size())
                                           : std::string_view());
    if (!opened) return fail(opened.error());
    const bool online = opened->has_value();
    const auto range = index::folder_prefix_range(folder);
    const std::string filter = online ? " AND status <> 'missing'" : "";

    // One walk over the folder's path range in the folder-tree index gathers
    // every child's count, depth and covers; a million assets below a root then
    // cost one pass over that index instead of three grouped sorts.
    auto gathered = gather_folder_stats(conn, range, filter);
    if (!gathered) return fail(gathered.error());
    std::map<std::string, FolderStats>& stats = gathered->stats;
    if (!gathered->exact_covers) {
        // Capture times that are not whole numbers order as SQLite orders mixed
        // values; SQLite ranks those covers itself.
        for (auto& [name, s] : stats) s.covers.clear();
        auto covered = run_range_query(
            conn,
            fmt::format("WITH rel AS (\nSELECT id, substr(path, length(?1) + 1) AS rest, "
                        "captured_at_local\nFROM assets\nWHERE path >= ?1 AND path < ?2{}\n),\n"
                        "ranked AS (\nSELECT substr(rest, 1, instr(rest, '/') - 1) AS child, id,\n"
                        "ROW_NUMBER() OVER (\nPARTITION BY substr(rest, 1, instr(rest, '/') - 1)\n"
                        "ORDER BY (captured_at_local IS NULL) ASC,\ncaptured_at_local DESC, id DESC\n"
                        ") AS rn\nFROM rel\nWHERE instr(rest, '/') > 1\n)\n"
                        "SELECT child, id FROM ranked WHERE rn <= 4 ORDER BY child, rn",
                        filter),
            range, [&](index::Statement& st) { stats[st.text(0)].covers.push_back(st.int64(1)); });
        if (!covered) return fail(covered.error());
    }

    std::vector<FolderChild> candidates;
    if (online) {
        for (auto& name : list_child_dirs(std::move(**opened))) {
            FolderChild c;
            c.path = range.first + name;
            c.name = std::move(name);
            candidates.push_back(std::move(c));
        }
    } else {
        // Offline the index names the children: without a status filter every
        // gathered name holds assets. Listed by name ignoring ASCII case, equal
        // names in byte order, as SQLite lists them.
        for (const auto& [name, s] : stats) {
            if (s.count <= 0) continue;
            FolderChild c;
            c.name = name;
            c.path = range.first + name;
            c.count = s.count;
            candidates.push_back(std::move(c));
        }
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const FolderChild& x, const FolderChild& y) {
                             return ascii_fold_less(x.name, y.name);
                         });
    }

    std::vector<std::string> managed;
    {
        auto st = conn.prepare("SELECT path FROM managed_folders");
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            managed.push_back(st->text(0));
        }
    }
    const std::set<std::string> managed_set(managed.begin(), managed.end());

    std::vector<FolderChild> out;
    for (auto& c : candidates) {
        auto it = stats.find(c.name);
        if (it != stats.end() && it->second.count > 0) {
            c.count = it->second.count;
            c.has_children = it->second.deeper;
            c.cover_ids = it->second.covers;
        } else if (managed_set.contains(c.path)) {
            c.count = 0;
            if (it != stats.end()) {
                c.cover_ids = it->second.covers;
                c.has_children = it->second.deeper;
            } else {
                c.cover_ids.clear();
                c.has_children = false;
            }
        } else {
            continue;
        }
        c.root_id = root_id;
        c.offline = !online;
        const std::string below = index::folder_prefix(c.path);
        for (const auto& m : managed)
            if (m.starts_with(below)) c.has_children = true;
        out.push_back(std::move(c));
    }
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        keys.emplace_back(to_lower_unicode(out[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FolderChild> sorted;
    sorted.reserve(out.size());
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

// ---- Argument readers ----

std::expected<std::any, std::string> read_browse_scope_arg(const Json& value) {
    auto scope = index::deserialize_browse_scope(value);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return std::any(std::move(*scope));
}

std::expected<std::any, std::string> read_browse_filters_arg(const Json& value) {
    auto filters = index::deserialize_browse_filters(value);
    if (!filters) return std::unexpected(std::move(filters.error()));
    return std::any(std::move(*filters));
}

// ---- Commands ----

namespace {

index::BrowseScope scope_arg(const CommandArgs& args) {
    const auto* s = args.opt_decoded<index::BrowseScope>("scope");
    return s ? *s : index::BrowseScope{};
}

std::optional<index::BrowseFilters> filters_arg(const CommandArgs& args) {
    const auto* f = args.opt_decoded<std::optional<index::BrowseFilters>>("filters");
    return f ? *f : std::nullopt;
}

domain::CullState cull_state_named(std::string_view name) {
    if (name == "keep") return domain::CullState::Keep;
    if (name == "maybe") return domain::CullState::Maybe;
    if (name == "reject") return domain::CullState::Reject;
    return domain::CullState::Unreviewed;
}

}  // namespace

Reply assets_set_favorite(AppHandle& app, const CommandArgs& args) {
    auto n = with_state(app, [&](AppState& s) {
        return set_favorites(s, args.integers("assetIds"), args.boolean("favorite"));
    });
    if (!n) return n.error();
    return Json(*n);
}

Reply assets_set_cull(AppHandle& app, const CommandArgs& args) {
    auto n = with_state(app, [&](AppState& s) {
        return set_cull_marks(s, args.integers("assetIds"), cull_state_named(args.text("state")));
    });
    if (!n) return n.error();
    return Json(*n);
}

Reply cull_stats(AppHandle& app, const CommandArgs& args) {
    auto c = with_state(app, [&](AppState& s) {
        return cull_counts(s, scope_arg(args), filters_arg(args), args.opt_text("search"));
    });
    if (!c) return c.error();
    Json o = Json::object();
    o["total"] = c->total;
    o["unreviewed"] = c->unreviewed;
    o["keep"] = c->keep;
    o["maybe"] = c->maybe;
    o["reject"] = c->reject;
    o["maybeBytes"] = c->maybe_bytes;
    o["rejectBytes"] = c->reject_bytes;
    o["rejectLive"] = c->reject_live;
    return o;
}

Reply cull_clear(AppHandle& app, const CommandArgs& args) {
    auto n = with_state(app, [&](AppState& s) {
        return clear_cull_marks(s, scope_arg(args), filters_arg(args), args.opt_text("search"));
    });
    if (!n) return n.error();
    return Json(*n);
}

Reply time_tree(AppHandle& app, const CommandArgs&) {
    auto rows = with_state(app, [](AppState& s) { return time_tree_counts(s); });
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& e : *rows) {
        Json o = Json::object();
        o["year"] = e.year;
        o["month"] = e.month;
        o["count"] = e.count;
        a.push_back(std::move(o));
    }
    return a;
}

Reply library_issues(AppHandle& app, const CommandArgs&) {
    auto c = with_state(app, [](AppState& s) -> Result<index::LibraryIssueCounts> {
        auto guard = read_db(s);
        if (!guard) return fail(guard.error());
        return index::count_library_issues(**guard);
    });
    if (!c) return c.error();
    Json o = Json::object();
    o["total"] = c->total;
    o["missingDate"] = c->date_missing_or_untrusted;
    o["lowConfidenceDate"] = c->date_low_confidence;
    o["missingPlace"] = c->place_missing;
    o["gpsWithoutPlace"] = c->gps_without_place;
    o["errors"] = c->errors;
    o["missing"] = c->missing;
    return o;
}

Reply assets_cameras(AppHandle& app, const CommandArgs&) {
    auto rows = with_state(app, [](AppState& s) { return camera_facets(s); });
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& f : *rows) {
        Json o = Json::object();
        o["key"] = f.key;
        o["label"] = f.label;
        o["count"] = f.count;
        o["coverAssetId"] = opt_json(f.cover_asset_id);
        a.push_back(std::move(o));
    }
    return a;
}

Reply assets_map(AppHandle& app, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto m = with_state(app, [&](AppState& s) {
        return map_clusters(s, request, args.opt_number("precision"), args.opt_numbers4("bounds"));
    });
    if (!m) return m.error();
    Json clusters = Json::array();
    for (const auto& c : m->clusters) {
        Json o = Json::object();
        o["lat"] = c.lat;
        o["lon"] = c.lon;
        o["count"] = c.count;
        o["coverAssetId"] = opt_json(c.cover_asset_id);
        o["coverMtime"] = opt_json(c.cover_mtime);
        o["place"] = c.place ? Json(*c.place) : Json(nullptr);
        o["cellLat"] = c.cell_lat;
        o["cellLon"] = c.cell_lon;
        clusters.push_back(std::move(o));
    }
    Json o = Json::object();
    o["clusters"] = std::move(clusters);
    o["located"] = m->located;
    o["total"] = m->total;
    o["truncated"] = m->truncated;
    o["precision"] = m->precision;
    return o;
}

Reply assets_map_cluster(AppHandle& app, const CommandArgs& args) {
    const auto& request = args.decoded<index::BrowseRequest>("request");
    auto ids = with_state(app, [&](AppState& s) {
        return map_cell_assets(s, request, args.number("precision"), args.integer("cellLat"),
                               args.integer("cellLon"), args.opt_integer("limit"));
    });
    if (!ids) return ids.error();
    return ids_json(*ids);
}

Reply folders_children(AppHandle& app, const CommandArgs& args) {
    auto rows = with_state(app, [&](AppState& s) {
        return folder_children(s, args.integer("rootId"), args.opt_text("parentPath"));
    });
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& c : *rows) {
        Json o = Json::object();
        o["rootId"] = c.root_id;
        o["path"] = c.path;
        o["name"] = c.name;
        o["count"] = c.count;
        o["coverIds"] = ids_json(c.cover_ids);
        o["hasChildren"] = c.has_children;
        o["offline"] = c.offline;
        a.push_back(std::move(o));
    }
    return a;
}

}  // namespace tavrin::commands
