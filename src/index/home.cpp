#include "index/home.hpp"

#include <fmt/core.h>

#include <array>
#include <map>

#include "domain/datetime.hpp"
#include "index/roots.hpp"
#include "index/row_reader.hpp"

namespace tavrin::index {

namespace {

// A local capture time that is not negative under a source the user can trust.
constexpr std::string_view kTrusted =
    "captured_at_local >= 0 AND COALESCE(date_source_custom, date_source) IN "
    "('exif_original', 'user_override')";
// The partial index of trusted capture times of present assets, named since the
// date source index fits the same terms and is far slower for them. A range on
// the capture time goes first in the WHERE clause: the index is searched from
// the first bound it meets, and the index's own "captured_at_local >= 0" would
// start every search at the beginning.
constexpr std::string_view kByTrustedTime = "INDEXED BY idx_assets_trusted_captured";
constexpr std::string_view kPlace =
    "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '')";

constexpr int64_t kDay = 86400;
constexpr int64_t kOnThisDayCandidates = 12;
constexpr std::size_t kOnThisDayCovers = 6;
constexpr int64_t kPlaceCandidates = 8;
constexpr std::size_t kPlaceCovers = 4;

bool leap(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int32_t days_in_month(int32_t y, int32_t m) {
    static constexpr int32_t days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return m == 2 && leap(y) ? 29 : days[m - 1];
}

// Ids of the first column; unreadable rows are left out.
Result<std::vector<int64_t>> collect_ids(Statement& st) {
    std::vector<int64_t> ids;
    for (;;) {
        auto has = st.step();
        if (!has) return fail(has.error());
        if (!*has) break;
        RowReader r(st);
        int64_t id = r.i64(0);
        if (r.ok()) ids.push_back(id);
    }
    return ids;
}

}  // namespace

std::optional<std::pair<int64_t, int64_t>> day_range(int32_t year, int32_t month, int32_t day) {
    if (year < 1900 || year > 2999 || month < 1 || month > 12 || day < 1 ||
        day > days_in_month(year, month))
        return std::nullopt;
    auto civil = domain::make_civil_datetime(year, month, day, 0, 0, 0);
    if (!civil) return std::nullopt;
    const int64_t start = domain::civil_to_unix_secs(*civil);
    return std::pair{start, start + kDay};
}

Result<std::vector<AssetSummary>> load_summary_rows_in_order(
    Connection& conn, std::span<const int64_t> ids, std::span<const std::string> offline_prefixes) {
    auto rows = load_summary_rows(conn, ids, offline_prefixes);
    if (!rows) return fail(rows.error());
    SummaryRowMap by_id;
    for (auto& row : *rows) summary_row_map_insert(by_id, std::move(row));
    std::vector<AssetSummary> out;
    out.reserve(ids.size());
    for (int64_t id : ids)
        if (auto row = summary_row_map_remove(by_id, id)) out.push_back(std::move(*row));
    return out;
}

std::vector<AssetSummary> first_online_rows(std::vector<AssetSummary> rows, std::size_t n) {
    std::vector<AssetSummary> online;
    for (auto& row : rows) {
        if (online.size() == n) break;
        if (!row.offline) online.push_back(row);
    }
    if (online.empty()) {
        if (rows.size() > n) rows.resize(n);
        return rows;
    }
    return online;
}

Result<HomeSummary> build_home_summary(Connection& conn,
                                       std::span<const std::string> offline_prefixes, int64_t now) {
    // 1. Today.
    std::optional<std::pair<int32_t, int32_t>> today;
    if (auto local = domain::local_time_of(now))
        today = std::pair{local->civil.month(), local->civil.day()};

    // 2. Statistics. A pass over every row costs far more than counting index
    // ranges, so each figure is counted over all rows through an index (the
    // majority value as the total less the others), and the missing rows, found
    // through the status index, are taken off again.
    HomeStats stats;
    {
        int64_t values[5] = {};
        const std::string_view counts[] = {
            "SELECT COUNT(*) FROM assets",
            "SELECT COALESCE(SUM(size), 0) FROM assets",
            "SELECT (SELECT COUNT(*) FROM assets WHERE kind < 'image') + "
            "(SELECT COUNT(*) FROM assets WHERE kind > 'image')",
            "SELECT COUNT(*) FROM assets WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL",
            // Sources that are neither trusted one, or none.
            "SELECT (SELECT COUNT(*) FROM assets WHERE COALESCE(date_source_custom, date_source) "
            "IS NULL) + (SELECT COUNT(*) FROM assets WHERE COALESCE(date_source_custom, "
            "date_source) < 'exif_original') + (SELECT COUNT(*) FROM assets WHERE "
            "COALESCE(date_source_custom, date_source) > 'exif_original' AND "
            "COALESCE(date_source_custom, date_source) < 'user_override') + (SELECT COUNT(*) "
            "FROM assets WHERE COALESCE(date_source_custom, date_source) > 'user_override')",
        };
        for (std::size_t i = 0; i < std::size(counts); ++i) {
            auto v = conn.query_int64(counts[i]);
            if (!v) return fail(v.error());
            values[i] = v->value_or(0);
        }
        const int64_t all = values[0];
        auto video = conn.query_int64("SELECT COUNT(*) FROM assets WHERE kind = 'video'");
        if (!video) return fail(video.error());
        auto live = conn.query_int64("SELECT COUNT(*) FROM assets WHERE kind = 'live_pair'");
        if (!live) return fail(live.error());
        auto unnamed = conn.query_int64(
            fmt::format("SELECT COUNT(*) FROM assets WHERE {} COLLATE NOCASE = ''", kPlace));
        if (!unnamed) return fail(unnamed.error());

        auto st = conn.prepare(fmt::format(
            "SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(SUM(kind = 'image'), 0), "
            "COALESCE(SUM(kind = 'video'), 0), COALESCE(SUM(kind = 'live_pair'), 0), "
            "COALESCE(SUM(gps_lat IS NOT NULL AND gps_lon IS NOT NULL), 0), "
            "COALESCE(SUM(COALESCE(date_source_custom, date_source) IN "
            "('exif_original', 'user_override')), 0), "
            "COALESCE(SUM({} <> ''), 0) "
            "FROM assets WHERE status = 'missing'",
            kPlace));
        if (!st) return fail(st.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        RowReader m(*st);
        const int64_t gone = m.i64(0);
        stats.total = all - gone;
        stats.bytes = values[1] - m.i64(1);
        auto earliest = conn.query_int64(fmt::format(
            "SELECT MIN(captured_at_local) FROM assets {} WHERE status <> 'missing' AND {}",
            kByTrustedTime, kTrusted));
        if (!earliest) return fail(earliest.error());
        auto latest = conn.query_int64(fmt::format(
            "SELECT MAX(captured_at_local) FROM assets {} WHERE status <> 'missing' AND {}",
            kByTrustedTime, kTrusted));
        if (!latest) return fail(latest.error());
        stats.earliest = *earliest;
        stats.latest = *latest;
        stats.images = all - values[2] - m.i64(2);
        stats.videos = video->value_or(0) - m.i64(3);
        stats.live_pairs = live->value_or(0) - m.i64(4);
        stats.with_gps = values[3] - m.i64(5);
        stats.trusted_date = all - values[4] - m.i64(6);
        stats.named_place = all - unnamed->value_or(0) - m.i64(7);
        if (!m.ok())
            return fail(AppError::database(SQLITE_MISMATCH, "首页统计的值读不出来"));
    }

    // 4. Offline (the key precedes `missing` in the record).
    int64_t offline = 0;
    if (!offline_prefixes.empty()) {
        std::string where;
        std::vector<std::string> bounds;
        for (const auto& prefix : offline_prefixes) {
            std::string_view p = prefix;
            while (p.ends_with('/')) p.remove_suffix(1);
            auto [lo, hi] = folder_prefix_range(p);
            if (!where.empty()) where += " OR ";
            where += "(path >= ? AND path < ?)";
            bounds.push_back(std::move(lo));
            bounds.push_back(std::move(hi));
        }
        auto st = conn.prepare(fmt::format(
            "SELECT COUNT(*) FROM assets WHERE status <> 'missing' AND ({})", where));
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < bounds.size(); ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), bounds[i]); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        offline = *has ? st->int64(0) : 0;
    }
    stats.offline = offline;

