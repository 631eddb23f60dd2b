/*
 * Reads totals, gallery pages, and day and place groups from the `assets` table. The totals, the
 * days and the places can each be had in two ways: a quick one, from the `library_counts` rows or
 * a named index, and a plain pass over the table in a function whose name ends in `_by_scan`. Both
 * ways fill the same types in the same order, so that their results can be compared with ==. A
 * failed prepare, bind or step ends the call with its error, and the rows read so far are dropped.
 * Between calls nothing is kept here but SQL texts that are built once.
 */
#include "index/library_queries.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <algorithm>

#include "index/browse.hpp"

namespace tavrin::index {

using namespace domain;

// The text holds no parameters, so it can be pasted into a larger statement without shifting its
// bindings. It is a bare AND of two terms: put parentheses around it before negating it or joining
// it with OR. A row without a capture time does not pass, because NULL >= 0 is not true.
const std::string& trusted_date_condition() {
    static const std::string condition = fmt::format("captured_at_local >= 0 AND {} IN ({})",
                                                     "COALESCE(date_source_custom, date_source)",
                                                     "'exif_original', 'user_override'");
    return condition;
}

// Two statements fill the result: one row of fifteen sums over the table, then one row per trusted
// source. The second leaves missing rows out while `trusted_date` in the first keeps them, so the
// sources may add up to less than `trusted_date`.
Result<LibraryStats> query_library_stats_by_scan(Connection& conn) {
    LibraryStats s;
    {
        // A comparison is 1 or 0 in SQLite, so SUM over it counts the rows where it holds; a NULL
        // comparison is skipped. Over an empty table SUM itself gives NULL, which COALESCE turns
        // into 0. The first placeholder takes the Trash condition, the second the trusted date.
        const std::string sql = fmt::format(
            "SELECT COUNT(*), "
            "COALESCE(SUM(status = 'ok'), 0), "
            "COALESCE(SUM(status = 'error'), 0), "
            "COALESCE(SUM(status = 'missing' AND NOT {}), 0), "
            "COALESCE(SUM(kind = 'image'), 0), "
            "COALESCE(SUM(kind = 'video'), 0), "
            "COALESCE(SUM(kind = 'live_pair'), 0), "
            "COALESCE(SUM(CASE WHEN kind = 'video' THEN size ELSE 0 END), 0), "
            "COALESCE(SUM(kind = 'video' AND video_playable = 0), 0), "
            "COALESCE(SUM(gps_lat IS NOT NULL AND gps_lon IS NOT NULL), 0), "
            "COALESCE(SUM({}), 0), "
            "COALESCE(SUM(favorite = 1 AND status <> 'missing'), 0), "
            "COALESCE(SUM(kind = 'video' AND status <> 'missing'), 0), "
            "COALESCE(SUM(CASE WHEN kind = 'video' AND status <> 'missing' THEN size ELSE 0 END), 0), "
            "COALESCE(SUM(kind = 'video' AND video_playable = 0 AND status <> 'missing'), 0) "
            "FROM assets",
            IN_TRASH_SQL, trusted_date_condition());
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        // An aggregate without GROUP BY yields one row even over an empty table, so the lack of a
        // row is an error here and not an empty library.
        if (!*has) return fail(AppError::database(SQLITE_DONE, "Query returned no rows"));
        // The slots stand in the order of the SELECT's columns. A column added, dropped or moved
        // there needs the same change here and in the loop's bound of 15, or counts land in the
        // wrong fields.
        int64_t* slots[] = {&s.total,
                            &s.ok,
                            &s.error,
                            &s.missing,
                            &s.images,
                            &s.videos,
                            &s.live_pairs,
                            &s.video_bytes,
                            &s.unplayable_videos,
                            &s.with_gps,
                            &s.trusted_date,
                            &s.favorites,
                            &s.listed_videos.count,
                            &s.listed_videos.bytes,
                            &s.listed_videos.unplayable};
        for (int i = 0; i < 15; ++i) *slots[i] = st->int64(i);
    }
    {
        // Ordered by the source's text, as the counters' rows are in `query_library_stats`: the
        // vectors are compared element by element, so another order would make equal statistics
        // differ.
        const std::string sql = fmt::format(
            "SELECT COALESCE(date_source_custom, date_source) AS source, COUNT(*) FROM assets "
            "WHERE status <> 'missing' AND {} GROUP BY source ORDER BY source",
            trusted_date_condition());
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            // The types are asked for before the values are read, because reading a column in
            // another type may convert it and make its reported type meaningless.
            if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT ||
                sqlite3_column_type(st->raw(), 1) != SQLITE_INTEGER)
                return fail(AppError::database(SQLITE_MISMATCH, "Invalid column type"));
            s.by_date_source.emplace_back(parse_date_source(st->text(0)), st->int64(1));
        }
    }
    return s;
}

