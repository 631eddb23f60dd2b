// The navigation reads over a generated library of a million assets: map
// clusters over the world and over one city, the children of a root's folder
// (root offline, so counted from the index), cull counts of the whole library,
// the time tree, the library issue counts and the camera list with covers.
// The map is read over the world, over the wide views of zoom 3 and 4 (about
// 120 x 60 and 60 x 30 degrees, at the page's cell sizes for those zooms) and
// over one city. Each figure is the median of several runs on a warm cache.
//
//   navigation_bench [--assets=1000000] [--db=PATH] [--runs=7] [--only=TEXT]
//                    [--all-located]
//
// --only times just the reads whose name holds TEXT; --all-located gives every
// row a position instead of one row in three (its own database by default).
//
// The database is generated once (rows written directly: twenty years of
// capture times, 500 places with a position for a third of the rows, 40
// cameras, cull marks and favourites) and reused by later runs with the same --db.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "commands/navigation.hpp"
#include "index/app_state.hpp"
#include "index/library_issues.hpp"
#include "index/migrations.hpp"

#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

constexpr const char* kRoot = "/nav-bench-library";

// Place p sits at (-40 + 37p mod 100, -150 + 71p mod 300); its photos scatter
// within a tenth of a degree of it.
void generate(index::Connection& conn, int64_t n, bool all_located) {
    must(conn.execute_batch("BEGIN"), "begin");
    auto st = must(conn.prepare(R"sql(
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)
INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, date_source, kind,
                    status, place_city, gps_lat, gps_lon, camera_model, width, height,
                    duration_ms, favorite, cull_state, sort_name, created_at, updated_at)
SELECT i, ?2 || '/' || (2005 + i % 20) || '/' || printf('%02d', i / 7 % 12 + 1) || '/' || i || '.jpg',
       i || '.jpg', (i * 7919) % 5000000, 1500000000 + (i * 104729) % 300000000,
       CASE WHEN i % 50 = 0 THEN NULL ELSE 1104537600 + (i * 2654435761) % 630720000 END,
       CASE i % 10 WHEN 0 THEN 'file_modified' WHEN 1 THEN 'exif_digitized' ELSE 'exif_original' END,
       CASE WHEN i % 20 = 0 THEN 'video' WHEN i % 37 = 0 THEN 'live_pair' ELSE 'image' END,
       CASE WHEN i % 200 = 0 THEN 'missing' WHEN i % 333 = 0 THEN 'error' ELSE 'ok' END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 'City ' || (i % 500) END,
       CASE WHEN ?3 OR i % 3 = 0 THEN -40 + (i % 500) * 37 % 100 + (i * 13 % 1000) / 10000.0 END,
       CASE WHEN ?3 OR i % 3 = 0 THEN -150 + (i % 500) * 71 % 300 + (i * 17 % 1000) / 10000.0 END,
       CASE WHEN i % 5 = 0 THEN NULL ELSE 'Model ' || (i % 40) END,
       4000, 3000, CASE WHEN i % 20 = 0 THEN (i * 31) % 600000 END,
       i % 17 = 0, i % 4, i || '.jpg', 0, 0
FROM seq)sql"),
                   "prepare");
    must(st.bind_all(n, std::string(kRoot), int64_t{all_located}), "bind");
    must(st.run(), "insert");
    must(conn.execute_batch(fmt::format(
             "INSERT INTO roots (path, enabled, added_at) VALUES ('{}', 1, 0); COMMIT; ANALYZE",
             kRoot)),
         "commit");
}

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    int runs = 7;
    std::string db_path, only;
    bool all_located = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--assets=")) assets = std::stoll(a.substr(9));
        else if (a.starts_with("--db=")) db_path = a.substr(5);
        else if (a.starts_with("--runs=")) runs = std::max(1, std::stoi(a.substr(7)));
        else if (a.starts_with("--only=")) only = a.substr(7);
        else if (a == "--all-located") all_located = true;
        else die("unknown argument " + a);
    }
    if (db_path.empty())
        db_path = (fs::temp_directory_path() /
                   ("tavrin_navigation_bench_" + std::to_string(assets) +
                    (all_located ? "_located" : "") + ".sqlite"))
                      .string();
    const bool fresh = !fs::exists(db_path);
    index::Connection conn = must(index::open_library_db(db_path), "open");
    if (fresh) {
        auto t0 = Clock::now();
        generate(conn, assets, all_located);
        std::printf("generated %lld assets in %.1f s\n", static_cast<long long>(assets),
                    std::chrono::duration<double>(Clock::now() - t0).count());
    }
    const int64_t root_id =
        must(conn.query_int64(fmt::format("SELECT id FROM roots WHERE path = '{}'", kRoot)),
             "root")
            .value_or(0);
    AppState state(std::move(conn), db_path, fs::temp_directory_path() / "tavrin_nav_thumbs");

    struct Row {
        const char* name;
        double ms;
        std::string detail;
    };
    std::vector<Row> rows;
    auto time = [&](const char* name, auto f) {
        if (std::string_view(name).find(only) == std::string_view::npos) return;
        std::string detail = f();  // the warm-up run tells what the answer was
        rows.push_back({name, median_ms(runs, f), std::move(detail)});
    };

    const index::BrowseRequest all;
    time("assets_map world", [&] {
        auto m = must(commands::map_clusters(state, all, std::nullopt,
                                             std::array<double, 4>{-90, -180, 90, 180}),
                      "map");
        return fmt::format("{} clusters of {} located", m.clusters.size(), m.located);
    });
    // The page's cell sizes for zoom 3 and 4 (45 / 2^zoom degrees).
    time("assets_map zoom 3", [&] {
        auto m =
            must(commands::map_clusters(state, all, 5.625, std::array<double, 4>{-20, -70, 40, 50}),
                 "map");
        return fmt::format("{} clusters of {} located", m.clusters.size(), m.located);
    });
    time("assets_map zoom 4", [&] {
        auto m =
            must(commands::map_clusters(state, all, 2.8125, std::array<double, 4>{10, -20, 40, 40}),
                 "map");
        return fmt::format("{} clusters of {} located", m.clusters.size(), m.located);
    });
    time("assets_map city", [&] {
        auto m = must(commands::map_clusters(state, all, std::nullopt,
                                             std::array<double, 4>{-40.2, -150.2, -39.8, -149.8}),
                      "map");
        return fmt::format("{} clusters of {} located", m.clusters.size(), m.located);
    });
    time("folders_children root", [&] {
        auto c = must(commands::folder_children(state, root_id, std::nullopt), "children");
        return fmt::format("{} folders", c.size());
    });
    time("folders_children year", [&] {
        auto c = must(commands::folder_children(state, root_id, std::string(kRoot) + "/2015"),
                      "children");
        return fmt::format("{} folders", c.size());
    });
    time("cull_stats library", [&] {
        auto c = must(commands::cull_counts(state, {}, std::nullopt, std::nullopt), "cull");
        return fmt::format("{} total, {} rejected", c.total, c.reject);
    });
    time("time_tree", [&] {
        auto t = must(commands::time_tree_counts(state), "time tree");
        return fmt::format("{} months", t.size());
    });
    time("library_issues", [&] {
        auto guard = must(lock_db(state), "lock");
        auto c = must(index::count_listed_library_issues(*guard), "issues");
        return fmt::format("{} total, {} undated", c.total, c.date_missing_or_untrusted);
    });
    time("assets_cameras", [&] {
        auto c = must(commands::camera_facets(state), "cameras");
        return fmt::format("{} cameras", c.size());
    });

    std::printf("%lld assets, median of %d runs\n", static_cast<long long>(assets), runs);
    for (const auto& r : rows) std::printf("%-24s %9.1f ms  (%s)\n", r.name, r.ms, r.detail.c_str());
    return 0;
}
