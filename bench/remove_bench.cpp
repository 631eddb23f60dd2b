// Removing a library folder from a library of a million assets: `roots_remove`
// of a folder of 100,000 rows beside 900,000 others, and of a folder that holds
// all 1,000,000; during each, a favourite elsewhere, a light command and Home timed
// over and over through the dispatcher. The peer, measured in the same run: the
// same rows written into an empty library the way a first scan writes them
// (indexes set aside, batches of 256 rows, indexes and text indexes made at the
// end).
//
//   remove_bench [--assets=1000000] [--folder=100000,1000000] [--db=PREFIX] [--runs=1]
//                [--thumb-files]
//
// Each library is generated once (rows written straight into the tables, as a
// scan of year/day folders would leave them, with a thumbnail row for every
// asset) and kept under PREFIX for later runs; every run removes from a copy.
// --thumb-files makes the thumbnail files of the folder too, so the removal
// deletes real files as it does for a user.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/context.hpp"
#include "commands/dispatch.hpp"
#include "commands/roots.hpp"
#include "index/app_state.hpp"
#include "index/bulk_fill.hpp"
#include "index/migrations.hpp"
#include "lib/app.hpp"
#include "lib/blocking_pool.hpp"
#include "scan/index_upkeep.hpp"

#include "bench_app.hpp"
#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

