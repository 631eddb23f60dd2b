// The home page's summary and top places over a generated library of a million
// assets, each timed as the median of several runs on a warm cache.
//
//   home_bench [--assets=1000000] [--db=PATH] [--runs=7] [--dump=PATH [--now=SECS]]
//
// The database is generated once (rows written directly: twenty years of
// capture times, 500 places, a third of the rows located) and reused by later
// runs with the same --db. --dump writes the summary's JSON text and the places'
// to PATH, taken at --now (Unix seconds; default now), so that two builds can be
// compared answer for answer.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "commands/home.hpp"
#include "index/home.hpp"
#include "index/migrations.hpp"
#include "lib/time.hpp"

#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::index;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

void generate(Connection& conn, int64_t n) {
    must(conn.execute_batch("BEGIN"), "begin");
    auto st = must(conn.prepare(R"sql(
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)
INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, date_source, kind,
                    status, place_city, gps_lat, gps_lon, width, height, sort_name,
                    created_at, updated_at)
SELECT i, '/lib/' || (2005 + i % 20) || '/' || i || '.jpg', i || '.jpg', (i * 7919) % 5000000,
       1500000000 + (i * 104729) % 300000000,
       CASE WHEN i % 50 = 0 THEN NULL ELSE 1104537600 + (i * 2654435761) % 630720000 END,
       CASE i % 10 WHEN 0 THEN 'file_modified' WHEN 1 THEN 'exif_digitized' ELSE 'exif_original' END,
       CASE WHEN i % 20 = 0 THEN 'video' ELSE 'image' END,
       CASE WHEN i % 200 = 0 THEN 'missing' ELSE 'ok' END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 'City ' || (i % 500) END,
       CASE WHEN i % 3 = 0 THEN 40 + (i % 500) / 100.0 END,
       CASE WHEN i % 3 = 0 THEN 2 + (i % 500) / 100.0 END,
       4000, 3000, i || '.jpg', 0, 0
FROM seq)sql"),
                   "prepare");
    must(st.bind(1, n), "bind");
    must(st.run(), "insert");
    must(conn.execute_batch("COMMIT; ANALYZE"), "commit");
}

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    int runs = 7;
    std::string db_path, dump;
    int64_t now = now_unix_secs();
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--assets=")) assets = std::stoll(a.substr(9));
        else if (a.starts_with("--db=")) db_path = a.substr(5);
        else if (a.starts_with("--runs=")) runs = std::max(1, std::stoi(a.substr(7)));
        else if (a.starts_with("--dump=")) dump = a.substr(7);
        else if (a.starts_with("--now=")) now = std::stoll(a.substr(6));
        else die("unknown argument " + a);
    }
    if (db_path.empty())
        db_path = (fs::temp_directory_path() / ("tavrin_home_bench_" + std::to_string(assets) +
                                                ".sqlite"))
                      .string();
    const bool fresh = !fs::exists(db_path);
    Connection conn = must(open_library_db(db_path), "open");
    if (fresh) generate(conn, assets);
    const std::vector<std::string> no_prefixes;
    if (!dump.empty()) {
        auto home = must(build_home_summary(conn, no_prefixes, now), "summary");
        auto places = must(build_home_places(conn, no_prefixes), "places");
        std::ofstream out(dump, std::ios::binary);
        out << commands::home_summary_json(home).dump(1) << '\n'
            << commands::home_places_json(places).dump(1) << '\n';
        if (!out) die("cannot write " + dump);
        return 0;
    }
    // Warm the page cache once.
    must(build_home_summary(conn, no_prefixes, now_unix_secs()), "summary");
    std::vector<double> each;
    double summary = median_ms(runs, [&] {
        const auto t0 = Clock::now();
        must(build_home_summary(conn, no_prefixes, now_unix_secs()), "summary");
        each.push_back(since(t0) * 1000);
    });
    double places = median_ms(runs, [&] { must(build_home_places(conn, no_prefixes), "places"); });
    std::printf("assets=%lld home_summary_ms=%.1f (%.1f-%.1f) home_places_ms=%.1f\n",
                static_cast<long long>(assets), summary, *std::ranges::min_element(each),
                *std::ranges::max_element(each), places);
    return 0;
}