    // 3. Missing.
    auto missing = conn.query_int64("SELECT COUNT(*) FROM assets WHERE status = 'missing'");
    if (!missing) return fail(missing.error());
    stats.missing = missing->value_or(0);

    // 5.-7. Month counts, the newest 24 years, and a cover per month: the newest
    // trusted asset of the month, which lies on the month's last day with any.
    // Every query below reads the partial index of trusted capture times, so the
    // work grows with the number of months that hold photos, not with the library.
    const std::string trusted_where =
        fmt::format("status <> 'missing' AND {}", kTrusted);
    auto first_from = conn.prepare(fmt::format(
        "SELECT MIN(captured_at_local) FROM assets {} WHERE captured_at_local >= ?1 AND {}",
        kByTrustedTime, trusted_where));
    if (!first_from) return fail(first_from.error());
    auto count_in = conn.prepare(fmt::format(
        "SELECT COUNT(*) FROM assets {} WHERE captured_at_local >= ?1 "
        "AND captured_at_local < ?2 AND {}",
        kByTrustedTime, trusted_where));
    if (!count_in) return fail(count_in.error());
    auto newest_in = conn.prepare(fmt::format(
        "SELECT id FROM assets {} WHERE captured_at_local >= ?1 AND captured_at_local < ?2 "
        "AND {} ORDER BY captured_at_local DESC, id DESC LIMIT 1",
        kByTrustedTime, trusted_where));
    if (!newest_in) return fail(newest_in.error());

