// First scan and unchanged rescan of a synthetic library, beside a bare `find`
// walk of the same tree measured in the same run; or, with --add, new files
// added to a library that is already indexed, beside the first scan of the same
// files into an empty library.
//
//   scan_bench [--files=100000] [--dir=PATH] [--runs=3] [--fake-probe] [--row-by-row]
//   scan_bench --add=M [--files=N] [--dir=PATH] [--library-db=PATH] [--generate-only]
//              [--runs=3] [--fake-probe]
//
// Without --dir the library is generated into a temporary folder and removed at
// the end; with --dir it is generated there once and reused by later runs.
// --fake-probe replaces the media probe by one that reads nothing (to time the
// walk and the index writes alone); --row-by-row keeps the first scan off the
// bulk path (indexes kept up to date row by row). The peers: `find` and a read
// of the head of every file (128 KiB, as much as the probe may read) on 8
// threads. CPU time is user+sys of the whole process.
//
// --add=M: a library of N files (DIR/base) indexed by a first scan, then M new
// files (DIR/card-M) scanned three ways in each run: into an empty library (the
// peer), as a second root of the library of N, and moved under the library's
// first root (the scan then walks the N known files too; an unchanged rescan of
// the N files is timed beside it). Each way starts from a copy of the indexed
// library. --library-db keeps that indexed library (made once, copied by later
// runs); --generate-only stops once it is made.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "gen_library.hpp"
#include "index/migrations.hpp"
#include "lib/app.hpp"
#include "media/live_photo.hpp"
#include "scan/root_scan.hpp"
#include "scan/runner.hpp"
#include "scan/seams.hpp"
#include "scan/tables.hpp"
#include "scan/walker.hpp"

#include "bench_app.hpp"

extern char** environ;

