// First scan and unchanged rescan of a synthetic library, beside a bare `find`
// walk of the same tree measured in the same run.
//
//   scan_bench [--files=100000] [--dir=PATH] [--runs=3] [--fake-probe] [--row-by-row]
//
// Without --dir the library is generated into a temporary folder and removed at
// the end; with --dir it is generated there once and reused by later runs.
// --fake-probe replaces the media probe by one that reads nothing (to time the
// walk and the index writes alone); --row-by-row keeps the first scan off the
// bulk path (indexes kept up to date row by row). The peers: `find` and a read
// of the head of every file (128 KiB, as much as the probe may read) on 8
// threads. CPU time is user+sys of the whole process.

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

extern char** environ;

using namespace tavrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

class BenchApp : public AppHandle {
  public:
    explicit BenchApp(const fs::path& db) {
        auto conn = index::open_library_db(db);
        if (!conn) throw std::runtime_error(conn.error().display());
        state_ = std::make_shared<AppState>(std::move(*conn), db, db.parent_path() / "thumbs");
    }
    std::shared_ptr<AppState> state() const override { return state_; }
    commands::Context context() { return {*this, *state_, jobs}; }
    commands::JobStates jobs;
    void emit(const std::string&, const Json&) override {}
    void exit(int) override {}

  private:
    std::shared_ptr<AppState> state_;
};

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

Json run_scan(BenchApp& app) {
    auto channel = std::make_shared<LastMessage>();
    auto started = commands::scan_start(app.context(), channel, std::nullopt);
    if (!started) throw std::runtime_error(started.error().display());
    scan::wait_for_scan_threads(std::chrono::hours(2));
    return channel->last;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
    uint64_t files = 100000;
    int runs = 3;
    std::string dir_arg;
    bool fake_probe = false;
    bool row_by_row = false;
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
        else {
            std::fprintf(stderr, "unknown argument %s\n", a.c_str());
            return 2;
        }
    }
    fs::path work = fs::temp_directory_path() / ("tavrin-scan-bench-" + std::to_string(getpid()));
    fs::create_directories(work);
    fs::path root = dir_arg.empty() ? work / "library" : fs::path(dir_arg);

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
