// The upgrade that gives file-time dates back to a library an older version left
// without them: a library at schema 48 whose rows are dated only by their file
// time, opened by this version, beside a plain set-based UPDATE of the same
// columns of the same rows (no zone rules: the file time itself) and, with
// --earlier, beside the same migration run the earlier way (every row updated in
// the one transaction of the runner).
//
//   migrate_bench [--rows=20000,60000,200000] [--runs=1] [--dir=PATH] [--earlier]

#include <time.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench_util.hpp"
#include "domain/datetime.hpp"
#include "index/db.hpp"
#include "index/migrations.hpp"

using namespace tavrin;
using namespace tavrin::index;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

// A library as schema 48 left it: `n` rows dated by their file time and left
// without a capture time (as every version from 42 to 48 did), with the paths,
// names, kinds and states of a real one; three rows of other sources.
void make_old_library(const fs::path& db, int64_t n) {
    for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
    Connection c = must(Connection::open(db), "open");
    must(c.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"), "pragmas");
    must(tune_writer(c), "tune");
    must(register_natural_key(c), "natural_key");
    std::vector<Migration> to48(migrations().begin(), migrations().begin() + 48);
    must(run_migrations(c, to48), "migrations to 48");
    must(c.execute_batch("BEGIN"), "begin");
    auto st = must(c.prepare(R"sql(
WITH RECURSIVE seq(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM seq WHERE i < ?1)
INSERT INTO assets (id, path, filename, size, mtime, date_source, kind, status, error_code,
                    place_city, gps_lat, gps_lon, width, height, sort_name, created_at, updated_at)
SELECT i, '/lib/' || (2005 + i % 20) || '/' || (i % 97) || '/IMG_' || i || '.jpg',
       'IMG_' || i || '.jpg', (i * 7919) % 5000000,
       1100000000 + (i * 104729) % 600000000, 'file_modified',
       CASE WHEN i % 20 = 0 THEN 'video' ELSE 'image' END,
       CASE WHEN i % 200 = 0 THEN 'missing' WHEN i % 301 = 0 THEN 'error' ELSE 'ok' END,
       CASE WHEN i % 301 = 0 THEN 'jpeg_truncated' END,
       CASE WHEN i % 4 = 0 THEN NULL ELSE 'City ' || (i % 500) END,
       CASE WHEN i % 3 = 0 THEN 40 + (i % 500) / 100.0 END,
       CASE WHEN i % 3 = 0 THEN 2 + (i % 500) / 100.0 END,
       4000, 3000, natural_key('IMG_' || i || '.jpg'), 0, 0
FROM seq)sql"),
                   "prepare");
    must(st.bind(1, n), "bind");
    must(st.run(), "insert");
    st = Statement();
    must(c.execute_batch(
             "INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, "
             "date_source, date_source_custom, kind, status, error_code, sort_name, created_at, "
             "updated_at) VALUES "
             "(?1 + 1, '/lib/x/a.jpg', 'a.jpg', 1, 1, 1500000000, 'exif_original', NULL, 'image', "
             "'ok', NULL, 'a.jpg', 0, 0)"),
         "others");
    must(c.execute_batch("COMMIT; PRAGMA wal_checkpoint(TRUNCATE);"), "commit");
}

// Migration 49 the earlier way: the rows listed in a temporary table, then each
// updated in the one transaction of the runner.
constexpr std::string_view kEarlierV49 = R"sql(
CREATE TEMP TABLE file_time_dated AS
SELECT id, mtime, kind = 'video' AS video FROM assets
WHERE date_source = 'file_modified' AND date_source_custom IS NULL
  AND captured_at_local IS NULL
  AND COALESCE(error_code, '') NOT IN ('unreadable', 'not_media');
)sql";

Status earlier_file_time_dates(Connection& conn) {
    auto update = conn.prepare(
        "UPDATE assets SET captured_at_local = ?2, tz_offset_min = ?3, captured_at_utc = ?4, "
        "tz_source = ?5, sort_key = ?4, sort_offset_min = NULL WHERE id = ?1");
    if (!update) return fail(update.error());
    auto rows = conn.prepare("SELECT id, mtime, video FROM temp.file_time_dated ORDER BY id");
    if (!rows) return fail(rows.error());
    while (true) {
        auto has = rows->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        const int64_t id = rows->int64(0), mtime = rows->int64(1);
        const bool video = rows->int64(2) != 0;
        std::optional<int64_t> local, utc, offset;
        std::optional<std::string> tz_source;
        if (auto at = domain::local_time_of(mtime)) {
            local = domain::civil_to_unix_secs(at->civil);
            offset = at->offset_min;
            utc = *local - int64_t{at->offset_min} * 60;
            if (video) tz_source = "system";
        }
        if (!video) utc = mtime;
        if (!utc) continue;
        if (auto s = update->bind_all(id, local, offset, utc, tz_source); !s) return s;
        if (auto s = update->run(); !s) return s;
    }
    rows = Statement();
    return conn.execute_batch("DROP TABLE temp.file_time_dated");
}