// Each row of `library_counts` stands for n assets that share status, kind and flags, and is added
// to every field it qualifies for. A row of missing, favorite, located videos with source
// 'exif_original', n = 2 and bytes = 500 adds 2 to total, missing, videos, with_gps and
// trusted_date and 500 to video_bytes, but nothing to favorites, listed_videos or by_date_source.
Result<LibraryStats> query_library_stats(Connection& conn) {
    // The order by trusted_source is needed by the loop: it brings the rows of one source
    // together, so that they can be summed into the last entry.
    auto st = conn.prepare_cached(
        "SELECT status, kind, favorite, unplayable, located, trusted_source, n, bytes "
        "FROM library_counts WHERE n <> 0 ORDER BY trusted_source");
    if (!st) return fail(st.error());
    LibraryStats s;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT ||
            sqlite3_column_type(st->raw(), 1) != SQLITE_TEXT ||
            sqlite3_column_type(st->raw(), 5) != SQLITE_TEXT)
            return fail(AppError::database(SQLITE_MISMATCH, "Invalid column type"));
        const std::string status = st->text(0), kind = st->text(1), source = st->text(5);
        const bool favorite = st->int64(2) != 0, unplayable = st->int64(3) != 0,
                   located = st->int64(4) != 0;
        const int64_t n = st->int64(6), bytes = st->int64(7);
        s.total += n;
        if (status == "ok") s.ok += n;
        if (status == "error") s.error += n;
        if (status == "missing") s.missing += n;
        if (kind == "image") s.images += n;
        if (kind == "live_pair") s.live_pairs += n;
        if (kind == "video") {
            s.videos += n;
            s.video_bytes += bytes;
            if (unplayable) s.unplayable_videos += n;
            // A file in the Trash keeps its row for the undo, but the Videos
            // list no longer shows it.
            if (status != "missing") {
                s.listed_videos.count += n;
                s.listed_videos.bytes += bytes;
                if (unplayable) s.listed_videos.unplayable += n;
            }
        }
        if (located) s.with_gps += n;
        // An empty source marks assets that have no trusted date. Missing rows still count here;
        // the per-source list further down leaves them out.
        if (!source.empty()) s.trusted_date += n;
        if (favorite && status != "missing") s.favorites += n;
        if (!source.empty() && status != "missing") {
            auto parsed = parse_date_source(source);
            // Comparing with the last entry is enough, as the rows come sorted by source. Rows of
            // 'exif_original' with n = 3 and n = 4, then 'user_override' with n = 1, give two
            // entries, 7 and 1.
            if (s.by_date_source.empty() || s.by_date_source.back().first != parsed)
                s.by_date_source.emplace_back(parsed, 0);
            s.by_date_source.back().second += n;
        }
    }
    // The query drops rows where n is 0 but lets negative ones through, so a source's sum can
    // still end at 0 or below. The test has to wait until all rows of a source are added.
    std::erase_if(s.by_date_source, [](const auto& e) { return e.second <= 0; });
    // The counters cannot tell a file gone from one in the Trash: the few rows
    // of the Trash, found by their status's index, leave the missing count.
    static const std::string in_trash =
        fmt::format("SELECT COUNT(*) FROM assets WHERE status = 'missing' AND {}", IN_TRASH_SQL);
    auto trashed = conn.query_int64(in_trash);
    if (!trashed) return fail(trashed.error());
    // With 5 rows counted missing and 2 of them in the Trash, 3 remain, which is what the scan
    // gets from its "missing AND NOT in Trash" sum. `total` and the other fields keep the Trash
    // rows.
    s.missing -= trashed->value_or(0);
    return s;
}

