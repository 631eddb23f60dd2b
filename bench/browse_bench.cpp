// Browse pages and id lists over a generated library of a million assets, beside
// the same keyset statement run straight through SQLite in the same run.
//
//   browse_bench [--assets=1000000] [--db=PATH] [--runs=15]
//
// The database is generated once (rows written directly, with sort names and
// materialised sort keys) and reused by later runs with the same --db.
// For each sort: the first page with its total; a deep next page (cursor taken
// at 90% of the order) through browse_page; the same next-page statement run
// directly (prepare, bind, step). Then the id list of one month.
// The direct statement is the one-statement keyset form (condition, keyset, order,
// limit); for the capture sort with usable keys the page itself reads the dated
// rows and the undated tail apart, so that row compares the two ways. The page
// with its JSON text (what assets_browse answers) is timed too, beside the same
// page written through a Json tree.

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/asset_json.hpp"
#include "domain/datetime.hpp"
#include "index/browse.hpp"
#include "index/browse_order.hpp"
#include "index/browse_page.hpp"
#include "index/migrations.hpp"
#include "index/sort_keys.hpp"
#include "lib/time.hpp"

#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::index;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using domain::BrowseGroup;
using domain::BrowseSort;
using domain::SortDirection;
using tavrin::bench::die;
using tavrin::bench::must;

namespace {

// Rows with realistic spreads and plenty of ties: 20 years of capture times (2%
// undated), 500 places, 40 cameras, names that repeat every 10000 assets.
void generate(Connection& conn, int64_t n) {
    must(conn.execute_batch("BEGIN"), "begin");
    auto st = must(conn.prepare(R"sql(
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)
INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, date_source, kind,
                    status, place_city, camera_model, width, height, duration_ms,
                    video_playable, favorite, cull_state, sort_name, created_at, updated_at)
SELECT i,
       '/lib/' || (2005 + i % 20) || '/' || printf('%02d', i / 7 % 12 + 1) || '/' || i || '_' || fn,
       fn, (i * 7919) % 5000000, 1500000000 + (i * 104729) % 300000000,
       CASE WHEN i % 50 = 0 THEN NULL ELSE 1104537600 + (i * 2654435761) % 630720000 END,
       CASE i % 10 WHEN 0 THEN 'file_modified' WHEN 1 THEN 'exif_digitized' ELSE 'exif_original' END,
       CASE WHEN i % 20 = 0 THEN 'video' WHEN i % 37 = 0 THEN 'live_pair' ELSE 'image' END,
       CASE WHEN i % 200 = 0 THEN 'missing' WHEN i % 333 = 0 THEN 'error' ELSE 'ok' END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 'City ' || (i % 500) END,
       CASE WHEN i % 5 = 0 THEN NULL ELSE 'Model ' || (i % 40) END,
       4000, 3000,
       CASE WHEN i % 20 = 0 THEN (i * 31) % 600000 END,
       i % 20 = 0, i % 17 = 0, i % 4, natural_key(fn), 0, 0
FROM (SELECT i, 'IMG_' || printf('%04d', i % 10000) ||
                CASE i % 3 WHEN 0 THEN '.JPG' WHEN 1 THEN '.HEIC' ELSE '.PNG' END AS fn
      FROM seq)
)sql"), "prepare generator");
    must(st.bind(1, n), "bind");
    must(st.run(), "generate");
    must(conn.execute_batch("COMMIT"), "commit");
}

// The statement browse_page runs for a next page, and its values.
struct Statement_ {
    std::string sql;
    std::vector<SqlValue> params;
};
Statement_ next_page_statement(const BrowseRequest& r, std::optional<int32_t> offset, bool usable,
                               int64_t page_size) {
    auto w = browse_where_clause(r.scope, r.search, {}, r.filters);
    if (!w) die("where");
    bool desc = r.direction == SortDirection::Desc;
    auto keyset = cursor_condition(r.sort, desc, *r.cursor, w->params, offset, usable);
    if (!keyset) die("keyset");
    std::string sql = "SELECT " + std::string(SUMMARY_COLUMNS) + " FROM assets WHERE " + w->sql +
                      " AND " + *keyset + " " +
                      sort_order_terms(r.group, r.sort, desc, offset, usable) + " LIMIT ?";
    w->params.emplace_back(page_size + 1);
    return {sql, w->params};
}

// Prepare, bind, step every row reading each column: no wrapper in between.
void run_direct(sqlite3* db, const Statement_& s) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, s.sql.c_str(), -1, &st, nullptr) != SQLITE_OK) die(sqlite3_errmsg(db));
    int i = 0;
    for (const auto& v : s.params) {
        ++i;
        if (auto p = std::get_if<int64_t>(&v)) sqlite3_bind_int64(st, i, *p);
        else if (auto t = std::get_if<std::string>(&v))
            sqlite3_bind_text64(st, i, t->data(), t->size(), SQLITE_STATIC, SQLITE_UTF8);
        else if (auto d = std::get_if<double>(&v)) sqlite3_bind_double(st, i, *d);
    }
    int cols = sqlite3_column_count(st);
    while (sqlite3_step(st) == SQLITE_ROW)
        for (int c = 0; c < cols; ++c) (void)sqlite3_column_value(st, c);
    sqlite3_finalize(st);
}

}  // namespace