// CPU seconds of this process so far.
double cpu_now() {
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

struct Took {
    double wall = 0, cpu = 0;
};

int64_t to_restore(Connection& c) {
    return must(c.query_int64("SELECT count(*) FROM assets WHERE captured_at_utc IS NOT NULL"),
                "count")
        .value_or(0);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int64_t> sizes = {20'000, 60'000, 200'000};
    int runs = 1;
    fs::path dir = fs::temp_directory_path();
    bool earlier = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.starts_with("--rows=")) {
            sizes.clear();
            std::string list = a.substr(7);
            for (std::size_t p = 0; p <= list.size();) {
                auto q = list.find(',', p);
                if (q == std::string::npos) q = list.size();
                sizes.push_back(std::stoll(list.substr(p, q - p)));
                p = q + 1;
            }
        } else if (a.starts_with("--runs=")) {
            runs = std::max(1, std::stoi(a.substr(7)));
        } else if (a == "--earlier") {
            earlier = true;
        } else if (a.starts_with("--dir=")) {
            dir = a.substr(6);
        } else {
            die("unknown argument " + a);
        }
    }
    for (int64_t n : sizes) {
        for (int run = 0; run < runs; ++run) {
            const fs::path db = dir / ("tavrin_migrate_bench_" + std::to_string(n) + ".sqlite");
            // Migration 49 alone, as this version runs it or the earlier way.
            auto time_49 = [&](const Migration& m49) {
                make_old_library(db, n);
                Connection c = must(Connection::open(db), "open");
                must(c.execute_batch("PRAGMA journal_mode = WAL; PRAGMA synchronous = NORMAL;"),
                     "pragmas");
                must(tune_writer(c), "tune");
                must(register_natural_key(c), "natural_key");
                std::vector<Migration> to49(migrations().begin(), migrations().begin() + 49);
                to49[48] = m49;
                const auto t0 = Clock::now();
                const double c0 = cpu_now();
                must(run_migrations(c, to49), "migration 49");
                return Took{since(t0), cpu_now() - c0};
            };
            const Took now_49 = time_49(migrations()[48]);
            const Took earlier_49 =
                earlier ? time_49(Migration{49, kEarlierV49, earlier_file_time_dates}) : Took{};
            // The whole opening: 49 and the scripts after it.
            make_old_library(db, n);
            auto t0 = Clock::now();
            double upgrade = 0;
            int64_t dated = 0;
            {
                Connection c = must(open_library_db(db), "upgrade");
                upgrade = since(t0);
                dated = to_restore(c);
            }
            // The peer: the same rows given the same columns by one statement.
            make_old_library(db, n);
            Took plain;
            {
                Connection c = must(Connection::open(db), "open");
                must(tune_writer(c), "tune");
                t0 = Clock::now();
                const double c0 = cpu_now();
                must(c.execute_batch(
                         "BEGIN; UPDATE assets SET captured_at_local = mtime + 3600, "
                         "tz_offset_min = 60, captured_at_utc = mtime, sort_key = mtime, "
                         "sort_offset_min = NULL WHERE date_source = 'file_modified' AND "
                         "date_source_custom IS NULL AND captured_at_local IS NULL AND "
                         "COALESCE(error_code, '') NOT IN ('unreadable', 'not_media'); COMMIT"),
                     "plain update");
                plain = Took{since(t0), cpu_now() - c0};
            }
            for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(db.string() + suffix);
            std::printf(
                "rows=%lld dated=%lld migration_49_s=%.2f (cpu %.2f) opening_s=%.2f "
                "plain_update_s=%.2f (cpu %.2f)",
                static_cast<long long>(n + 1), static_cast<long long>(dated), now_49.wall,
                now_49.cpu, upgrade, plain.wall, plain.cpu);
            if (earlier)
                std::printf(" earlier_49_s=%.2f (cpu %.2f)", earlier_49.wall, earlier_49.cpu);
            std::printf("\n");
            std::fflush(stdout);
        }
    }
    return 0;
}