// Sums a handful of counter rows instead of counting assets, which makes it cheap enough for each
// first gallery page. Trash rows have the status 'missing' too and are left out.
Result<int64_t> count_present_assets(Connection& conn) {
    auto n = conn.query_int64(
        "SELECT COALESCE(SUM(n), 0) FROM library_counts WHERE status <> 'missing'");
    if (!n) return fail(n.error());
    return n->value_or(0);
}

namespace {

// `read_gallery_row` reads these columns by position, so the order here and the indexes there must
// change together.
constexpr const char* kGalleryColumns =
    "id, filename, path, captured_at_local, COALESCE(date_source_custom, date_source), kind, "
    "status, mtime";
// SQLite sorts NULL below every number, so descending order puts undated rows last. The id breaks
// ties between equal capture times; without it a page boundary inside such a tie could repeat or
// skip rows.
constexpr const char* kGalleryOrder = "ORDER BY captured_at_local DESC, id DESC";

// Checks the column types before reading a value; the capture time alone may be NULL. One row of
// the wrong shape makes the whole page fail instead of showing up with made-up values.
Result<GalleryRow> read_gallery_row(const Statement& st) {
    auto type = [&](int col) { return sqlite3_column_type(st.raw(), col); };
    const bool ok = type(0) == SQLITE_INTEGER && type(1) == SQLITE_TEXT && type(2) == SQLITE_TEXT &&
                    (type(3) == SQLITE_INTEGER || type(3) == SQLITE_NULL) &&
                    type(4) == SQLITE_TEXT && type(5) == SQLITE_TEXT && type(6) == SQLITE_TEXT &&
                    type(7) == SQLITE_INTEGER;
    if (!ok) return fail(AppError::database(SQLITE_MISMATCH, "Invalid column type"));
    GalleryRow r;
    r.id = st.int64(0);
    r.filename = st.text(1);
    r.path = st.text(2);
    r.captured_at_local = st.opt_int64(3);
    r.date_source = parse_date_source(st.text(4));
    r.kind = parse_asset_kind(st.text(5));
    r.status = parse_asset_status(st.text(6));
    r.mtime = st.int64(7);
    return r;
}

}  // namespace

// The cursor picks one of three statements: from the start, after a dated row, or after an undated
// one. As the cursor holds a row's sort key and not an offset, assets added or removed between two
// calls do not shift the rows that follow it.
Result<GalleryPage> gallery_page(Connection& conn, const std::optional<GalleryCursor>& cursor,
                                 int64_t page_size) {
    // The extra row tells whether another page exists: for a page size of 50, 51 rows are asked
    // for. If 51 come, the last is dropped and the 50th becomes the cursor; if exactly 50 come,
    // there is no next cursor.
    const int64_t fetch = page_size + 1;
    // Each branch below assigns `st`, so this error is just a placeholder.
    Result<Statement> st = fail(AppError::internal("unreachable"));
    if (!cursor) {
        st = conn.prepare_cached(
            fmt::format("SELECT {} FROM assets WHERE status <> 'missing' {} LIMIT ?1",
                        kGalleryColumns, kGalleryOrder));
        if (st) {
            if (auto b = st->bind_all(fetch); !b) return fail(b.error());
        }
    } else if (cursor->captured_at_local) {
        // What follows a dated row is an earlier time, the same time with a smaller id, or no time
        // at all. After the cursor (1000, 7) come (1000, 6), (999, 50) and (NULL, 90), but not
        // (1000, 8). NULL passes neither < nor =, so the undated rows need their own term or the
        // listing would end before them.
        st = conn.prepare_cached(fmt::format(
            "SELECT {} FROM assets WHERE status <> 'missing' AND (captured_at_local < ?1 OR "
            "(captured_at_local = ?1 AND id < ?2) OR captured_at_local IS NULL) {} LIMIT ?3",
            kGalleryColumns, kGalleryOrder));
        if (st) {
            if (auto b = st->bind_all(*cursor->captured_at_local, cursor->id, fetch); !b)
                return fail(b.error());
        }
    } else {
        // The dated rows all come before the undated ones, so after an undated row just the
        // undated ones with a smaller id remain.
        st = conn.prepare_cached(
            fmt::format("SELECT {} FROM assets WHERE status <> 'missing' AND captured_at_local IS "
                        "NULL AND id < ?1 {} LIMIT ?2",
                        kGalleryColumns, kGalleryOrder));
        if (st) {
            if (auto b = st->bind_all(cursor->id, fetch); !b) return fail(b.error());
        }
    }
    if (!st) return fail(st.error());

    GalleryPage page;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto row = read_gallery_row(*st);
        if (!row) return fail(row.error());
        page.rows.push_back(std::move(*row));
    }
    // The page size must be at least 1, since the cursor is taken from the last row left after the
    // cut.
    if (static_cast<int64_t>(page.rows.size()) > page_size) {
        page.rows.resize(static_cast<std::size_t>(page_size));
        const auto& last = page.rows.back();
        page.next_cursor = GalleryCursor{last.captured_at_local, last.id};
    }
    if (!cursor) {
        auto total = count_present_assets(conn);
        if (!total) return fail(total.error());
        page.total = *total;
    }
    return page;
}