    struct Month {
        int64_t start = 0, end = 0, count = 0;
    };
    std::map<int32_t, std::array<Month, 12>> tree;
    for (int64_t from = 0;;) {
        if (auto rs = first_from->reset(); !rs) return fail(rs.error());
        if (auto b = first_from->bind_all(from); !b) return fail(b.error());
        auto has = first_from->step();
        if (!has) return fail(has.error());
        RowReader r(*first_from);
        auto next = *has ? r.opt_i64(0) : std::nullopt;
        if (!r.ok()) return fail(AppError::database(SQLITE_MISMATCH, "按月计数的值读不出来"));
        if (!next) break;
        auto civil = domain::civil_from_unix_secs(*next / kDay * kDay);
        if (!civil) break;  // past the last year a date can name; later ones are too
        const int32_t y = civil->year();
        const int32_t m = civil->month();
        auto start = day_range(y, m, 1);
        if (!start) break;
        const int64_t end = start->first + days_in_month(y, m) * kDay;
        if (auto rs = count_in->reset(); !rs) return fail(rs.error());
        if (auto b = count_in->bind_all(start->first, end); !b) return fail(b.error());
        auto counted = count_in->step();
        if (!counted) return fail(counted.error());
        Month& month = tree.try_emplace(y).first->second[m - 1];
        month = Month{start->first, end, *counted ? count_in->int64(0) : 0};
        from = end;
    }

    // 6. The newest 24 years.
    std::vector<int32_t> years;
    for (auto it = tree.rbegin(); it != tree.rend() && years.size() < kHomeMaxYears; ++it)
        years.push_back(it->first);
    const bool truncated = tree.size() > kHomeMaxYears;

    // 7. Month covers.
    std::map<std::pair<int32_t, int32_t>, int64_t> cover_of;
    std::vector<int64_t> cover_ids;
    for (int32_t year : years) {
        for (int32_t month = 1; month <= 12; ++month) {
            const Month& m = tree.at(year)[month - 1];
            if (m.count == 0) continue;
            if (auto rs = newest_in->reset(); !rs) return fail(rs.error());
            if (auto b = newest_in->bind_all(m.start, m.end); !b) return fail(b.error());
            auto has = newest_in->step();
            if (!has) return fail(has.error());
            if (!*has) continue;
            const int64_t id = newest_in->int64(0);
            cover_of[{year, month}] = id;
            cover_ids.push_back(id);
        }
    }

    // 8. All month covers in one load.
    auto cover_rows = load_summary_rows_in_order(conn, cover_ids, offline_prefixes);
    if (!cover_rows) return fail(cover_rows.error());
    SummaryRowMap covers_by_id;
    for (auto& row : *cover_rows) summary_row_map_insert(covers_by_id, std::move(row));

    // 9. Year entries.
    HomeSummary out;
    for (int32_t year : years) {
        const auto& months = tree.at(year);
        HomeYear y;
        y.year = year;
        for (int32_t m = 1; m <= 12; ++m) {
            y.count += months[m - 1].count;
            y.months[m - 1] = months[m - 1].count;
            auto it = cover_of.find({year, m});
            if (it != cover_of.end())
                y.month_covers[m - 1] = summary_row_map_remove(covers_by_id, it->second);
        }
        out.years.push_back(std::move(y));
    }