// Rows `first`..`last` of a folder as a scan of year/day folders leaves them:
// fifty photos a day folder, their capture times on that day; a tenth dated by
// the file's time, a tenth by the file name or the digitized time; a third
// located near 500 places; videos, Live Photos, hashed rows, favourites, marks,
// errors and missing rows; one thumbnail row each.
void generate_rows(index::Connection& conn, const std::string& folder, int64_t first,
                   int64_t last, const fs::path& thumbs) {
    // Each value is computed from the row number, so a library of given sizes comes out the same
    // every time. `i / 50` is a whole number, which puts fifty neighbouring ids on one day, and
    // the multiplication scatters the days over 7300: ids 50 to 99 get 12784 + 619 = 13403, which
    // is 2006-09-12. The order of the extension cases matters: 740 divides by both 20 and 37 and
    // becomes a video.
    auto st = must(conn.prepare(R"sql(
WITH RECURSIVE seq(i) AS (SELECT ?1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?2),
r AS (SELECT i, 12784 + (i / 50 * 7919) % 7300 AS day,
             CASE WHEN i % 20 = 0 THEN '.mp4' WHEN i % 37 = 0 THEN '.heic' ELSE '.jpg' END AS ext
      FROM seq)
INSERT INTO assets (id, path, filename, volume_id, size, mtime, content_hash, captured_at_local,
                    tz_offset_min, captured_at_utc, date_source, gps_lat, gps_lon, place_city,
                    place_country, width, height, orientation, kind, status, created_at,
                    updated_at, camera_make, camera_model, sort_name, live_motion_path,
                    probe_version, phash, phash_version, mime, duration_ms, video_codec,
                    has_audio, video_playable, tz_source, video_probe_version, favorite,
                    cull_state, lens_model, f_number, exposure_time_s, iso, focal_length_mm,
                    place_version, sort_key, sort_offset_min)
SELECT i,
       ?3 || '/' || strftime('%Y/%Y-%m-%d', day * 86400, 'unixepoch') || '/IMG_' || i || ext,
       'IMG_' || i || ext, '2049', 800000 + (i * 7919) % 6000000,
       day * 86400 + 40000 + (i * 61) % 40000,
       CASE WHEN i % 10 < 3 THEN printf('%016x%016x%016x%016x', i * 2654435761, i * 40503,
                                        i * 97, i) END,
       CASE WHEN i % 50 = 7 THEN NULL ELSE day * 86400 + 36000 + (i * 37) % 36000 END,
       CASE WHEN i % 10 = 0 OR i % 50 = 7 THEN NULL ELSE 60 * (i % 3) END,
       CASE WHEN i % 10 = 0 OR i % 50 = 7 THEN NULL
            ELSE day * 86400 + 36000 + (i * 37) % 36000 - 3600 * (i % 3) END,
       CASE i % 10 WHEN 0 THEN 'file_modified' WHEN 1 THEN 'exif_digitized'
                   WHEN 2 THEN 'file_name' ELSE 'exif_original' END,
       CASE WHEN i % 3 = 0 THEN 30 + (i % 500) / 20.0 + (i % 97) / 10000.0 END,
       CASE WHEN i % 3 = 0 THEN 100 + (i % 500) / 10.0 + (i % 89) / 10000.0 END,
       CASE WHEN i % 3 = 0 THEN 'City ' || (i % 500) END,
       CASE WHEN i % 3 = 0 THEN 'Country ' || (i % 40) END,
       4032, 3024, 1 + (i % 8 = 0) * 5,
       CASE ext WHEN '.mp4' THEN 'video' WHEN '.heic' THEN 'live_pair' ELSE 'image' END,
       CASE WHEN i % 200 = 0 THEN 'missing' WHEN i % 333 = 0 THEN 'error' ELSE 'ok' END,
       1700000000, 1700000000, 'Make ' || (i % 7), 'Model ' || (i % 40),
       natural_key('IMG_' || i || ext),
       CASE ext WHEN '.heic' THEN ?3 || '/IMG_' || i || '.mov' END,
       3, CASE WHEN i % 10 < 3 THEN (i * 2654435761) % 9223372036854775807 END,
       CASE WHEN i % 10 < 3 THEN 1 ELSE 0 END,
       CASE ext WHEN '.mp4' THEN 'video/mp4' WHEN '.heic' THEN 'image/heic' ELSE 'image/jpeg' END,
       CASE ext WHEN '.mp4' THEN 1000 + (i * 131) % 600000 END,
       CASE ext WHEN '.mp4' THEN 'h264' END, ext = '.mp4', ext = '.mp4',
       CASE WHEN i % 10 = 0 THEN NULL ELSE 'metadata' END, (ext = '.mp4'),
       i % 17 = 0, i % 29 % 4, 'Lens ' || (i % 12), 1.8 + (i % 9) / 2.0, 1.0 / (30 + i % 2000),
       100 * (1 + i % 32), 4.2 + i % 30, 3,
       CASE WHEN i % 50 = 7 THEN NULL ELSE day * 86400 + 36000 + (i * 37) % 36000 - 3600 END,
       NULL
FROM r)sql"),
                   "prepare");
    must(st.bind_all(first, last, folder), "bind");
    must(st.run(), "insert rows");
    // Reads back the assets just inserted, so it has to run after them. The path spreads files
    // over 256 subfolders: asset 1000 gets 256/232/1000.jpg. Only rows are written here, no files.
    auto th = must(conn.prepare(
                       "INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, "
                       "generated_at, source_mtime) SELECT id, '256', ?3 || '/256/' || (id % 256) "
                       "|| '/' || id || '.jpg', 256, 192, 9000, 1700000000, mtime FROM assets "
                       "WHERE id >= ?1 AND id <= ?2"),
                   "prepare thumbs");
    must(th.bind_all(first, last, thumbs.string()), "bind");
    must(th.run(), "insert thumbs");
}

struct Folder {
    std::string path;
    int64_t rows;
};

// A library of `assets` rows: the rest under /photos/main (when any), then the
// folder of `folder` rows under /photos/card, as a later scan adds it. The
// application never runs ANALYZE, so neither does this.
void generate(const fs::path& db, int64_t assets, int64_t folder, const fs::path& thumbs) {
    // The rows call `natural_key`, which is not built into SQLite, so the connection has to
    // provide it; a plain `sqlite3_open` would not do.
    auto conn = must(index::open_library_db(db), "open");
    // Ids run on from one folder to the next. With 1,000,000 assets and a folder of 100,000, main
    // gets 1 to 900,000 and card 900,001 to 1,000,000. `first_scan_writes` relies on card's ids
    // being one unbroken range.
    const std::vector<Folder> folders = {{"/photos/main", assets - folder},
                                         {"/photos/card", folder}};
    must(index::begin_bulk_fill(conn), "bulk");
    int64_t next = 1;
    for (const auto& f : folders) {
        // When the folder holds the whole library, main has no rows and gets no root either.
        if (f.rows <= 0) continue;
        must(conn.execute("INSERT INTO roots (path, enabled, added_at) VALUES (?1, 1, 0)", f.path),
             "root");
        // One transaction per 100,000 rows. `generate_rows` includes its last id, hence the minus
        // one: 250,000 rows from id 1 go in as 1 to 100,000, 100,001 to 200,000 and 200,001 to
        // 250,000.
        for (int64_t at = next; at < next + f.rows; at += 100000) {
            must(conn.execute_batch("BEGIN"), "begin");
            generate_rows(conn, f.path, at, std::min(next + f.rows, at + 100000) - 1, thumbs);
            must(conn.execute_batch("COMMIT"), "commit");
        }
        next += f.rows;
    }
    must(index::end_bulk_fill(conn), "indexes");
    // Moves what is still in the write-ahead log into the main file. `copy_db` copies the main
    // file alone, so rows left in the log would be missing from the copies.
    must(conn.execute_batch("PRAGMA wal_checkpoint(TRUNCATE)"), "checkpoint");
}