namespace {

// Takes a statement that gives count, bytes and smallest id in that order, without GROUP BY. Such
// a statement returns a row even when nothing matches, with a count of 0 and a NULL id; that
// becomes an empty optional, so that "no undated assets" is not mistaken for a group with id 0.
Result<std::optional<AssetGroup>> read_undated_group(Connection& conn, std::string_view sql) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    std::optional<AssetGroup> out;
    if (*row && st->int64(0) > 0) {
        AssetGroup g;
        g.count = st->int64(0);
        g.bytes = st->int64(1);
        g.min_id = st->int64(2);
        out = g;
    }
    return out;
}

}  // namespace

Result<DayGroups> day_groups(Connection& conn, int64_t limit) {
    DayGroups out;
    {
        // Newest first through the index; a day is a run of equal quotients, so the
        // walk ends at the first row of the day after the last one wanted.
        auto st = conn.prepare_cached(
            "SELECT captured_at_local, size, id FROM assets INDEXED BY idx_assets_day_groups "
            "WHERE status <> 'missing' AND captured_at_local >= 0 "
            "ORDER BY captured_at_local DESC");
        if (!st) return fail(st.error());
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            // 172799 / 86400 is day 1 and 172800 / 86400 is day 2. The query keeps negative times
            // out, for which this division would round towards zero and put the last day before
            // 1970 into day 0.
            const int64_t day = st->int64(0) / 86400;
            if (out.days.empty() || out.days.back().day != day) {
                // The limit is tested where a new day begins, so the last day wanted is still
                // counted whole. With a limit of 2 and days 19000, 18999 and 18998, the walk stops
                // at the first row of 18998.
                if (static_cast<int64_t>(out.days.size()) >= limit) break;
                AssetGroup g;
                g.day = day;
                // The smallest id starts from a real row; the default of 0 would win every
                // std::min below.
                g.min_id = st->int64(2);
                out.days.push_back(std::move(g));
            }
            AssetGroup& g = out.days.back();
            ++g.count;
            g.bytes += st->int64(1);
            g.min_id = std::min(g.min_id, st->int64(2));
        }
        (void)st->reset();
    }
    // Undated: no capture time, or one before 1970; two ranges of the same index.
    auto none = read_undated_group(
        conn,
        "SELECT COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets INDEXED BY "
        "idx_assets_day_groups WHERE status <> 'missing' AND captured_at_local IS NULL");
    if (!none) return fail(none.error());
    auto before = read_undated_group(
        conn,
        "SELECT COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets INDEXED BY "
        "idx_assets_day_groups WHERE status <> 'missing' AND captured_at_local < 0");
    if (!before) return fail(before.error());
    // Three assets without a time and smallest id 9, and two from before 1970 with smallest id 4,
    // become one group of five with id 4.
    if (*none && *before) {
        (*none)->count += (*before)->count;
        (*none)->bytes += (*before)->bytes;
        (*none)->min_id = std::min((*none)->min_id, (*before)->min_id);
    }
    // If just one range has rows, that one is taken; if neither has, the result stays empty.
    out.undated = *none ? *none : *before;
    return out;
}

