// Library-wide reads on a generated library of a million assets, through the
// command dispatcher as the page calls them, each beside its plain aggregate
// measured in the same run; the quick commands under the heaviest reads and a
// long write; the process's memory after all of it.
//
//   library_reads_bench [--assets=1000000] [--db=PATH] [--runs=5] [--seconds=6]
//
// The database is generated once (rows written straight into the table, the
// writers' triggers keeping their counters) and reused by later runs with the
// same --db. Figures: median wall time and CPU time (user+sys of the process) of
// each read; for the quick commands the median and the worst answer alone and
// under load; resident memory (VmRSS) and its peak (VmHWM).

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatch.hpp"
#include "index/app_state.hpp"
#include "index/library_queries.hpp"
#include "index/migrations.hpp"
#include "lib/app.hpp"
#include "lib/blocking_pool.hpp"

#include "bench_app.hpp"
#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

// Twenty years of capture times (2% undated), 500 places, a third located,
// videos, Live Photos, favourites, errors and missing rows.
void generate(index::Connection& conn, int64_t n) {
    // One transaction around the insert, so the rows appear together or not at all.
    must(conn.execute_batch("BEGIN"), "begin");
    // Every column is worked out from the row number i, so the same count gives the same rows. Row
    // 100 is an undated video without a city or coordinates, since 100 divides by 50, 20 and 4 but
    // not by 3. In each CASE the first match wins: 740 divides by both 20 and 37 and becomes a
    // video, not a live pair.
    auto st = must(conn.prepare(R"sql(
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)
INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, date_source,
                    date_source_custom, kind, status, place_city, place_override, gps_lat,
                    gps_lon, width, height, camera_model, favorite, video_playable, cull_state,
                    sort_name, created_at, updated_at)
SELECT i, '/lib/' || (2005 + i % 20) || '/' || (i % 365) || '/IMG_' || i || '.jpg',
       'IMG_' || i || '.jpg', (i * 7919) % 5000000, 1500000000 + (i * 104729) % 300000000,
       CASE WHEN i % 50 = 0 THEN NULL ELSE 1104537600 + (i * 2654435761) % 630720000 END,
       CASE i % 10 WHEN 0 THEN 'file_modified' WHEN 1 THEN 'exif_digitized' ELSE 'exif_original' END,
       CASE WHEN i % 97 = 0 THEN 'user_override' END,
       CASE WHEN i % 20 = 0 THEN 'video' WHEN i % 37 = 0 THEN 'live_pair' ELSE 'image' END,
       CASE WHEN i % 200 = 0 THEN 'missing' WHEN i % 333 = 0 THEN 'error' ELSE 'ok' END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 'City ' || (i % 500) END,
       CASE WHEN i % 211 = 0 THEN 'Home' END,
       CASE WHEN i % 3 = 0 THEN 40 + (i % 500) / 100.0 END,
       CASE WHEN i % 3 = 0 THEN 2 + (i % 500) / 100.0 END,
       4000, 3000, CASE WHEN i % 5 = 0 THEN NULL ELSE 'Model ' || (i % 40) END,
       i % 17 = 0, i % 60 <> 0, i % 4, 'IMG_' || i || '.jpg', 0, 0
FROM seq)sql"),
                   "prepare");
    must(st.bind(1, n), "bind");
    must(st.run(), "insert");
    // ANALYZE comes after the rows are in, so that SQLite's planner has statistics of the full
    // table.
    must(conn.execute_batch("COMMIT; ANALYZE"), "commit");
}

// User and system time of all the process's threads together, so work spread over several cores
// can show more CPU time than wall time.
double cpu_seconds() {
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    auto secs = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
    return secs(ru.ru_utime) + secs(ru.ru_stime);
}

// The key includes its colon, as in "VmRSS:". strtol skips the blanks after it and stops at the
// unit, so "VmRSS:   2048 kB" gives 2048. Returns -1 when no line starts with the key.
long status_kib(const char* key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::strtol(line.c_str() + std::strlen(key), nullptr, 10);
    return -1;
}

std::string load_line() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

struct Timing {
    double wall_ms = 0;
    double cpu_ms = 0;
};

// Runs f and returns the medians of wall and CPU time. The two lists are sorted apart, so the
// medians may come from different runs. Five runs give the third smallest value, four the larger
// of the middle two. runs must be at least 1, or the lists are empty when indexed; main raises
// --runs to 1 for this.
template <typename F>
Timing measure(int runs, F f) {
    std::vector<double> wall, cpu;
    for (int i = 0; i < runs; ++i) {
        double c0 = cpu_seconds();
        auto t0 = Clock::now();
        f();
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
        cpu.push_back((cpu_seconds() - c0) * 1000);
    }
    std::sort(wall.begin(), wall.end());
    std::sort(cpu.begin(), cpu.end());
    return {wall[wall.size() / 2], cpu[cpu.size() / 2]};
}

