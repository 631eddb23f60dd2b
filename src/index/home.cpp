#include "index/home.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <limits>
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

// Whether the index of trusted capture times is there now: a removal of most of
// the library or a large fill sets it aside for a while.
Result<bool> trusted_time_index_present(Connection& conn) {
    auto v = conn.query_int64(
        "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND "
        "name = 'idx_assets_trusted_captured'");
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

// A trusted present asset as the month covers and "on this day" order them.
struct TrustedRow {
    double at = 0;  // the local capture time, compared as SQLite compares numbers
    int64_t id = 0;
    std::string place;
};

// The order of "captured_at_local DESC, id DESC".
bool home_row_later(const TrustedRow& a, const TrustedRow& b) {
    return a.at != b.at ? a.at > b.at : a.id > b.id;
}

// What the queries of the month covers and "on this day" answer, from one read
// of the trusted rows in [lo, hi): the latest row of each range in `months`, and
// every row of each range in `days`. Without the index of trusted times each of
// those queries reads the whole table; this reads it once.
struct HomeRangeRead {
    std::map<std::pair<int32_t, int32_t>, TrustedRow> month_latest;
    std::map<int32_t, std::vector<TrustedRow>> day_rows;
};

struct HomeRange {
    int64_t start = 0, end = 0;
    std::pair<int32_t, int32_t> key;  // (year, month) or (year, 0) for a day
};

Result<HomeRangeRead> read_home_ranges(Connection& conn, std::vector<HomeRange> months,
                                       std::vector<HomeRange> days) {
    HomeRangeRead out;
    if (months.empty()) return out;
    auto by_start = [](const HomeRange& a, const HomeRange& b) { return a.start < b.start; };
    std::sort(months.begin(), months.end(), by_start);
    std::sort(days.begin(), days.end(), by_start);
    int64_t lo = months.front().start, hi = months.front().end;
    for (const auto& r : months) lo = std::min(lo, r.start), hi = std::max(hi, r.end);
    for (const auto& r : days) lo = std::min(lo, r.start), hi = std::max(hi, r.end);
    // The range holding `at` among ranges sorted by start that do not overlap.
    auto find = [](const std::vector<HomeRange>& ranges, double at) -> const HomeRange* {
        auto it = std::upper_bound(ranges.begin(), ranges.end(), at,
                                   [](double v, const HomeRange& r) { return v < r.start; });
        if (it == ranges.begin()) return nullptr;
        --it;
        return at < static_cast<double>(it->end) ? &*it : nullptr;
    };
    auto st = conn.prepare(fmt::format(
        "SELECT id, captured_at_local, {} FROM assets WHERE captured_at_local >= ?1 AND "
        "captured_at_local < ?2 AND status <> 'missing' AND {}",
        kPlace, kTrusted));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(lo, hi); !b) return fail(b.error());
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        TrustedRow row{st->real(1), st->int64(0), {}};
        if (const HomeRange* m = find(months, row.at)) {
            auto [it, fresh] = out.month_latest.try_emplace(m->key, row);
            if (!fresh && home_row_later(row, it->second)) it->second = row;
        }
        if (const HomeRange* d = find(days, row.at)) {
            row.place = st->text(2);
            out.day_rows[d->key.first].push_back(std::move(row));
        }
    }
    return out;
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

    // 2.-3. Statistics, from the counters the writers keep per class of asset (a
    // few dozen rows whatever the size of the library); the earliest and latest
    // trusted dates from the ends of their index.
    HomeStats stats;
    {
        auto st = conn.prepare_cached(
            "SELECT status = 'missing', kind, located, source_trusted, named, n, bytes "
            "FROM library_counts WHERE n <> 0");
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            RowReader r(*st);
            const bool missing = r.flag(0);
            const std::string kind = r.text(1);
            const bool located = r.flag(2), trusted = r.flag(3), named = r.flag(4);
            const int64_t n = r.i64(5), bytes = r.i64(6);
            if (!r.ok()) return fail(AppError::database(SQLITE_MISMATCH, "首页统计的值读不出来"));
            if (missing) {
                stats.missing += n;
                continue;
            }
            stats.total += n;
            stats.bytes += bytes;
            if (kind == "image") stats.images += n;
            if (kind == "video") stats.videos += n;
            if (kind == "live_pair") stats.live_pairs += n;
            if (located) stats.with_gps += n;
            if (trusted) stats.trusted_date += n;
            if (named) stats.named_place += n;
        }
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
        auto st = conn.prepare(
            fmt::format("SELECT COUNT(*) FROM assets WHERE status <> 'missing' AND ({})", where));
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < bounds.size(); ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), bounds[i]); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        offline = *has ? st->int64(0) : 0;
    }
    stats.offline = offline;

    // 5. Month counts, from the counts of trusted dates per day that the writers
    // keep, and each month's range for its cover: the newest trusted asset of the
    // month, which lies on the month's last day with any.
    const std::string trusted_where = fmt::format("status <> 'missing' AND {}", kTrusted);
    auto newest_in = conn.prepare(fmt::format(
        "SELECT id FROM assets {} WHERE captured_at_local >= ?1 AND captured_at_local < ?2 "
        "AND {} ORDER BY captured_at_local DESC, id DESC LIMIT 1",
        kByTrustedTime, trusted_where));
    if (!newest_in) return fail(newest_in.error());

    struct Month {
        int64_t start = 0, end = 0, count = 0;
    };
    std::map<int32_t, std::array<Month, 12>> tree;
    {
        auto days = conn.prepare_cached("SELECT day, n FROM trusted_days WHERE n > 0 ORDER BY day");
        if (!days) return fail(days.error());
        for (;;) {
            auto has = days->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            RowReader r(*days);
            const int64_t day = r.i64(0), n = r.i64(1);
            if (!r.ok()) return fail(AppError::database(SQLITE_MISMATCH, "按月计数的值读不出来"));
            // Days come in order: once past the last year a date can name, so are
            // the rest.
            if (day > std::numeric_limits<int64_t>::max() / kDay) break;
            auto civil = domain::civil_from_unix_secs(day * kDay);
            if (!civil) break;
            const int32_t y = civil->year();
            const int32_t m = civil->month();
            auto start = day_range(y, m, 1);
            if (!start) break;
            Month& month = tree.try_emplace(y).first->second[m - 1];
            month.start = start->first;
            month.end = start->first + days_in_month(y, m) * kDay;
            month.count += n;
        }
    }

    // 6. The newest 24 years.
    std::vector<int32_t> years;
    for (auto it = tree.rbegin(); it != tree.rend() && years.size() < kHomeMaxYears; ++it)
        years.push_back(it->first);
    const bool truncated = tree.size() > kHomeMaxYears;

    // Without the index of trusted times the covers and "on this day" come from
    // one read of the rows of the years shown.
    auto indexed = trusted_time_index_present(conn);
    if (!indexed) return fail(indexed.error());
    HomeRangeRead ranges;
    if (!*indexed) {
        std::vector<HomeRange> months, days;
        for (int32_t year : years) {
            for (int32_t month = 1; month <= 12; ++month) {
                const Month& m = tree.at(year)[month - 1];
                if (m.count != 0) months.push_back({m.start, m.end, {year, month}});
            }
            if (today)
                if (auto range = day_range(year, today->first, today->second))
                    days.push_back({range->first, range->second, {year, 0}});
        }
        auto read = read_home_ranges(conn, std::move(months), std::move(days));
        if (!read) return fail(read.error());
        ranges = std::move(*read);
    }

    // 7. Month covers.
    std::map<std::pair<int32_t, int32_t>, int64_t> cover_of;
    std::vector<int64_t> cover_ids;
    for (int32_t year : years) {
        for (int32_t month = 1; month <= 12; ++month) {
            const Month& m = tree.at(year)[month - 1];
            if (m.count == 0) continue;
            if (!*indexed) {
                auto latest = ranges.month_latest.find({year, month});
                if (latest == ranges.month_latest.end()) continue;
                cover_of[{year, month}] = latest->second.id;
                cover_ids.push_back(latest->second.id);
                continue;
            }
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
        auto count_st = conn.prepare_cached("SELECT n FROM trusted_days WHERE day = ?1");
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
            if (auto b = count_st->bind_all(range->first / kDay); !b) return fail(b.error());
            auto has = count_st->step();
            if (!has) return fail(has.error());
            const int64_t count = *has ? count_st->int64(0) : 0;
            if (count <= 0) continue;

            std::optional<std::string> place;
            Result<std::vector<int64_t>> ids;
            if (*indexed) {
                if (auto rs = place_st->reset(); !rs) return fail(rs.error());
                if (auto b = place_st->bind_all(range->first, range->second); !b)
                    return fail(b.error());
                auto place_has = place_st->step();
                if (!place_has) return fail(place_has.error());
                if (*place_has) {
                    RowReader r(*place_st);
                    auto text = r.text(0);
                    if (!r.ok())
                        return fail(AppError::database(SQLITE_MISMATCH, "地点的值读不出来"));
                    place = std::move(text);
                }
                if (auto rs = ids_st->reset(); !rs) return fail(rs.error());
                if (auto b =
                        ids_st->bind_all(range->first, range->second, kOnThisDayCandidates);
                    !b)
                    return fail(b.error());
                ids = collect_ids(*ids_st);
                if (!ids) return fail(ids.error());
            } else {
                // The place most rows of the day name (the first in byte order
                // among equals), and the latest rows.
                auto& day = ranges.day_rows[year];
                std::map<std::string, int64_t> named;
                for (const auto& row : day)
                    if (!row.place.empty()) ++named[row.place];
                int64_t most = 0;
                for (const auto& [name, n] : named)
                    if (n > most) most = n, place = name;
                std::sort(day.begin(), day.end(), home_row_later);
                ids = std::vector<int64_t>{};
                for (const auto& row : day) {
                    if (static_cast<int64_t>(ids->size()) == kOnThisDayCandidates) break;
                    ids->push_back(row.id);
                }
            }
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