int main(int argc, char** argv) {
    int64_t n = 1'000'000;
    int runs = 15;
    fs::path db_path;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--assets=", 0) == 0) n = std::stoll(a.substr(9));
        else if (a.rfind("--db=", 0) == 0) db_path = a.substr(5);
        else if (a.rfind("--runs=", 0) == 0) runs = std::stoi(a.substr(7));
        else die("unknown argument " + a);
    }
    if (db_path.empty())
        db_path = fs::temp_directory_path() / ("tavrin_browse_bench_" + std::to_string(n) + ".sqlite");
    bool fresh = !fs::exists(db_path);
    Connection conn = must(open_library_db(db_path), "open");
    std::optional<int32_t> offset;
    if (auto now = domain::local_time_of(now_unix_secs())) offset = now->offset_min;
    if (fresh) {
        auto a = Clock::now();
        generate(conn, n);
        std::printf("generated %lld assets in %.1f s\n", static_cast<long long>(n),
                    std::chrono::duration<double>(Clock::now() - a).count());
    }
    must(refresh_sort_keys(conn, offset), "refresh sort keys");
    bool usable = sort_key_usable(conn, offset);
    std::printf("database %s, sort keys %s\n", db_path.c_str(), usable ? "usable" : "computed");

    const BrowseSort sorts[] = {BrowseSort::Captured, BrowseSort::Name,  BrowseSort::Place,
                                BrowseSort::Camera,   BrowseSort::Mtime, BrowseSort::Size,
                                BrowseSort::Duration};
    std::printf("%-9s %-5s %14s %14s %14s %8s %14s %10s %8s %10s\n", "sort", "dir",
                "first+total ms", "next page ms", "direct ms", "ratio", "page+JSON ms", "JSON KB",
                "ratio", "via tree");
    for (auto sort : sorts) {
        for (auto dir : {SortDirection::Asc, SortDirection::Desc}) {
            BrowseRequest r;
            r.sort = sort;
            r.direction = dir;
            double first = bench::median_ms(
                runs, [&] { must(browse_page(conn, r, {}, offset), "first"); });
            // The cursor at 90% of the order, as a page ending there would give it.
            auto w = must(browse_where_clause(r.scope, r.search, {}, r.filters), "where");
            auto order = sort_order_terms(r.group, r.sort, dir == SortDirection::Desc, offset, usable);
            auto st = must(conn.prepare("SELECT id FROM assets WHERE " + w.sql + " " + order +
                                            " LIMIT 1 OFFSET ?"),
                           "deep row");
            must(st.bind(1, static_cast<int64_t>(n * 9 / 10)), "bind");
            if (!*st.step()) die("no deep row");
            int64_t deep_id = st.int64(0);
            auto rows = must(load_summary_rows(conn, std::vector<int64_t>{deep_id}, {}), "row");
            r.cursor = next_browse_cursor(r.group, r.sort, &rows.front(), offset, usable);
            double next = bench::median_ms(
                runs, [&] { must(browse_page(conn, r, {}, offset), "next"); });
            auto direct_stmt = next_page_statement(r, offset, usable, kBrowsePageDefault);
            double direct = bench::median_ms(runs, [&] { run_direct(conn.raw(), direct_stmt); });
            // What the command answers: the page written as the JSON text the bridge
            // sends, straight (as the command does) and through a Json tree.
            std::size_t json_bytes = 0;
            double json = bench::median_ms(runs, [&] {
                auto page = must(browse_page(conn, r, {}, offset), "next");
                json_bytes = commands::browse_page_text(page).size();
            });
            double tree = bench::median_ms(runs, [&] {
                auto page = must(browse_page(conn, r, {}, offset), "next");
                (void)commands::browse_page_json(page).dump().size();
            });
            std::printf("%-9s %-5s %14.2f %14.2f %14.2f %8.2f %14.2f %10.1f %8.2f %10.2f\n",
                        std::string(domain::to_str(sort)).c_str(),
                        std::string(domain::to_str(dir)).c_str(), first, next, direct,
                        next / direct, json, json_bytes / 1024.0, json / direct, tree);
        }
    }

    // The ids of one month (the selection of a month header).
    BrowseRequest month;
    month.scope.kind = BrowseScopeKind::DateRange;
    month.scope.start = 1'590'969'600;  // 2020-06-01
    month.scope.end = 1'593'561'600;    // 2020-07-01
    month.sort = BrowseSort::Captured;
    month.direction = SortDirection::Desc;
    std::size_t count = 0;
    double ids = bench::median_ms(runs, [&] {
        count = must(browse_ids(conn, month, std::nullopt, {}, offset), "ids").size();
    });
    std::printf("assets_ids of a month: %zu ids in %.2f ms\n", count, ids);
    return 0;
}