// NOT INDEXED keeps SQLite off the indexes, so a wrong index cannot affect both ways alike. LIMIT
// applies after the grouping and thus counts days, not rows.
Result<DayGroups> day_groups_by_scan(Connection& conn, int64_t limit) {
    DayGroups out;
    auto st = conn.prepare(
        "SELECT (captured_at_local / 86400) AS day, COUNT(*), COALESCE(SUM(size), 0), MIN(id) "
        "FROM assets NOT INDEXED WHERE status <> 'missing' AND captured_at_local >= 0 "
        "GROUP BY day ORDER BY day DESC LIMIT ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, limit); !b) return fail(b.error());
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // The values follow the member order of AssetGroup: day, place, count, bytes, min_id.
        // Three neighbours share a type, so swapping members there would compile and mix up the
        // numbers.
        out.days.push_back(AssetGroup{st->int64(0), {}, st->int64(1), st->int64(2), st->int64(3)});
    }
    auto undated = read_undated_group(
        conn,
        "SELECT COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets NOT INDEXED "
        "WHERE status <> 'missing' AND (captured_at_local IS NULL OR captured_at_local < 0)");
    if (!undated) return fail(undated.error());
    out.undated = *undated;
    return out;
}

namespace {

// An override wins over the city, and an empty string counts as absent: override '' with city
// 'Oslo' groups under 'Oslo', and with both empty or NULL the asset goes under ''. The placeholder
// takes the index clause, so both callers run the same grouping.
constexpr const char* kPlaceGroupsSql =
    "SELECT COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') AS place, "
    "COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets {} WHERE status <> 'missing' "
    "GROUP BY place ORDER BY COUNT(*) DESC, place LIMIT ?1";

Result<std::vector<AssetGroup>> read_place_groups(Connection& conn, const std::string& sql,
                                                  int64_t limit) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, limit); !b) return fail(b.error());
    std::vector<AssetGroup> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        out.push_back(AssetGroup{0, st->text(0), st->int64(1), st->int64(2), st->int64(3)});
    }
    return out;
}

}  // namespace

// The present assets come grouped from the index. If there is an offline clause, a second query
// groups the missing assets it keeps, and these are merged in by place, sorted again and cut to
// the limit.
Result<std::vector<AssetGroup>> place_groups(Connection& conn, int64_t limit,
                                             std::span<const std::string> offline_prefixes) {
    // INDEXED BY makes the prepare fail if the index is gone or cannot serve the query, instead of
    // quietly falling back to a scan.
    static const std::string sql =
        fmt::format(fmt::runtime(kPlaceGroupsSql), "INDEXED BY idx_assets_place_groups");
    auto groups = read_place_groups(conn, sql, limit);
    auto offline = offline_missing_clause(offline_prefixes);
    if (!groups || !offline) return groups;
    // The missing assets the lists keep (under an offline root) join their places.
    auto st = conn.prepare(fmt::format(
        "SELECT COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') AS place, "
        "COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets WHERE {} GROUP BY place",
        offline->sql));
    if (!st) return fail(st.error());
    if (auto b = bind_sql_values(*st, offline->params); !b) return fail(b.error());
    // A reference into `groups`, so the merge below changes the very value that is returned.
    std::vector<AssetGroup>& out = *groups;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        AssetGroup more{0, st->text(0), st->int64(1), st->int64(2), st->int64(3)};
        auto same = std::find_if(out.begin(), out.end(),
                                 [&](const AssetGroup& g) { return g.place == more.place; });
        if (same == out.end()) {
            out.push_back(std::move(more));
            continue;
        }
        same->count += more.count;
        same->bytes += more.bytes;
        same->min_id = std::min(same->min_id, more.min_id);
    }
    // The merge changes counts and appends places, so the order has to be made anew, by the same
    // rule as the SQL: larger count first, then place.
    std::stable_sort(out.begin(), out.end(), [](const AssetGroup& a, const AssetGroup& b) {
        return a.count != b.count ? a.count > b.count : a.place < b.place;
    });
    if (static_cast<int64_t>(out.size()) > limit) out.resize(static_cast<std::size_t>(limit));
    return groups;
}

// Takes no offline prefixes, so it matches `place_groups` called without them.
Result<std::vector<AssetGroup>> place_groups_by_scan(Connection& conn, int64_t limit) {
    static const std::string sql = fmt::format(fmt::runtime(kPlaceGroupsSql), "NOT INDEXED");
    return read_place_groups(conn, sql, limit);
}

}  // namespace tavrin::index
