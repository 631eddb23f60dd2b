// Place names filled after an import: the refresh as the background task runs it
// while no command waits for the database (batches of 2000 rows, with the place
// indexes set aside and made again at its end when that many rows are behind)
// over a library whose located photos lie near places of the city table and
// have no place yet, beside the look-ups of the same positions alone measured in
// the same run.
//
//   places_bench [--assets=1000000] [--db=PATH] [--from=PATH]
//
// A third of the assets are located. The database is generated for each run
// (the refresh changes it) and removed at the end unless --db names it; with
// --from it is copied from a database an earlier run generated with --db and
// --generate-only, which keeps it unchanged.

#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "geocode/city_table_data.hpp"
#include "geocode/gazetteer.hpp"
#include "geocode/places.hpp"
#include "geocode/refresh.hpp"
#include "index/app_state.hpp"
#include "index/bulk_fill.hpp"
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

// Positions within 0.3 degree of random lines of the table, for every third
// asset; generated as a first scan fills an empty library (the indexes made at
// the end), so that the index pages are as full as after a first scan.
std::vector<Point> generate(index::Connection& conn, int64_t assets) {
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

    std::vector<Point> located;
    must(index::begin_bulk_fill(conn), "bulk fill");
    must(conn.execute_batch("BEGIN"), "begin");
    auto st = must(conn.prepare("INSERT INTO assets (id, path, filename, size, mtime, gps_lat, "
                                "gps_lon, sort_name, created_at, updated_at) VALUES (?1, ?2, ?3, "
                                "1000, 1, ?4, ?5, ?3, 0, 0)"),
                   "prepare");
    for (int64_t i = 1; i <= assets; ++i) {
        std::string name = "IMG_" + std::to_string(i) + ".jpg";
        std::string path = "/home/someone/Pictures/" + std::to_string(2005 + i % 20) + "/" + name;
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
    must(conn.execute_batch("COMMIT"), "commit");
    must(index::end_bulk_fill(conn), "bulk fill");
    must(conn.execute_batch("ANALYZE"), "analyze");
    return located;
}

// The located positions of a database generated before, in id order.
std::vector<Point> read_located(index::Connection& conn) {
    std::vector<Point> located;
    auto st = must(
        conn.prepare("SELECT gps_lat, gps_lon FROM assets WHERE gps_lat IS NOT NULL ORDER BY id"),
        "prepare");
    while (must(st.step(), "step")) located.push_back({st.real(0), st.real(1)});
    return located;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    std::string db_arg, from_arg;
    bool generate_only = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--assets="))
            assets = std::stoll(a.substr(9));
        else if (a.starts_with("--db="))
            db_arg = a.substr(5);
        else if (a.starts_with("--from="))
            from_arg = a.substr(7);
        else if (a == "--generate-only")
            generate_only = true;
        else
            die("unknown argument " + a);
    }
    fs::path db = db_arg.empty()
                      ? fs::temp_directory_path() /
                            ("tavrin_places_bench_" + std::to_string(getpid()) + ".sqlite")
                      : fs::path(db_arg);
    fs::remove(db);
    fs::remove(db.string() + "-wal");
    fs::remove(db.string() + "-shm");
    if (!from_arg.empty()) fs::copy_file(from_arg, db);

    index::Connection conn = must(index::open_library_db(db), "open");
    std::vector<Point> located;
    if (from_arg.empty()) {
        auto t0 = Clock::now();
        located = generate(conn, assets);
        std::printf("generated %lld assets (%zu located) in %.1f s\n",
                    static_cast<long long>(assets), located.size(), since(t0));
        if (generate_only) return 0;
    } else {
        located = read_located(conn);
    }
    std::printf("load average before: %s\n", load_line().c_str());

    // The peer: the same look-ups alone.
    auto t0 = Clock::now();
    std::size_t named = 0;
    for (const auto& p : located)
        if (geocode::nearest_place(p.lat, p.lon)) ++named;
    double lookups_s = since(t0);

    // The refresh as the background task runs it on the library's writer (whose
    // log is copied back on a thread of its own): the place indexes set aside
    // when many rows are behind, the batches, one lock each, and the indexes
    // made again.
    auto state = std::make_unique<AppState>(std::move(conn), db, db.parent_path());
    uint64_t rows = 0, changed = 0, batches = 0;
    double c0 = cpu_seconds();
    t0 = Clock::now();
    double batches_s = 0;
    geocode::RefreshOptions options;
    options.on_batch = [&](const geocode::GeocodeCounts& counts) {
        rows += counts.scanned;
        changed += counts.changed;
        ++batches;
        batches_s = since(t0);
    };
    auto run = geocode::run_place_refresh(*state, options);
    if (run.failed) die("the refresh failed");
    double refresh_s = since(t0);
    // What the writer left in the log for the other thread to copy back.
    if (auto* copier = state->db.checkpointer()) copier->wait_idle();
    double copied_s = since(t0);
    double refresh_cpu = cpu_seconds() - c0;
    double pauses_s = (batches - 1) * geocode::kRefreshPause.count() / 1000.0;
    double cpu_us_row = rows ? refresh_cpu * 1e6 / rows : 0;
    std::printf("load average after:  %s\n", load_line().c_str());
    std::printf("look-ups alone      %8zu rows  %7.3f s  %10.0f rows/s  (%zu named)\n",
                located.size(), lookups_s, located.size() / lookups_s, named);
    std::printf(
        "refresh batches     %8llu rows  %7.3f s  %10.0f rows/s  cpu %.3f s  (%llu changed, "
        "%llu batches)\n",
        static_cast<unsigned long long>(rows), refresh_s, rows / refresh_s, refresh_cpu,
        static_cast<unsigned long long>(changed), static_cast<unsigned long long>(batches));
    std::printf("  of which batches   %7.3f s, place indexes made again %.3f s\n", batches_s,
                refresh_s - batches_s);
    const auto* copier = state->db.checkpointer();
    std::printf(
        "log copied back      %.3f s after the first batch began (%llu copies beside the "
        "writer, %llu by the writer)\n",
        copied_s, static_cast<unsigned long long>(copier ? copier->copies() : 0),
        static_cast<unsigned long long>(copier ? copier->inline_copies() : 0));
    std::printf("refresh / look-ups  %.2fx  (%.0f us of CPU a row; goal: at least 20000 rows/s)\n",
                refresh_s / lookups_s, cpu_us_row);
    std::printf(
        "had a command waited between every two batches (80 ms pauses): %.1f s, %.0f "
        "rows/s\n",
        refresh_s + pauses_s, rows / (refresh_s + pauses_s));
    state.reset();
    if (db_arg.empty()) {
        fs::remove(db);
        fs::remove(db.string() + "-wal");
        fs::remove(db.string() + "-shm");
    }
    return 0;
}
