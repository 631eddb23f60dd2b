// Place names filled after an import: the refresh's batches (2000 rows each, as
// the background task runs them, without its pauses) over a library whose
// located photos lie near places of the city table and have no place yet, beside
// the look-ups of the same positions alone measured in the same run.
//
//   places_bench [--assets=1000000] [--db=PATH] [--batch=2000]
//
// A third of the assets are located. The database is generated for each run
// (the refresh changes it) and removed at the end unless --db names it.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "geocode/city_table_data.hpp"
#include "geocode/gazetteer.hpp"
#include "geocode/places.hpp"
#include "geocode/refresh.hpp"
#include "index/migrations.hpp"
#include "lib/time.hpp"

#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

std::string load_line() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Point {
    double lat, lon;
};

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    std::string db_arg;
    int64_t batch = geocode::kRefreshBatchRows;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--batch=")) batch = std::stoll(a.substr(8));
        else if (a.starts_with("--assets=")) assets = std::stoll(a.substr(9));
        else if (a.starts_with("--db=")) db_arg = a.substr(5);
        else die("unknown argument " + a);
    }
    fs::path db = db_arg.empty() ? fs::temp_directory_path() /
                                       ("tavrin_places_bench_" + std::to_string(getpid()) + ".sqlite")
                                 : fs::path(db_arg);
    fs::remove(db);
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");

    // Positions within 0.3 degree of random lines of the table.
    std::vector<Point> anchors;
    std::string_view table = geocode::embedded_city_table();
    for (std::size_t pos = 0; pos < table.size();) {
        std::size_t end = table.find('\n', pos);
        if (end == std::string_view::npos) end = table.size();
        std::string line(table.substr(pos, end - pos));
        anchors.push_back({std::strtod(line.c_str(), nullptr),
                           std::strtod(line.c_str() + line.find('\t') + 1, nullptr)});
        pos = end + 1;
    }
    std::mt19937_64 rng(5);
    std::uniform_int_distribution<std::size_t> pick(0, anchors.size() - 1);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);

    index::Connection conn = must(index::open_library_db(db), "open");
    auto t0 = Clock::now();
    std::vector<Point> located;
    must(conn.execute_batch("BEGIN"), "begin");
    {
        auto st = must(conn.prepare(
                           "INSERT INTO assets (id, path, filename, size, mtime, gps_lat, gps_lon, "
                           "sort_name, created_at, updated_at) VALUES (?1, ?2, ?3, 1000, 1, ?4, "
                           "?5, ?3, 0, 0)"),
                       "prepare");
        for (int64_t i = 1; i <= assets; ++i) {
            std::string name = "IMG_" + std::to_string(i) + ".jpg";
            std::string path =
                "/home/someone/Pictures/" + std::to_string(2005 + i % 20) + "/" + name;
            must(st.bind_all(i, path, name), "bind");
            if (i % 3 == 0) {
                const Point& a = anchors[pick(rng)];
                Point p{std::clamp(a.lat + jitter(rng), -90.0, 90.0),
                        std::clamp(a.lon + jitter(rng), -180.0, 180.0)};
                located.push_back(p);
                must(st.bind(4, p.lat), "bind");
                must(st.bind(5, p.lon), "bind");
            } else {
                must(st.bind(4, index::null), "bind");
                must(st.bind(5, index::null), "bind");
            }
            must(st.run(), "insert");
        }
    }
    must(conn.execute_batch("COMMIT; ANALYZE"), "commit");
    std::printf("generated %lld assets (%zu located) in %.1f s\n", static_cast<long long>(assets),
                located.size(), since(t0));
    std::printf("load average before: %s\n", load_line().c_str());

    // The peer: the same look-ups alone.
    t0 = Clock::now();
    std::size_t named = 0;
    for (const auto& p : located)
        if (geocode::nearest_place(p.lat, p.lon)) ++named;
    double lookups_s = since(t0);

    // The refresh's batches, one lock each, as the background task runs them.
    uint64_t rows = 0, changed = 0, batches = 0;
    double c0 = cpu_seconds();
    t0 = Clock::now();
    for (;;) {
        auto counts =
            must(geocode::geocode_missing(conn, std::nullopt, batch, now_unix_secs()), "batch");
        rows += counts.scanned;
        changed += counts.changed;
        ++batches;
        if (counts.scanned < static_cast<uint64_t>(batch)) break;
    }
    double refresh_s = since(t0);
    double refresh_cpu = cpu_seconds() - c0;
    double pauses_s = (batches - 1) * geocode::kRefreshPause.count() / 1000.0;
    std::printf("load average after:  %s\n", load_line().c_str());
    std::printf("look-ups alone      %8zu rows  %7.3f s  %10.0f rows/s  (%zu named)\n",
                located.size(), lookups_s, located.size() / lookups_s, named);
    std::printf("refresh batches     %8llu rows  %7.3f s  %10.0f rows/s  cpu %.3f s  (%llu changed, "
                "%llu batches)\n",
                static_cast<unsigned long long>(rows), refresh_s, rows / refresh_s, refresh_cpu,
                static_cast<unsigned long long>(changed), static_cast<unsigned long long>(batches));
    std::printf("refresh / look-ups  %.2fx\n", refresh_s / lookups_s);
    std::printf("with the 80 ms pauses between batches: %.1f s, %.0f rows/s (goal: at least "
                "20000 rows/s)\n",
                refresh_s + pauses_s, rows / (refresh_s + pauses_s));
    conn.close();
    if (db_arg.empty()) {
        fs::remove(db);
        fs::remove(db.string() + "-wal");
        fs::remove(db.string() + "-shm");
    }
    return 0;
}
