// Destinations and folder rename over a large index: 1,000,000 assets in 20 roots.
// destinations_list with 20 pinned folders beside the count and cover queries run
// directly; renaming a folder of 100,000 assets beside the bare UPDATEs of the
// index rewrite on a copy of the same library.
//
//   folders_bench [--assets=1000000]

#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "commands/destinations.hpp"
#include "folders/rename.hpp"
#include "index/app_state.hpp"
#include "index/folder_tree.hpp"
#include "index/migrations.hpp"

using namespace tavrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ends the program on the first failed set-up statement, since timings over a half-built index
// would mean nothing.
void must(const Status& s, const char* what) {
    if (!s) {
        std::fprintf(stderr, "%s: %s\n", what, s.error().display().c_str());
        std::exit(1);
    }
}

// Takes the fastest of n runs, which drops the ones slowed by a cold cache or by other processes.
template <typename F>
double best_of(int n, F&& f) {
    double best = 1e9;
    for (int i = 0; i < n; ++i) {
        auto t0 = Clock::now();
        f();
        best = std::min(best, seconds_since(t0));
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    int64_t assets = 1'000'000;
    for (int i = 1; i < argc; ++i)
        if (std::string a = argv[i]; a.rfind("--assets=", 0) == 0) assets = std::stoll(a.substr(9));
    // The process id keeps two benches running at once out of each other's directory.
    fs::path dir =
        fs::temp_directory_path() / ("tavrin-folders-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    std::string lib = (dir / "lib").string();
    // The f0 folders are real because the pinned destinations get a stat below, and root0/big is
    // real because it is renamed. The assets themselves are rows only; no photo file is written.
    for (int r = 0; r < 20; ++r) fs::create_directories(lib + "/root" + std::to_string(r) + "/f0");
    fs::create_directories(lib + "/root0/big");

    auto conn = index::open_library_db(dir / "library.sqlite");
    if (!conn) return 1;
    // Each root holds 100 folders; root0/big holds the 100,000 assets of the rename.
    int64_t big = std::min<int64_t>(100'000, assets / 10);
    // One transaction around the whole set-up avoids a commit per statement.
    must(conn->execute_batch("BEGIN"), "begin");
    for (int r = 0; r < 20; ++r)
        must(conn->execute_batch("INSERT INTO roots (path, added_at) VALUES ('" + lib + "/root" +
                                 std::to_string(r) + "', 0)"),
             "root");
    // The recursive query counts i from 0 to assets - 1 inside SQLite, so one statement makes all
    // rows. The first rows fill root0/big; the rest are spread by remainder. With the default
    // size, i = 123456 goes to root 123456 % 20 = 16 and folder 6172 % 100 = 72, which gives
    // root16/f72/123456.jpg. Using i as capture time gives every asset a different one.
    must(conn->execute_batch(
             "WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i + 1 < " +
             std::to_string(assets) +
             ")\n"
             "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
             "captured_at_local)\n"
             "SELECT CASE WHEN i < " +
             std::to_string(big) + " THEN '" + lib +
             "/root0/big/' || i || '.jpg'\n"
             "       ELSE '" +
             lib +
             "/root' || (i % 20) || '/f' || (i / 20 % 100) || '/' || i || '.jpg' END,\n"
             "       i || '.jpg', 100, 0, 0, 0, i FROM n"),
         "assets");
    // Pins folder f0 of each root, in root order, which makes the 20 destinations that the listing
    // must return.
    for (int r = 0; r < 20; ++r)
        must(conn->execute_batch(
                 "INSERT INTO organize_targets (path, pinned, sort_order) VALUES ('" + lib +
                 "/root" + std::to_string(r) + "/f0', 1, " + std::to_string(r + 1) + ")"),
             "target");
    must(conn->execute_batch("COMMIT"), "commit");
    std::printf("index: %lld assets in 20 roots\n", static_cast<long long>(assets));

    // Loads the targets and inspects their paths. Fewer than 20 results would make the run look
    // faster than it is, so that ends the bench.
    double listed = best_of(5, [&] {
        auto targets = commands::load_organize_targets(*conn);
        std::vector<std::string> paths;
        for (const auto& t : *targets) paths.push_back(t.path);
        auto infos = commands::inspect_destination_paths(*conn, paths);
        if (!infos || infos->size() != 20) std::exit(2);
    });
    // Does the work by hand for comparison: reads the roots and pinned paths, then makes two file
    // system calls and one count and cover query per path.
    double direct = best_of(5, [&] {
        std::vector<std::string> roots;
        auto st = conn->prepare("SELECT path FROM roots");
        while (*st->step()) roots.push_back(st->text(0));
        auto t = conn->prepare("SELECT path FROM organize_targets WHERE pinned = 1");
        while (*t->step()) {
            std::string p = t->text(0);
            struct stat sb {};
            struct statvfs vb {};
            ::stat(p.c_str(), &sb);
            ::statvfs(p.c_str(), &vb);
            auto cc = index::folder_count_and_covers(*conn, p);
            if (!cc) std::exit(3);
        }
    });
    std::printf("destinations_list: %.2f ms  direct queries: %.2f ms  ratio %.2f\n", listed * 1e3,
                direct * 1e3, listed / direct);

    // Only the main database file is copied, so the connection is closed first. If a write-ahead
    // log is in use, SQLite folds it into that file when the last connection closes.
    conn->close();
    // Copied before the rename, so that both timed rewrites start from the same rows.
    fs::copy_file(dir / "library.sqlite", dir / "copy.sqlite");
    auto copy = index::open_library_db(dir / "copy.sqlite");
    auto again = index::open_library_db(dir / "library.sqlite");
    if (!copy || !again) return 1;
    AppState state(std::move(*again), dir / "library.sqlite", dir / "thumbs");

    auto t0 = Clock::now();
    // Timed as a whole, with everything that the rename does besides rewriting the index.
    auto rec = folders::rename_folder(state, folders::FolderState{}, lib + "/root0/big", "big2", 1);
    double renamed = seconds_since(t0);
    if (!rec) {
        std::fprintf(stderr, "rename: %s\n", rec.error().display().c_str());
        return 1;
    }
    t0 = Clock::now();
    // Runs on the copy, where the assets still have the old path; the other library has already
    // been renamed.
    auto bare = folders::rewrite_folder_paths(*copy, lib + "/root0/big", lib + "/root0/big2", 1);
    double updates = seconds_since(t0);
    if (!bare) return 1;
    // The ratio shows what the full rename costs over the index rewrite alone.
    std::printf("rename of %lld assets: %.1f ms  bare UPDATEs: %.1f ms  ratio %.2f\n",
                static_cast<long long>(rec->assets), renamed * 1e3, updates * 1e3,
                renamed / updates);
    fs::remove_all(dir);
    return 0;
}