using namespace tavrin;
using tavrin::bench::BenchApp;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class LastMessage : public Channel {
  public:
    void send(const Json& m) override { last = m; }
    Json last;
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

long peak_rss_kib() {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    return -1;
}

double time_find(const fs::path& root) {
    std::string r = root.string();
    std::vector<char*> argv = {const_cast<char*>("find"),
                               r.data(),
                               const_cast<char*>("-type"),
                               const_cast<char*>("f"),
                               const_cast<char*>("-printf"),
                               const_cast<char*>("%s %T@\n"),
                               nullptr};
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t = Clock::now();
    pid_t pid = 0;
    if (posix_spawnp(&pid, "find", &fa, nullptr, argv.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    posix_spawn_file_actions_destroy(&fa);
    return seconds_since(t);
}

double time_walk(const fs::path& root, uint64_t& files) {
    scan::WalkOptions options;
    options.filter = [](const std::string&, std::vector<scan::DirChild>& children) {
        for (auto& c : children) c.want_stat = c.type == scan::EntryType::File;
    };
    files = 0;
    auto t = Clock::now();
    scan::walk_tree(root.string(), options, [&](scan::WalkEntry& e) {
        if (e.type == scan::EntryType::File) ++files;
        return true;
    });
    return seconds_since(t);
}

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

// The head of every file read on 8 threads: what the probe cannot do without.
double time_read_heads(const fs::path& root) {
    std::vector<std::string> files;
    scan::WalkOptions options;
    scan::walk_tree(root.string(), options, [&](scan::WalkEntry& e) {
        if (e.type == scan::EntryType::File) files.push_back(e.path);
        return true;
    });
    std::atomic<std::size_t> next{0};
    auto t = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i)
        threads.emplace_back([&] {
            std::vector<char> buf(128 * 1024);
            for (std::size_t k; (k = next++) < files.size();) {
                int fd = ::open(files[k].c_str(), O_RDONLY | O_CLOEXEC);
                if (fd < 0) continue;
                (void)!::read(fd, buf.data(), buf.size());
                ::close(fd);
            }
        });
    for (auto& th : threads) th.join();
    return seconds_since(t);
}

Json run_scan(BenchApp& app,
              const std::optional<std::vector<int64_t>>& roots = std::nullopt) {
    auto channel = std::make_shared<LastMessage>();
    auto started = commands::scan_start(app.context(), channel, roots);
    if (!started) throw std::runtime_error(started.error().display());
    scan::wait_for_scan_threads(std::chrono::hours(2));
    return channel->last;
}

// Generates `files` files under `root` unless an earlier run did.
void generate_once(const fs::path& root, uint64_t files, uint32_t seed) {
    const fs::path marker = root / (".generated-" + std::to_string(files));
    if (fs::exists(marker)) return;
    fs::remove_all(root);
    auto t = Clock::now();
    auto stats = bench::generate_library(root, files, seed);
    std::ofstream(marker) << "";
    std::printf("generated %llu files under %s, %.1f MB in %.2f s\n",
                (unsigned long long)stats.files, root.c_str(), stats.bytes / 1e6,
                seconds_since(t));
}

void remove_db(const fs::path& db) {
    for (const char* tail : {"", "-wal", "-shm"}) fs::remove(db.string() + tail);
}

// A closed library database, with its log when one is left.
void copy_db(const fs::path& from, const fs::path& to) {
    remove_db(to);
    for (const char* tail : {"", "-wal"})
        if (fs::exists(from.string() + tail))
            fs::copy_file(from.string() + tail, to.string() + tail);
}

int64_t add_root(BenchApp& app, const fs::path& root) {
    auto r = commands::roots_add(app.context(), root.string());
    if (!r) throw std::runtime_error(r.error().display());
    return (*r)["id"].get<int64_t>();
}

struct Timed {
    double wall = 0, cpu = 0, batches = 0, indexes = 0;
    uint64_t rows = 0;
    Json last;
};

Timed timed_scan(BenchApp& app, const std::optional<std::vector<int64_t>>& roots) {
    Timed out;
    const auto w0 = scan::write_times();
    const double c0 = cpu_seconds();
    const auto t = Clock::now();
    out.last = run_scan(app, roots);
    out.wall = seconds_since(t);
    out.cpu = cpu_seconds() - c0;
    const auto w = scan::write_times();
    out.batches = w.batch_seconds - w0.batch_seconds;
    out.indexes = w.index_seconds - w0.index_seconds;
    out.rows = w.rows - w0.rows;
    if (out.last.value("phase", std::string()) != "done")
        throw std::runtime_error("the scan ended with " + out.last.dump());
    return out;
}

void print_timed(const char* what, const Timed& t, const std::string& load) {
    std::printf("%-28s %7.3f s  cpu %7.3f s  indexed %7s  writer %.3f s in batches (%.1f us a "
                "row), %.3f s making indexes  [load %s]\n",
                what, t.wall, t.cpu, t.last["indexed"].dump().c_str(), t.batches,
                t.batches * 1e6 / std::max<double>(1, double(t.rows)), t.indexes, load.c_str());
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

// New files added to a library that is already indexed (see the head of the file).
int run_add(uint64_t files, uint64_t added, const fs::path& dir, const fs::path& work,
            const std::string& library_db, bool generate_only, int runs,
            const std::string& only) {
    auto wanted = [&](const char* way) { return only.empty() || only == way; };
    const fs::path base = dir / "base";
    const fs::path card = dir / ("card-" + std::to_string(added));
    const fs::path moved = base / "zz-added";
    generate_once(base, files, 1);
    generate_once(card, added, 2);
    if (fs::exists(moved)) fs::rename(moved, card);  // left by a run that died

    const fs::path indexed =
        library_db.empty() ? work / "indexed.sqlite" : fs::path(library_db);
    const fs::path indexed_marker = indexed.string() + ".files-" + std::to_string(files);
    if (!fs::exists(indexed) || !fs::exists(indexed_marker)) {
        remove_db(indexed);
        auto t = Clock::now();
        {
            BenchApp app(indexed);
            add_root(app, base);
            Json first = run_scan(app);
            std::printf("library of %s files indexed by a first scan in %.1f s\n",
                        first["indexed"].dump().c_str(), seconds_since(t));
        }
        std::ofstream(indexed_marker) << "";
    }
    if (generate_only) return 0;

    time_find(base);  // warms the caches for everyone
    time_find(card);
    const fs::path db = work / "library.sqlite";
    // Each way's times over the runs: the machine's own noise moves a single run
    // by a fifth either way, so the ratio of the medians is printed at the end.
    std::vector<double> firsts, seconds, unders, unders_less_rescan;
    for (int run = 1; run <= runs; ++run) {
        std::printf("run %d of %d\n", run, runs);
        Timed first, second, under, rescan;
        std::string l_first, l_second, l_under, l_rescan;
        if (wanted("first")) {
            remove_db(db);
            BenchApp app(db);
            add_root(app, card);
            l_first = load_line();
            first = timed_scan(app, std::nullopt);
        }
        if (wanted("second")) {
            copy_db(indexed, db);
            BenchApp app(db);
            const int64_t id = add_root(app, card);
            l_second = load_line();
            second = timed_scan(app, std::vector<int64_t>{id});
        }
        if (wanted("under")) {
            copy_db(indexed, db);
            BenchApp app(db);
            l_rescan = load_line();
            rescan = timed_scan(app, std::nullopt);
            fs::rename(card, moved);
            try {
                l_under = load_line();
                under = timed_scan(app, std::nullopt);
            } catch (...) {
                fs::rename(moved, card);
                throw;
            }
            fs::rename(moved, card);
        }
        if (wanted("first")) print_timed("first scan into empty", first, l_first);
        if (wanted("second")) print_timed("added as a second root", second, l_second);
        if (wanted("under")) {
            print_timed("unchanged rescan of base", rescan, l_rescan);
            print_timed("added under the first root", under, l_under);
        }
        if (!only.empty()) continue;
        firsts.push_back(first.wall);
        seconds.push_back(second.wall);
        unders.push_back(under.wall);
        unders_less_rescan.push_back(under.wall - rescan.wall);
        std::printf("second root / first scan      %.2fx wall, %.2fx cpu\n",
                    second.wall / first.wall, second.cpu / first.cpu);
        std::printf("under the first / first scan  %.2fx wall (%.2fx less the rescan), %.2fx "
                    "cpu  (goal: at most 1.5x)\n",
                    under.wall / first.wall, (under.wall - rescan.wall) / first.wall,
                    under.cpu / first.cpu);
    }
    if (runs > 1 && only.empty()) {
        const double f = median(firsts);
        std::printf("medians of %d runs: first scan %.3f s, second root %.3f s (%.2fx), under the "
                    "first %.3f s (%.2fx, %.2fx less the rescan)  (goal: at most 1.5x)\n",
                    runs, f, median(seconds), median(seconds) / f, median(unders),
                    median(unders) / f, median(unders_less_rescan) / f);
    }
    remove_db(db);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t files = 100000;
    int runs = 3;
    std::string dir_arg;
    bool fake_probe = false;
    bool row_by_row = false;
    uint64_t added = 0;
    std::string library_db;
    bool generate_only = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--files=", 0) == 0)
            files = std::stoull(a.substr(8));
        else if (a.rfind("--dir=", 0) == 0)
            dir_arg = a.substr(6);
        else if (a.rfind("--runs=", 0) == 0)
            runs = std::max(1, std::stoi(a.substr(7)));
        else if (a == "--fake-probe")
            fake_probe = true;
        else if (a == "--row-by-row")
            row_by_row = true;
        else if (a.rfind("--add=", 0) == 0)
            added = std::stoull(a.substr(6));
        else if (a.rfind("--library-db=", 0) == 0)
            library_db = a.substr(13);
        else if (a == "--generate-only")
            generate_only = true;
        else if (a.rfind("--only=", 0) == 0)
            only = a.substr(7);
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    fs::path work = fs::temp_directory_path() / ("tavrin-scan-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path root = dir_arg.empty() ? work / "library" : fs::path(dir_arg);

    if (fake_probe) {
        scan::set_scan_hooks_for_tests({[](const domain::ProbeInput& in) {
                                            domain::ProbeResult r;
                                            r.path = in.path.string();
                                            r.filename = in.path.filename().string();
                                            r.volume_id = in.volume_id;
                                            r.size = in.size;
                                            r.mtime = in.mtime;
                                            r.width = 96;
                                            r.height = 64;
                                            if (auto mov = media::find_live_companion(r.path)) {
                                                r.kind = domain::AssetKind::LivePair;
                                                r.live_motion_path = mov->string();
                                            }
                                            if (scan::is_video_extension(in.ext)) {
                                                r.kind = domain::AssetKind::Video;
                                                r.video_probe_version = 1;
                                            }
                                            return r;
                                        },
                                        nullptr, nullptr, !row_by_row});
    } else if (row_by_row) {
        scan::ScanHooks hooks;
        hooks.bulk_first_fill = false;
        scan::set_scan_hooks_for_tests(hooks);
    }

    if (added > 0) {
        int rc = 1;
        try {
            rc = run_add(files, added, root, work, library_db, generate_only, runs, only);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "%s\n", e.what());
        }
        fs::remove_all(work);  // the databases, and the files unless --dir keeps them
        return rc;
    }
    auto t = Clock::now();
    if (!fs::exists(root / (".generated-" + std::to_string(files)))) {
        fs::remove_all(root);
        auto stats = bench::generate_library(root, files);
        std::ofstream(root / (".generated-" + std::to_string(files))) << "";
        std::printf(
            "generated %llu files (%llu jpeg, %llu png, %llu heic + %llu live movies, "
            "%llu videos, %llu side files), %.1f MB in %.2f s\n",
            (unsigned long long)stats.files, (unsigned long long)stats.jpeg,
            (unsigned long long)stats.png, (unsigned long long)stats.heic,
            (unsigned long long)stats.live_movies, (unsigned long long)stats.videos,
            (unsigned long long)stats.other, stats.bytes / 1e6, seconds_since(t));
    }
    time_find(root);  // warms the caches for everyone
    std::vector<double> finds, walks, rescans, heads;
    uint64_t walked = 0;
    for (int i = 0; i < runs; ++i) finds.push_back(time_find(root));
    for (int i = 0; i < runs; ++i) walks.push_back(time_walk(root, walked));
    for (int i = 0; i < runs; ++i) heads.push_back(time_read_heads(root));
    std::printf("load average before the scan: %s\n", load_line().c_str());

    BenchApp app(work / "library.sqlite");
    if (auto r = commands::roots_add(app.context(), root.string()); !r) {
        std::fprintf(stderr, "%s\n", r.error().display().c_str());
        return 1;
    }
    t = Clock::now();
    double cpu0 = cpu_seconds();
    auto writes0 = scan::write_times();
    Json first = run_scan(app);
    auto writes = scan::write_times();
    double first_s = seconds_since(t);
    double first_cpu = cpu_seconds() - cpu0;
    std::printf("load average after the scan:  %s\n", load_line().c_str());
    long rss_first = peak_rss_kib();
    Json again;
    for (int i = 0; i < runs; ++i) {
        t = Clock::now();
        again = run_scan(app);
        rescans.push_back(seconds_since(t));
    }
    for (int i = 0; i < runs; ++i) finds.push_back(time_find(root));

    double find_s = median(finds), rescan_s = median(rescans), heads_s = median(heads);
    std::printf("probe: %s, first scan %s\n", fake_probe ? "fake (reads nothing)" : "real",
                row_by_row ? "row by row" : "in bulk");
    std::printf("find -type f -printf '%%s %%T@\\n'   median %.3f s\n", find_s);
    std::printf("walker alone (%llu files)          median %.3f s\n", (unsigned long long)walked,
                median(walks));
    std::printf("read the head of every file, 8 thr median %.3f s\n", heads_s);
    std::printf("first scan                        %.3f s  cpu %.3f s  indexed %s, failed %s, "
                "phase %s\n",
                first_s, first_cpu, first["indexed"].dump().c_str(),
                first["failed"].dump().c_str(), first["phase"].get<std::string>().c_str());
    std::printf("writer, lock held                 %.3f s in batches (%.1f us per row), %.3f s "
                "making indexes again (goal: at most 50 us per row in all)\n",
                writes.batch_seconds - writes0.batch_seconds,
                (writes.batch_seconds - writes0.batch_seconds) * 1e6 /
                    std::max<double>(1, double(writes.rows - writes0.rows)),
                writes.index_seconds - writes0.index_seconds);
    std::printf("first scan / read of every head   %.2fx\n", first_s / heads_s);
    std::printf("first scan / find                 %.2fx\n", first_s / find_s);
    std::printf("first scan per file               %.1f us wall, %.1f us cpu\n",
                first_s * 1e6 / std::max<double>(1, first["indexed"].get<double>()),
                first_cpu * 1e6 / std::max<double>(1, first["indexed"].get<double>()));
    std::printf("unchanged rescan                  median %.3f s  unchanged %s, indexed %s\n",
                rescan_s, again["unchanged"].dump().c_str(), again["indexed"].dump().c_str());
    std::printf("rescan / find                     %.2fx (goal: at most 2x)\n", rescan_s / find_s);
    std::printf(
        "peak memory                       %.1f MB after first scan, %.1f MB at end "
        "(goal: under 300 MB)\n",
        rss_first / 1024.0, peak_rss_kib() / 1024.0);
    fs::remove_all(work);  // the database, and the library unless --dir keeps it
    return 0;
}
