// Planning a move by year/month of a library of 100,000 indexed photos (dated,
// one in ten a Live Photo with its movie) into an empty folder: the body of the
// preview (planning plus the answer's JSON) and of the draft's creation (planning
// plus the stored documents), for scopes of 10,000 and 100,000 photos. The
// reference is the loader's SELECT of the same rows run directly in SQLite in the
// same process, so the ratio shows what planning costs beyond reading the index.

#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "commands/organize.hpp"
#include "index/app_state.hpp"
#include "index/migrations.hpp"
#include "organize/planner.hpp"
#include "organize/plan_doc.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Both values double as benchmark arguments: `st.range(0)` is compared with `kSmallScope` to pick
// the scope and is also the row count expected back.
constexpr int kPhotos = 100000;
constexpr int kSmallScope = 10000;

// The photos exist as index rows only. On disk there are just the part folders, the empty
// destination and the database.
struct Library {
    fs::path dir;
    std::shared_ptr<AppState> state;
    std::string root, dest;

    Library() {
        dir = fs::temp_directory_path() / ("tavrin-plan-bench-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "lib");
        fs::create_directories(dir / "dest");
        root = (dir / "lib").string();
        dest = (dir / "dest").string();
        auto conn = index::open_library_db(dir / "library.sqlite");
        if (!conn) std::abort();
        state =
            std::make_shared<AppState>(std::move(*conn), dir / "library.sqlite", dir / "thumbs");
        // The guard lives until the constructor returns, so the whole fill runs under one lock and
        // in one transaction.
        auto db = state->db.lock();
        auto& c = **db;
        (void)c.execute_batch("BEGIN");
        (void)c.execute("INSERT INTO roots (path, added_at) VALUES (?1, 0)", root);
        // `status` is not listed, so it takes the column's default. That default must not be
        // 'missing', or the loader's SELECT would skip the rows.
        auto st = c.prepare(
            "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, kind, "
            "captured_at_local, live_motion_path, camera_model) "
            "VALUES (?1, ?2, ?3, 1, 1, 1, ?4, ?5, ?6, 'Cam')");
        for (int i = 0; i < kPhotos; ++i) {
            // The first ten thousand lie in part0, the rest in part1..part9.
            std::string part = root + "/part" + std::to_string(i / kSmallScope);
            if (i % kSmallScope == 0) fs::create_directories(part);
            // The remainder spreads a part over 97 folders: photo 10100 goes to part1/d12.
            std::string folder = part + "/d" + std::to_string(i % 97);
            bool live = i % 10 == 0;
            std::string name = "IMG_" + std::to_string(i) + (live ? ".HEIC" : ".JPG");
            // A step of just over an hour gives about 24 photos a day. The small scope thus runs
            // from January 2010 into February 2011, 14 months, and the full one into June 2021,
            // 138 months; that is how many year/month folders a plan has to form.
            int64_t when = 1262304000 + static_cast<int64_t>(i) * 3607;  // 2010 onwards
            (void)st->reset();
            (void)st->bind_all(folder + "/" + name, name, int64_t{2000000 + i},
                               std::string_view(live ? "live_pair" : "image"), when,
                               live ? std::optional<std::string>(folder + "/IMG_" +
                                                                 std::to_string(i) + ".MOV")
                                    : std::nullopt);
            (void)st->run();
        }
        (void)c.execute_batch("COMMIT");
    }
    ~Library() { fs::remove_all(dir); }

    // Preview and creation both take their request from here, so they plan the same move over the
    // same scope.
    organize::PlanRequest request(bool small) const {
        organize::PlanRequest r;
        r.kind = organize::PlanKind::Move;
        r.destination_root = dest;
        r.structure = organize::Structure{{organize::FolderSegment::Year, organize::FolderSegment::Month}};
        organize::AssetScope s;
        s.kind = organize::AssetScope::Kind::Subtree;
        s.path = small ? root + "/part0" : root;
        s.include_children = true;
        r.scope = s;
        return r;
    }
};

// Built on the first call and shared from then on. The benchmarks call it before their timed
// loops, so filling the index is never part of a measurement.
Library& library() {
    static Library lib;
    return lib;
}

// One run of the loader's SELECT over the scope, read straight from SQLite.
int64_t select_rows(sqlite3_stmt* s, const std::string& lo, const std::string& hi) {
    sqlite3_bind_text(s, 1, lo.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(s, 2, hi.c_str(), -1, SQLITE_TRANSIENT);
    int64_t rows = 0, bytes = 0;
    while (sqlite3_step(s) == SQLITE_ROW) {
        ++rows;
        // Asking for the length makes SQLite produce each value, as a real reader would. The 10
        // must match the number of columns in the SELECT prepared by `Reference`.
        for (int c = 0; c < 10; ++c) bytes += sqlite3_column_bytes(s, c);
    }
    sqlite3_reset(s);
    benchmark::DoNotOptimize(bytes);
    return rows;
}

// Holds its own read-only connection to the library's file, separate from the one in `AppState`.
struct Reference {
    sqlite3* db = nullptr;
    sqlite3_stmt* s = nullptr;
    std::string lo, hi;
    Reference(const Library& lib, bool small) {
        sqlite3_open_v2((lib.dir / "library.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        lo = (small ? lib.root + "/part0" : lib.root) + "/";
        // '0' is the byte right after '/', so the range from ".../part0/" up to ".../part00" holds
        // exactly the paths below part0 and no sibling folder.
        hi = lo.substr(0, lo.size() - 1) + "0";
        sqlite3_prepare_v2(db,
                           "SELECT id, path, filename, size, captured_at_local, camera_make, "
                           "camera_model, place_city, place_override, live_motion_path FROM assets "
                           "WHERE status <> 'missing' AND path >= ?1 AND path < ?2 ORDER BY path",
                           -1, &s, nullptr);
    }
    ~Reference() {
        // The statement must go first: `sqlite3_close` refuses to close a connection that still
        // has one.
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    int64_t run() { return select_rows(s, lo, hi); }
    // The best of five runs, in milliseconds.
    double best_ms() {
        double best = 1e18;
        // Taking the minimum drops the first run, which may have to fill the page cache, and runs
        // disturbed by other work.
        for (int i = 0; i < 5; ++i) {
            auto t0 = std::chrono::steady_clock::now();
            run();
            best = std::min(best, std::chrono::duration<double, std::milli>(
                                      std::chrono::steady_clock::now() - t0)
                                      .count());
        }
        return best;
    }
};

// Shows the reference on its own and checks that the range finds exactly as many rows as the scope
// should hold.
void BM_LoaderSelectInSqlite(benchmark::State& st) {
    Reference ref(library(), st.range(0) == kSmallScope);
    for (auto _ : st)
        if (ref.run() != st.range(0)) st.SkipWithError("wrong row count");
}

// Times `body` per iteration and reports the ratio to the reference SELECT.
template <typename F>
void timed_against_select(benchmark::State& st, F&& body) {
    // The temporary is destroyed at the end of this statement, so its connection is closed before
    // planning starts.
    double select_ms = Reference(library(), st.range(0) == kSmallScope).best_ms();
    double total_ms = 0;
    int64_t n = 0;
    for (auto _ : st) {
        auto t0 = std::chrono::steady_clock::now();
        if (!body()) {
            st.SkipWithError("planning failed");
            break;
        }
        total_ms += std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                        .count();
        ++n;
    }
    // `n` stays 0 if the first call fails, and the division would then be meaningless. The ratio
    // sets the mean iteration against the best SELECT: 20 iterations taking 600 ms beside a SELECT
    // of 10 ms give 3.
    if (n > 0) {
        st.counters["select_ms"] = select_ms;
        st.counters["ratio"] = total_ms / n / select_ms;
    }
}

void BM_PlanPreview(benchmark::State& st) {
    auto& lib = library();
    auto req = lib.request(st.range(0) == kSmallScope);
    timed_against_select(st, [&] {
        auto plan = organize::plan_preview_blocking(*lib.state, req);
        // A plan of the wrong size counts as a failure, so a fast answer over too few photos
        // cannot pass as a good time.
        if (!plan || plan->summary.count != st.range(0)) return false;
        benchmark::DoNotOptimize(organize::dump_compact(commands::to_json(*plan)).size());
        return true;
    });
}

void BM_PlanCreate(benchmark::State& st) {
    auto& lib = library();
    auto req = lib.request(st.range(0) == kSmallScope);
    timed_against_select(st, [&] {
        auto plan = organize::plan_create_blocking(*lib.state, req, std::string("bench"));
        if (!plan) return false;
        benchmark::DoNotOptimize(organize::dump_compact(commands::to_json(*plan)).size());
        return true;
    });
}

}  // namespace

// Arguments must be one of these two constants: any other value would select the whole library and
// then fail the count checks.
BENCHMARK(BM_LoaderSelectInSqlite)->Arg(kSmallScope)->Arg(kPhotos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanPreview)->Arg(kSmallScope)->Arg(kPhotos)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlanCreate)->Arg(kSmallScope)->Arg(kPhotos)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