void remove_db(const fs::path& db) {
    // The log and shared-memory files must go with the database, or SQLite could find an old log
    // beside a new file of the same name. `fs::remove` does not mind a file that isn't there.
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db.string() + tail);
}

void copy_db(const fs::path& from, const fs::path& to) {
    // `copy_file` without options fails if the target exists, as it does from the second run on.
    remove_db(to);
    fs::copy_file(from, to);
}

// The load averages over 1, 5 and 15 minutes, printed beside the timings so that a run on a busy
// machine can be recognised.
std::string load_line() {
    std::ifstream in("/proc/loadavg");
    std::string a, b, c;
    in >> a >> b >> c;
    return a + " " + b + " " + c;
}

// Keeps two series from the same samples: the wall time, and that time less what the thread spent
// waiting for a CPU. The difference is held at zero or above because the two are read from
// separate clocks.
struct Latencies {
    std::vector<double> ms, own_ms;
    void add(double wall, double waited) {
        ms.push_back(wall);
        own_ms.push_back(std::max(0.0, wall - waited));
    }
    // Takes the vector by value since it sorts it, and the samples should keep their order. The
    // index is capped at the last element: with 4 samples, 0.5 picks index 2, 0.99 index 3, and
    // 1.0 would give 4 but becomes 3, the maximum. No samples gives 0.
    static double at(std::vector<double> v, double q) {
        if (v.empty()) return 0;
        std::sort(v.begin(), v.end());
        return v[std::min(v.size() - 1, static_cast<std::size_t>(q * static_cast<double>(v.size())))];
    }
    void print(const char* what) const {
        // The last figure is the maximum of its own series and may come from a different sample
        // than the maximum before it.
        std::printf("  %-34s n=%-4zu median %6.2f ms  p99 %6.2f ms  max %7.2f ms  (max less CPU "
                    "wait %6.2f ms)\n",
                    what, ms.size(), at(ms, 0.5), at(ms, 0.99), at(ms, 1.0), at(own_ms, 1.0));
    }
};

// The same rows written into an empty library the way a first scan writes them.
double first_scan_writes(const fs::path& from, const fs::path& work, const std::string& folder) {
    const fs::path db = work / "peer.sqlite";
    remove_db(db);
    auto conn = must(index::open_library_db(db), "open peer");
    // The batches below use `SELECT *`, so both databases need the same columns in `assets`, in
    // the same order. Opening and attaching stay outside the timed part.
    must(conn.execute_batch("ATTACH DATABASE '" + from.string() + "' AS src"), "attach");
    auto [lo, hi] = std::pair{folder + "/", folder + "0"};
    auto ids = must(conn.prepare("SELECT MIN(id), MAX(id) FROM src.assets WHERE path >= ?1 AND "
                                 "path < ?2"),
                    "ids");
    must(ids.bind_all(lo, hi), "bind");
    (void)must(ids.step(), "step");
    const int64_t first = ids.int64(0), last = ids.int64(1);
    // The SELECT was stepped once and not run to its end, so it still holds a read on `src`.
    // Dropping the statement ends that read; otherwise the DETACH further down would be refused.
    ids = index::Statement{};
    const auto t0 = Clock::now();
    must(index::begin_bulk_fill(conn), "bulk");
    // Steps by id, which equals 256 rows a batch because the folder's ids have no gaps. 100,000
    // rows make 391 transactions, the last with 160 rows.
    for (int64_t at = first; at <= last; at += 256) {
        must(conn.execute_batch("BEGIN"), "begin");
        must(conn.execute("INSERT INTO main.assets SELECT * FROM src.assets WHERE id >= ?1 AND "
                          "id < ?2",
                          at, at + 256),
             "batch");
        must(conn.execute_batch("COMMIT"), "commit");
    }
    // Making the indexes belongs to the peer's time, so it comes before the clock is read;
    // detaching and deleting the file do not.
    must(index::end_bulk_fill(conn), "end");
    const double took = since(t0);
    must(conn.execute_batch("DETACH DATABASE src"), "detach");
    conn.close();
    remove_db(db);
    return took;
}

