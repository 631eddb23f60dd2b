#include "index/facets.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <utility>

#include "index/browse.hpp"
#include "lib/utf8.hpp"

namespace tavrin::index {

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

Result<std::vector<TimeTreeEntry>> time_tree_counts(Connection& conn,
                                                    std::span<const std::string> offline_prefixes) {
    // The trusted capture times come in order from their own index; a month is
    // a run of them, so a million assets are counted in one pass without
    // formatting a date per row.
    const std::string sql = fmt::format(
        "SELECT captured_at_local FROM assets WHERE status <> 'missing' AND {} "
        "ORDER BY captured_at_local",
        trusted_date_sql());
    auto st = conn.prepare(sql);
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
    auto offline = offline_missing_clause(offline_prefixes);
    if (!offline) return out;
    // The few missing assets the lists keep, month by month into the tree.
    auto listed = conn.prepare(fmt::format("SELECT captured_at_local FROM assets WHERE {} AND {}",
                                           offline->sql, trusted_date_sql()));
    if (!listed) return fail(listed.error());
    if (auto b = bind_sql_values(*listed, offline->params); !b) return fail(b.error());
    for (;;) {
        auto row = listed->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto ym = year_month_of(listed->real(0));
        if (!ym) return fail(AppError::database(SQLITE_MISMATCH, "时间树的年月不是整数"));
        auto newer = [&](const TimeTreeEntry& e) {
            return std::pair(e.year, e.month) > *ym;
        };
        auto at = std::partition_point(out.begin(), out.end(), newer);
        if (at != out.end() && at->year == ym->first && at->month == ym->second)
            ++at->count;
        else
            out.insert(at, {ym->first, ym->second, 1});
    }
    return out;
}

Result<std::vector<CameraFacet>> camera_facets(Connection& conn,
                                               std::span<const std::string> offline_prefixes) {
    // With offline roots, the missing assets the lists keep count too.
    auto offline = offline_missing_clause(offline_prefixes);
    const std::string present =
        offline ? "(status <> 'missing' OR " + offline->sql + ")" : "status <> 'missing'";
    const std::string sql = fmt::format(
        "SELECT {} AS camera, COUNT(*), MIN(id)\nFROM assets\nWHERE {}\n"
        "GROUP BY camera\nORDER BY COUNT(*) DESC, camera COLLATE NOCASE\nLIMIT 200",
        CAMERA_EXPR, present);
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (offline)
        if (auto b = bind_sql_values(*st, offline->params); !b) return fail(b.error());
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

}  // namespace tavrin::index