    // 10. On this day.
    if (today) {
        const std::string range_where = fmt::format(
            "FROM assets {} WHERE captured_at_local >= ?1 AND captured_at_local < ?2 "
            "AND status <> 'missing' AND {}",
            kByTrustedTime, kTrusted);
        auto count_st = conn.prepare("SELECT COUNT(*) " + range_where);
        if (!count_st) return fail(count_st.error());
        auto place_st = conn.prepare(fmt::format(
            "SELECT {0} AS place, COUNT(*) {1} AND {0} <> '' "
            "GROUP BY place ORDER BY COUNT(*) DESC, place LIMIT 1",
            kPlace, range_where));
        if (!place_st) return fail(place_st.error());
        auto ids_st = conn.prepare("SELECT id " + range_where +
                                   " ORDER BY captured_at_local DESC, id DESC LIMIT ?3");
        if (!ids_st) return fail(ids_st.error());

        OnThisDay on_this_day;
        on_this_day.month = static_cast<uint32_t>(today->first);
        on_this_day.day = static_cast<uint32_t>(today->second);
        for (int32_t year : years) {
            auto range = day_range(year, today->first, today->second);
            if (!range) continue;
            if (auto rs = count_st->reset(); !rs) return fail(rs.error());
            if (auto b = count_st->bind_all(range->first, range->second); !b)
                return fail(b.error());
            auto has = count_st->step();
            if (!has) return fail(has.error());
            const int64_t count = *has ? count_st->int64(0) : 0;
            if (count == 0) continue;

            if (auto rs = place_st->reset(); !rs) return fail(rs.error());
            if (auto b = place_st->bind_all(range->first, range->second); !b)
                return fail(b.error());
            auto place_has = place_st->step();
            if (!place_has) return fail(place_has.error());
            std::optional<std::string> place;
            if (*place_has) {
                RowReader r(*place_st);
                auto text = r.text(0);
                if (!r.ok()) return fail(AppError::database(SQLITE_MISMATCH, "地点的值读不出来"));
                place = std::move(text);
            }

            if (auto rs = ids_st->reset(); !rs) return fail(rs.error());
            if (auto b = ids_st->bind_all(range->first, range->second, kOnThisDayCandidates); !b)
                return fail(b.error());
            auto ids = collect_ids(*ids_st);
            if (!ids) return fail(ids.error());
            auto rows = load_summary_rows_in_order(conn, *ids, offline_prefixes);
            if (!rows) return fail(rows.error());
            auto covers = first_online_rows(std::move(*rows), kOnThisDayCovers);

            on_this_day.years.push_back({year, count, std::move(place), std::move(covers)});
        }
        out.on_this_day = std::move(on_this_day);
    }

    out.generated_at = now;
    out.stats = stats;
    out.years_truncated = truncated;
    return out;
}

Result<std::vector<HomePlace>> build_home_places(Connection& conn,
                                                 std::span<const std::string> offline_prefixes) {
    struct PlaceRow {
        std::string place;
        int64_t count;
        double lat;
        double lon;
    };
    std::vector<PlaceRow> places;
    {
        auto st = conn.prepare(fmt::format(
            "SELECT {0} AS place, COUNT(*), AVG(gps_lat), AVG(gps_lon) FROM assets "
            "WHERE status <> 'missing' AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL "
            "AND {0} <> '' GROUP BY place ORDER BY COUNT(*) DESC, place LIMIT {1}",
            kPlace, kHomePlaceCount));
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has || !*has) break;
            RowReader r(*st);
            PlaceRow row{r.text(0), r.i64(1), r.opt_real(2).value_or(0.0),
                         r.opt_real(3).value_or(0.0)};
            if (r.ok()) places.push_back(std::move(row));
        }
    }
    // The case-blind comparison lets the place index narrow the rows; the exact
    // one keeps the place's own spelling.
    auto st = conn.prepare(fmt::format(
        "SELECT id FROM assets WHERE status <> 'missing' AND {0} COLLATE NOCASE = ?1 "
        "AND {0} = ?1 "
        "ORDER BY (captured_at_local IS NULL) ASC, captured_at_local DESC, id DESC LIMIT ?2",
        kPlace));
    if (!st) return fail(st.error());
    std::vector<HomePlace> out;
    for (const auto& place : places) {
        if (auto rs = st->reset(); !rs) return fail(rs.error());
        if (auto b = st->bind_all(place.place, kPlaceCandidates); !b) return fail(b.error());
        std::vector<int64_t> ids;
        for (;;) {
            auto has = st->step();
            if (!has || !*has) break;
            RowReader r(*st);
            int64_t id = r.i64(0);
            if (r.ok()) ids.push_back(id);
        }
        auto rows = load_summary_rows_in_order(conn, ids, offline_prefixes);
        if (!rows) return fail(rows.error());
        auto covers = first_online_rows(std::move(*rows), kPlaceCovers);
        out.push_back({place.place, place.count, place.lat, place.lon, std::move(covers)});
    }
    return out;
}

}  // namespace tavrin::index