// `remove_s` is the time until `roots_remove` returned. `upkeep_s` is what the indexes still took
// after that, and is not part of the ratio to the peer.
struct Outcome {
    double remove_s = 0;
    double upkeep_s = 0;
};

// One removal from a fresh copy, so the kept library stays whole for later runs. One thread
// removes while this one goes on issuing commands through the dispatcher, then a second phase
// samples in the same way until the indexes are back.
Outcome remove_folder(const fs::path& lib, const fs::path& work, const fs::path& thumbs,
                      const std::string& folder, bool thumb_files) {
    const fs::path db = work / "library.sqlite";
    copy_db(lib, db);
    BenchApp app(db, thumbs);
    BlockingPool pool(12, "blocking");
    commands::Dispatcher d(app, app.jobs, pool, nullptr);
    auto state = app.state();
    int64_t root_id = 0, elsewhere = 0, rows = 0;
    {
        // The lock ends with this block, before commands are issued that need the database
        // themselves.
        auto w = must(lock_db(*state), "lock");
        root_id = w->query_int64("SELECT id FROM roots WHERE path = ?1", folder)->value_or(0);
        // Stays 0 when the folder holds every asset. `sample` then leaves out the favourite, and
        // its lines are not printed.
        elsewhere = w->query_int64("SELECT MIN(id) FROM assets WHERE NOT (path >= ?1 AND path "
                                   "< ?2)",
                                   folder + "/", folder + "0")
                        ->value_or(0);
        rows = w->query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2",
                              folder + "/", folder + "0")
                   ->value_or(0);
        if (thumb_files) {
            auto st = must(w->prepare("SELECT t.cache_path FROM thumbs t JOIN assets a ON a.id = "
                                      "t.asset_id WHERE a.path >= ?1 AND a.path < ?2"),
                           "thumbs");
            must(st.bind_all(folder + "/", folder + "0"), "bind");
            while (*st.step()) {
                fs::path p = st.text(0);
                fs::create_directories(p.parent_path());
                std::ofstream(p) << "x";
            }
        }
    }
    // Warm: what the page reads anyway.
    if (auto r = d.invoke("library_stats", Json::object()); !r.ok()) die("library_stats");

    // Set as the remover's last step, after `out.remove_s`, so the sampling loop below knows when
    // to stop.
    std::atomic<bool> done{false};
    Outcome out;
    std::thread remover([&] {
        const auto t0 = Clock::now();
        auto r = commands::roots_remove(app.context(), root_id);
        out.remove_s = since(t0);
        if (!r) die("roots_remove: " + r.error().debug());
        done = true;
    });
    // A favourite elsewhere, a light command and Home, in turn, every few
    // milliseconds. Home reads indexes the removal may set aside: a refusal is
    // counted, never the end of the run.
    bool on = true;
    // `home` and `home_after` are filled directly inside `sample`; the favourite and light series
    // are passed in by the caller.
    Latencies light_meanwhile, home, home_after;
    int64_t home_refused = 0, home_refused_after = 0;
    std::string home_refusal;
    // One round is three calls with a pause of 7 ms before each, so it lasts at least 21 ms, or 14
    // ms without the favourite. The pauses keep the sampler from loading the database by itself.
    auto sample = [&](Latencies& favourite, Latencies& light) {
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        if (elsewhere > 0) {
            const double w0 = runqueue_wait_ms();
            const auto t0 = Clock::now();
            Json args = {{"assetIds", Json::array({elsewhere})}, {"favorite", on}};
            if (auto r = d.invoke("assets_set_favorite", args); !r.ok()) die("favourite");
            favourite.add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                          runqueue_wait_ms() - w0);
            // Flipping the value makes each call a real change; setting the same one again might
            // have nothing to write.
            on = !on;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        const double w0 = runqueue_wait_ms();
        const auto t0 = Clock::now();
        if (auto r = d.invoke("library_stats", Json::object()); !r.ok()) die("library_stats");
        light.add(std::chrono::duration<double, std::milli>(Clock::now() - t0).count(),
                  runqueue_wait_ms() - w0);
        std::this_thread::sleep_for(std::chrono::milliseconds(7));
        // The phase is told by which object was passed: any series other than `light_meanwhile`
        // counts as the time after the removal. A new caller has to keep to this.
        const bool after = &light != &light_meanwhile;
        const double hw0 = runqueue_wait_ms();
        const auto h0 = Clock::now();
        if (auto r = d.invoke("home_summary", Json::object()); !r.ok()) {
            // A refused call is timed and added like an answered one, so the size of the series is
            // the number of attempts, as the "refused x of y" line needs.
            ++(after ? home_refused_after : home_refused);
            if (r.error()) home_refusal = r.error()->display();
        }
        (after ? home_after : home)
            .add(std::chrono::duration<double, std::milli>(Clock::now() - h0).count(),
                 runqueue_wait_ms() - hw0);
    };
    Latencies favourite, favourite_after, light_after;
    while (!done.load()) sample(favourite, light_meanwhile);
    // The loop may finish a round after the removal has ended, so the last sample can lie partly
    // outside it. After the join `out.remove_s` can be read without a race.
    remover.join();
    // Indexes the removal set aside are made again on a thread of their own.
    const auto t0 = Clock::now();
    std::atomic<bool> made{false};
    // Waiting blocks, so it gets a thread of its own while this one keeps sampling. The time
    // counts from `t0`, after the removal and the last round, so index work done before that is
    // not included.
    std::thread waiter([&] {
        scan::wait_for_index_upkeep(std::chrono::hours(1));
        out.upkeep_s = since(t0);
        made = true;
    });
    while (!made.load()) sample(favourite_after, light_after);
    waiter.join();
    // Should print as 0 after a complete removal; -1 means the count gave no value.
    int64_t left = 0;
    {
        auto w = must(lock_db(*state), "lock");
        left = w->query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2",
                              folder + "/", folder + "0")
                   ->value_or(-1);
    }
    // The cost per row makes folders of different sizes comparable: 2.5 s for 100,000 rows is 25
    // us a row.
    std::printf("  removed %lld rows in %.3f s (%.1f us a row)%s, indexes made again after it in "
                "%.3f s, %lld left  [load %s]\n",
                static_cast<long long>(rows), out.remove_s, out.remove_s * 1e6 / double(rows),
                thumb_files ? " with their thumbnail files" : "", out.upkeep_s,
                static_cast<long long>(left), load_line().c_str());
    if (auto* copier = state->db.checkpointer())
        std::printf("  log copies: %llu on the copier's thread, %llu by the writer itself (each "
                    "holds every write)\n",
                    static_cast<unsigned long long>(copier->copies()),
                    static_cast<unsigned long long>(copier->inline_copies()));
    if (elsewhere > 0) favourite.print("a favourite elsewhere meanwhile");
    light_meanwhile.print("library_stats meanwhile");
    home.print("home_summary meanwhile");
    // Under 50 ms there is time for about two rounds, too few for a median or a p99 to mean
    // anything.
    if (out.upkeep_s > 0.05) {
        if (elsewhere > 0) favourite_after.print("a favourite while indexes are made");
        light_after.print("library_stats while indexes are made");
        home_after.print("home_summary while indexes are made");
    }
    std::printf("  home_summary refused %lld of %zu times meanwhile, %lld of %zu while indexes "
                "are made%s%s\n",
                static_cast<long long>(home_refused), home.ms.size(),
                static_cast<long long>(home_refused_after), home_after.ms.size(),
                home_refusal.empty() ? "" : "; last: ", home_refusal.c_str());
    // Stops the workers while the dispatcher and the application they serve still exist; both are
    // destroyed when the function returns.
    pool.shutdown();
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    std::vector<int64_t> folders = {100'000, 1'000'000};
    int runs = 1;
    bool thumb_files = false;
    std::string prefix;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--assets=")) {
            assets = std::stoll(a.substr(9));
        } else if (a.starts_with("--folder=")) {
            // A given list replaces the default sizes instead of adding to them.
            folders.clear();
            std::string list = a.substr(9);
            // In "100000,1000000" the comma is at 6, so the first number is characters 0 to 5 and
            // the search goes on from 7. No further comma is found, the end of the text stands in
            // for it, and `at` moves past it to end the loop.
            for (std::size_t at = 0; at < list.size();) {
                auto comma = list.find(',', at);
                if (comma == std::string::npos) comma = list.size();
                folders.push_back(std::stoll(list.substr(at, comma - at)));
                at = comma + 1;
            }
        } else if (a.starts_with("--db=")) {
            prefix = a.substr(5);
        } else if (a.starts_with("--runs=")) {
            // At least one run, because the median below indexes into the list of times.
            runs = std::max(1, std::stoi(a.substr(7)));
        } else if (a == "--thumb-files") {
            thumb_files = true;
        } else {
            die("unknown argument " + a);
        }
    }
    // The process id keeps simultaneous runs apart. Copies, the peer and thumbnails go here and
    // are deleted at the end, while generated libraries are stored under `prefix`.
    const fs::path work = fs::temp_directory_path() / ("tavrin-remove-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    const fs::path thumbs = work / "thumbs";
    if (prefix.empty()) prefix = (fs::temp_directory_path() / "tavrin_remove_bench").string();

    std::vector<std::pair<int64_t, double>> removals;
    for (int64_t folder : folders) {
        // A folder cannot exceed the library: with --assets=500000 the default size of 1,000,000
        // becomes 500,000.
        folder = std::min(folder, assets);
        // Both sizes are in the name, so each combination has its own file. An existing file is
        // reused as it is: after a change to `generate_rows` or to the schema, delete the kept
        // libraries or use another --db.
        const fs::path lib = prefix + "_" + std::to_string(assets) + "_" + std::to_string(folder) +
                             ".sqlite";
        if (!fs::exists(lib)) {
            const auto t0 = Clock::now();
            generate(lib, assets, folder, thumbs);
            std::printf("generated %s in %.1f s\n", lib.c_str(), since(t0));
        }
        std::printf("folder of %lld rows in a library of %lld:\n", static_cast<long long>(folder),
                    static_cast<long long>(assets));
        // Measured once per folder size and then shared by its runs, so their ratios have the same
        // base.
        const double peer = first_scan_writes(lib, work, "/photos/card");
        std::printf("  peer: the same rows written as a first scan writes them: %.3f s  [load %s]\n",
                    peer, load_line().c_str());
        std::vector<double> took;
        for (int run = 0; run < runs; ++run) {
            auto o = remove_folder(lib, work, thumbs, "/photos/card", thumb_files);
            took.push_back(o.remove_s);
            std::printf("  roots_remove / peer: %.2fx (goal: at most 2x)\n", o.remove_s / peer);
        }
        std::sort(took.begin(), took.end());
        // The middle time after sorting; with an even number of runs it is the upper of the two
        // middle ones, such as the third of four.
        removals.emplace_back(folder, took[took.size() / 2]);
    }
    // Compares growth in time with growth in rows, and needs exactly two sizes, the smaller given
    // first. If 100,000 rows take 1.2 s and 1,000,000 take 12 s, it prints 10.00x the time for
    // 10.0x the rows.
    if (removals.size() == 2 && removals[0].first > 0)
        std::printf("%lld rows took %.2fx the time of %lld rows (%.1fx the rows; goal: within 12x "
                    "for 10x)\n",
                    static_cast<long long>(removals[1].first), removals[1].second / removals[0].second,
                    static_cast<long long>(removals[0].first),
                    double(removals[1].first) / double(removals[0].first));
    fs::remove_all(work);
    return 0;
}