// Ends the program on a refused command, so no timing stands for a failed call. Parsing the
// arguments is part of what callers time.
void call(commands::Dispatcher& d, const char* name, const char* args) {
    auto reply = d.invoke(name, Json::parse(args));
    if (!reply.ok()) die(std::string(name) + ": " + reply.to_wire().dump());
}

struct Heavy {
    const char* name;
    const char* args;
};

// The reads of the page that read the most of the library.
const Heavy kHeavy[] = {
    {"assets_groups", R"({"kind":"place","limit":1000})"},
    {"assets_groups", R"({"kind":"day","limit":1000})"},
    {"home_summary", "{}"},
    {"home_places", "{}"},
    {"time_tree", "{}"},
    {"library_issues", "{}"},
    {"assets_cameras", "{}"},
    {"cull_stats", "{}"},
    {"assets_map", R"({"request":{"scope":{"kind":"all"},"sort":"captured","direction":"desc"},
                      "precision":1,"bounds":[-90,-180,90,180]})"},
    {"assets_browse", R"({"request":{"scope":{"kind":"all"},"sort":"place","direction":"asc"}})"},
    {"assets_ids", R"({"request":{"scope":{"kind":"all"},"sort":"captured","direction":"desc"},
                     "limit":200000})"},
    {"library_stats", "{}"},
    {"assets_query", "{}"},
};

// Latencies::time sends each of these with "{}", so a command added here must work without
// arguments.
const char* const kQuick[] = {"settings_get",  "scan_status",           "scan_cancel",
                              "plan_cancel",   "plan_busy",             "dedupe_cancel",
                              "faces_cancel",  "theme_index_cancel",    "roots_discover_cancel",
                              "update_cancel", "library_stats"};

