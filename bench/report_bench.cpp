// The diagnostics report over a large library: 100,000 assets in 200 roots and
// seven 2 MiB logs. Times the whole build (logs read, redacted and cut to the
// size budget) and the time the database lock is held, measured as the longest
// wait of a thread taking the lock over and over during the build, beside the
// report's count queries run directly on the same database.
//
//   report_bench [--assets=100000]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/settings.hpp"
#include "index/app_state.hpp"
#include "index/library_issues.hpp"
#include "index/migrations.hpp"
#include "index/settings.hpp"
#include "report/report.hpp"

using namespace tavrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

void must(const Status& s, const char* what) {
    if (!s) {
        std::fprintf(stderr, "%s: %s\n", what, s.error().display().c_str());
        std::exit(1);
    }
}

constexpr const char* kCounts[] = {
    "SELECT COUNT(*) FROM assets WHERE status <> 'missing'",
    "SELECT COUNT(*) FROM assets WHERE status <> 'missing' AND kind = 'video'",
    "SELECT COUNT(*) FROM assets WHERE status = 'missing'",
    "SELECT COUNT(*) FROM roots",
    "SELECT COUNT(*) FROM asset_embeddings",
    "SELECT COUNT(*) FROM faces",
    "SELECT COUNT(*) FROM persons",
    "SELECT COUNT(*) FROM assets WHERE face_state = 0 AND status <> 'missing'",
    "SELECT COUNT(*) FROM assets WHERE face_state = 3 AND status <> 'missing'",
    "SELECT COUNT(*) FROM assets WHERE theme_state = 0 AND status <> 'missing'",
    "SELECT COUNT(*) FROM assets WHERE theme_state = 3 AND status <> 'missing'",
    "SELECT COUNT(*) FROM thumbs",
    "SELECT COALESCE(SUM(bytes), 0) FROM thumbs",
};

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 100'000;
    for (int i = 1; i < argc; ++i)
        if (std::string a = argv[i]; a.rfind("--assets=", 0) == 0) assets = std::stoll(a.substr(9));
    fs::path dir = fs::temp_directory_path() / ("tavrin-report-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir / "logs");
    // The event log and session marker are looked for under the data folder.
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    const std::string lib = "/home/bench/Pictures";

    auto conn = index::open_library_db(dir / "library.sqlite");
    if (!conn) return 1;
    must(conn->execute_batch("BEGIN"), "begin");
    must(conn->execute_batch(
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < 200)\n"
             "INSERT INTO roots (path, added_at) SELECT '" + lib + "/root' || i, 0 FROM n"),
         "roots");
    must(conn->execute_batch(
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
             std::to_string(assets) +
             ")\n"
             "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
             "captured_at_local, kind, status, gps_lat, gps_lon)\n"
             "SELECT '" + lib + "/root' || (i % 200) || '/' || i || '.jpg', i || '.jpg', 100, 0, 0, 0,\n"
             "       CASE WHEN i % 7 = 0 THEN NULL ELSE i END,\n"
             "       CASE WHEN i % 10 = 0 THEN 'video' ELSE 'image' END,\n"
             "       CASE WHEN i % 97 = 0 THEN 'missing' WHEN i % 89 = 0 THEN 'error' ELSE 'ok' END,\n"
             "       CASE WHEN i % 3 = 0 THEN 31.2 END, CASE WHEN i % 3 = 0 THEN 121.4 END FROM n"),
         "assets");
    must(conn->execute_batch("COMMIT"), "commit");

    // Seven logs of 2 MiB whose lines name library files and places.
    std::string line;
    for (int i = 0; i < 7; ++i) {
        std::ofstream out(dir / "logs" / ("tavrin." + std::to_string(i) + ".log"), std::ios::binary);
        std::size_t written = 0;
        for (int n = 0; written < (2u << 20); ++n) {
            line = "[2026-01-01 10:00:00] [info] scanned " + lib + "/root" +
                   std::to_string(n % 200) + "/" + std::to_string(n) +
                   ".jpg gps_lat=31.2304, gps_lon=121.4737 in 3 ms\n";
            out << line;
            written += line.size();
        }
    }

    conn->close();
    auto again = index::open_library_db(dir / "library.sqlite");
    if (!again) return 1;
    AppState state(std::move(*again), dir / "library.sqlite", dir / "thumbs");
    report::ReportSources sources;
    sources.log_dir = dir / "logs";
    sources.home = "/home/bench";

    double build = 1e9, hold = 1e9;
    std::size_t bytes = 0;
    // The prober's wait also holds its own scheduling delays on a busy machine:
    // the shortest of several rounds is the closest to the hold itself.
    for (int round = 0; round < 7; ++round) {
        std::atomic<bool> done{false};
        double longest_wait = 0;
        std::thread prober([&] {
            while (!done.load()) {
                auto t0 = Clock::now();
                {
                    auto g = lock_db(state);
                    longest_wait = std::max(longest_wait, seconds_since(t0));
                    if (!g) return;
                }
                // The lock is not fair: leave the builder room to take it.
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
        auto t0 = Clock::now();
        auto built = report::build_report(state, report::new_report_id(),
                                          &commands::settings_to_report_value, sources);
        double took = seconds_since(t0);
        done = true;
        prober.join();
        if (!built) {
            std::fprintf(stderr, "build: %s\n", built.error().display().c_str());
            return 1;
        }
        bytes = built->json.size();
        build = std::min(build, took);
        hold = std::min(hold, longest_wait);
    }

    double direct = 1e9, rest = 1e9;
    for (int round = 0; round < 7; ++round) {
        auto db = lock_db(state);
        if (!db) return 1;
        auto t0 = Clock::now();
        for (const char* sql : kCounts)
            if (!(*db)->query_int64(sql)) return 1;
        if (!index::count_library_issues(**db)) return 1;
        direct = std::min(direct, seconds_since(t0));
        // What else the build reads under the lock: the settings and the roots.
        t0 = Clock::now();
        if (!index::load_settings(**db, 0) || !(*db)->query_int64("SELECT count(path) FROM roots"))
            return 1;
        rest = std::min(rest, seconds_since(t0));
    }
    std::printf("report of %lld assets, 200 roots, 7 x 2 MiB logs: %zu bytes\n",
                static_cast<long long>(assets), bytes);
    std::printf("build %.1f ms (goal < 2000)\n", build * 1e3);
    std::printf("lock held (longest wait) %.1f ms  count queries %.1f ms  ratio %.2f (goal <= 1.2)\n",
                hold * 1e3, direct * 1e3, hold / direct);
    std::printf("settings and roots, also read under the lock: %.2f ms\n", rest * 1e3);
    fs::remove_all(dir);
    return 0;
}