// The samples of one quick command, alone or under load. median() sorts ms in place, after which
// ms and own_ms no longer match index by index; the worst values do not depend on order.
struct Latencies {
    std::vector<double> ms;
    std::vector<double> own_ms;  // less the time spent waiting for a CPU
    double median() {
        std::sort(ms.begin(), ms.end());
        return ms.empty() ? 0 : ms[ms.size() / 2];
    }
    double worst() { return ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()); }
    double worst_own() {
        return own_ms.empty() ? 0 : *std::max_element(own_ms.begin(), own_ms.end());
    }
    void time(commands::Dispatcher& d, const char* name) {
        // The wait counter is read just outside the timed call, so its difference can slightly
        // exceed the wall time; hence the floor of zero below. A call of 12 ms with 5 ms of
        // waiting counts as 7 ms.
        double wait0 = runqueue_wait_ms();
        double wall = measure(1, [&] { call(d, name, "{}"); }).wall_ms;
        ms.push_back(wall);
        own_ms.push_back(std::max(0.0, wall - (runqueue_wait_ms() - wait0)));
    }
};

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    int runs = 5;
    double seconds = 6;
    std::string db_arg;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--assets=")) assets = std::stoll(a.substr(9));
        else if (a.starts_with("--db=")) db_arg = a.substr(5);
        else if (a.starts_with("--runs=")) runs = std::max(1, std::stoi(a.substr(7)));
        else if (a.starts_with("--seconds=")) seconds = std::stod(a.substr(10));
        else die("unknown argument " + a);
    }
    fs::path db = db_arg.empty() ? fs::temp_directory_path() /
                                       ("tavrin_library_reads_" + std::to_string(assets) + ".sqlite")
                                 : fs::path(db_arg);
    // An existing file is used as it stands, and --assets then changes nothing in it. The default
    // name carries the count, so each size gets a file of its own. conn goes out of scope before
    // BenchApp is given the same path.
    if (!fs::exists(db)) {
        auto conn = must(index::open_library_db(db), "open");
        auto t0 = Clock::now();
        generate(conn, assets);
        std::printf("generated %lld assets in %.1f s\n", static_cast<long long>(assets), since(t0));
    }
    std::printf("load average before: %s\n", load_line().c_str());
    BenchApp app(db);
    BlockingPool pool(12, "blocking");
    // No channel opener is passed, so the commands run here must be ones that do not need a
    // channel.
    commands::Dispatcher d(app, app.jobs, pool, nullptr);
    auto state = app.state();
    long rss_start = status_kib("VmRSS:");

    // Each read through the dispatcher beside its plain aggregate on a reader.
    std::printf("\n%-28s %10s %10s %12s %12s %8s\n", "read (1M assets)", "wall ms", "cpu ms",
                "plain ms", "plain cpu", "ratio");
    // A ratio below 1 means the dispatcher's answer was quicker than the plain aggregate: 5 ms
    // against 50 ms prints 0.100.
    auto row = [&](const char* label, Timing t, Timing plain) {
        std::printf("%-28s %10.1f %10.1f %12.1f %12.1f %8.3f\n", label, t.wall_ms, t.cpu_ms,
                    plain.wall_ms, plain.cpu_ms, t.wall_ms / plain.wall_ms);
    };
    auto plain = [&](auto f) {
        // Getting the reader is inside the timed part, so it counts towards the plain figure.
        return measure(runs, [&] {
            auto r = must(read_db(*state), "reader");
            f(*r);
        });
    };
    // One untimed call first keeps the cost of a first answer out of the rows below.
    call(d, "library_stats", "{}");
    row("library_stats", measure(runs, [&] { call(d, "library_stats", "{}"); }),
        plain([](index::Connection& c) { must(index::query_library_stats_by_scan(c), "stats"); }));
    row("assets_groups day 1000",
        measure(runs, [&] { call(d, "assets_groups", R"({"kind":"day","limit":1000})"); }),
        plain([](index::Connection& c) { must(index::day_groups_by_scan(c, 1000), "days"); }));
    row("assets_groups place 1000",
        measure(runs, [&] { call(d, "assets_groups", R"({"kind":"place","limit":1000})"); }),
        plain([](index::Connection& c) { must(index::place_groups_by_scan(c, 1000), "places"); }));
    row("assets_query first page", measure(runs, [&] { call(d, "assets_query", "{}"); }),
        plain([](index::Connection& c) {
            must(c.query_int64("SELECT COUNT(*) FROM assets WHERE status <> 'missing'"), "count");
        }));

    // The quick commands alone.
    std::vector<Latencies> alone(std::size(kQuick)), loaded(std::size(kQuick));
    // Fifty rounds over the whole list, not fifty calls in a row, so a short disturbance is spread
    // over several commands.
    for (int i = 0; i < 50; ++i)
        for (std::size_t q = 0; q < std::size(kQuick); ++q)
            alone[q].time(d, kQuick[q]);

    // ... and beside the heaviest reads (each on its own thread, over and over)
    // and a long write holding the writer for 400 ms at a time.
    std::atomic<bool> stop{false};
    std::atomic<long> heavy_done{0};
    std::vector<std::thread> threads;
    for (const auto& h : kHeavy)
        threads.emplace_back([&, h] {
            // The flag is looked at only between reads, so a read under way is finished and
            // counted.
            while (!stop.load()) {
                call(d, h.name, h.args);
                ++heavy_done;
            }
        });
    threads.emplace_back([&] {
        while (!stop.load()) {
            // The lock is taken anew in each round and let go when w leaves scope, which gives
            // other writers a chance between two holds.
            auto w = must(lock_db(*state), "writer");
            // IMMEDIATE takes SQLite's write lock at once. A plain BEGIN would wait for a first
            // write, and none follows here.
            must(w->execute_batch("BEGIN IMMEDIATE"), "begin");
            std::this_thread::sleep_for(std::chrono::milliseconds(400));
            must(w->execute_batch("COMMIT"), "commit");
        }
    });
    // Half a second for the threads to get going before the first loaded sample is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    auto until = Clock::now() + std::chrono::duration<double>(seconds);
    while (Clock::now() < until) {
        for (std::size_t q = 0; q < std::size(kQuick); ++q)
            loaded[q].time(d, kQuick[q]);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::printf("\nload average under load: %s\n", load_line().c_str());
    stop = true;
    // Joining waits for each thread's current read or 400 ms hold. It must come before the count
    // is printed and before the pool is shut down, as the threads still call the dispatcher until
    // then.
    for (auto& t : threads) t.join();
    std::printf("%ld heavy reads ran beside the quick commands\n", heavy_done.load());
    std::printf("%-24s %10s %10s %10s %10s %14s\n", "quick command (ms)", "alone med",
                "alone max", "loaded med", "loaded max", "max less wait");
    double worst = 0, worst_own = 0;
    for (std::size_t q = 0; q < std::size(kQuick); ++q) {
        double lm = loaded[q].worst(), own = loaded[q].worst_own();
        // The two maxima are kept apart and may come from different commands.
        worst = std::max(worst, lm);
        worst_own = std::max(worst_own, own);
        std::printf("%-24s %10.3f %10.3f %10.3f %10.3f %14.3f\n", kQuick[q], alone[q].median(),
                    alone[q].worst(), loaded[q].median(), lm, own);
    }
    std::printf("worst quick answer under load: %.2f ms, %.2f ms less the time it waited for a "
                "CPU (goal: under 10 ms)\n",
                worst, worst_own);

    // Memory after every read once more, one after another.
    for (const auto& h : kHeavy) call(d, h.name, h.args);
    // VmHWM covers the life of the process, so when the database was generated in this run the
    // peak includes that work too.
    std::printf("\nresident memory: %.1f MB at start, %.1f MB after the reads, peak %.1f MB "
                "(goal: at most 300 MB)\n",
                rss_start / 1024.0, status_kib("VmRSS:") / 1024.0, status_kib("VmHWM:") / 1024.0);
    pool.shutdown();
    return 0;
}
