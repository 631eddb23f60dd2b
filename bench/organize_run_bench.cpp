// Running organize plans on real files, in one run:
//  1. a move by year/month of 10,000 small files on one volume (every item a
//     no-replace rename under its journal row), in items per second, beside `mv`
//     of a second copy of the same files into the same folders;
//  2. a copy of one 1 GiB file to another volume (written under a hidden name,
//     flushed, both sides hashed with SHA-256, renamed), beside `cp` followed by
//     `sha256sum` of both files.
// The other volume is /dev/shm (a tmpfs) when the bench's folder lies on another
// device, else /var/tmp or /tmp when one of them does; the output names it.
// The files are indexed as a scan indexes them.
//
//   organize_run_bench [--files=10000] [--copy-mib=1024]

#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "fsops/files.hpp"
#include "index/app_state.hpp"
#include "index_like_scan.hpp"
#include "index/migrations.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"

using namespace tavrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::exit(1);
}

template <typename T>
T must(Result<T> r, const char* what) {
    if (!r) die(std::string(what) + ": " + r.error().display());
    return std::move(*r);
}

// The shell's exit status must be success; answers the wall time in seconds.
double run_shell(const std::string& script) {
    auto t0 = Clock::now();
    int rc = std::system(script.c_str());
    double took = seconds_since(t0);
    if (rc == -1 || !WIFEXITED(rc) || WEXITSTATUS(rc) != 0) die("reference failed: " + script.substr(0, 200));
    return took;
}

std::string quoted(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

std::string fs_type(const fs::path& p) {
    struct statfs st {};
    if (::statfs(p.c_str(), &st) != 0) return "unknown";
    switch (static_cast<unsigned long>(st.f_type)) {
        case 0x01021994UL: return "tmpfs";
        case 0xEF53UL: return "ext4";
        case 0x9123683EUL: return "btrfs";
        case 0x58465342UL: return "xfs";
        case 0x794C7630UL: return "overlayfs";
        default: return "type 0x" + [&] {
            char buf[32];
            std::snprintf(buf, sizeof buf, "%lx", static_cast<unsigned long>(st.f_type));
            return std::string(buf);
        }();
    }
}

struct Library {
    fs::path dir;
    std::unique_ptr<AppState> state;
    organize::BatchGate gate;
    std::string lib;
    explicit Library(const fs::path& d) : dir(d) {
        fs::create_directories(dir / "lib");
        lib = fs::canonical(dir / "lib").string();
        auto conn = must(index::open_library_db(dir / "library.sqlite"), "open library");
        state = std::make_unique<AppState>(std::move(conn), dir / "library.sqlite", dir / "thumbs");
        auto db = lock_db(*state);
        if (!db) die("lock");
        if (!(*db)->execute("INSERT INTO roots (path, added_at) VALUES (?1, 0)", lib)) die("root");
    }
    // Rows for files that exist, indexed as a scan indexes them, then dated six
    // hours apart from 2015 on (as a camera's dates would spread them).
    void index_files(const std::vector<std::string>& paths) {
        bench::index_like_scan(*state, std::vector<fs::path>(paths.begin(), paths.end()));
        auto db = lock_db(*state);
        if (!db) die("lock");
        auto& c = **db;
        if (!c.execute_batch("BEGIN")) die("begin");
        auto st = must(c.prepare("UPDATE assets SET captured_at_local = ?2, captured_at_utc = NULL, "
                                 "tz_offset_min = NULL, sort_key = ?2 WHERE path = ?1"),
                       "prepare");
        for (std::size_t i = 0; i < paths.size(); ++i) {
            (void)st.reset();
            if (!st.bind_all(paths[i], int64_t{1420070400} + int64_t(i) * 21600 + 3600)) die("bind");
            if (!st.run()) die("date");
        }
        if (!c.execute_batch("COMMIT")) die("commit");
    }
    organize::StoredPlan confirmed(organize::PlanKind kind, const std::string& dest) {
        organize::PlanRequest r;
        r.kind = kind;
        r.destination_root = dest;
        r.structure = organize::Structure{{organize::FolderSegment::Year, organize::FolderSegment::Month}};
        organize::AssetScope s;
        s.kind = organize::AssetScope::Kind::Subtree;
        s.path = lib;
        s.include_children = true;
        r.scope = s;
        auto plan = must(organize::plan_create_blocking(*state, r, std::string("bench")), "plan");
        return must(organize::confirm_plan(*state, plan.id), "confirm");
    }
};

// n small files in 97 folders; answers their paths.
std::vector<std::string> write_small_files(const std::string& root, int n) {
    std::vector<std::string> out;
    std::string bytes(4096, 'p');
    for (int i = 0; i < n; ++i) {
        fs::path folder = fs::path(root) / ("d" + std::to_string(i % 97));
        if (i < 97) fs::create_directories(folder);
        fs::path p = folder / ("IMG_" + std::to_string(i) + ".JPG");
        std::memcpy(bytes.data(), &i, sizeof i);
        std::ofstream(p, std::ios::binary) << bytes;
        out.push_back(p.string());
    }
    return out;
}

void write_big_file(const fs::path& p, uint64_t mib) {
    std::vector<uint64_t> block((1u << 20) / sizeof(uint64_t));
    uint64_t x = 0x9E3779B97F4A7C15ULL;
    std::FILE* f = std::fopen(p.c_str(), "wb");
    if (!f) die("cannot write " + p.string());
    for (uint64_t m = 0; m < mib; ++m) {
        for (auto& w : block) {
            x ^= x << 13;
            x ^= x >> 7;
            x ^= x << 17;
            w = x;
        }
        if (std::fwrite(block.data(), sizeof(uint64_t), block.size(), f) != block.size())
            die("short write " + p.string());
    }
    std::fclose(f);
}

// The other volume: a folder on a different mount than `here`.
std::optional<fs::path> other_volume(const fs::path& here) {
    auto mine = fsops::mount_of(here);
    for (const char* candidate : {"/dev/shm", "/var/tmp", "/tmp"}) {
        auto theirs = fsops::mount_of(candidate);
        if (mine && theirs && !(*mine == *theirs) && ::access(candidate, W_OK) == 0)
            return fs::path(candidate);
    }
    return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 10'000;
    uint64_t copy_mib = 1024;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--files=", 0) == 0) files = std::stoi(a.substr(8));
        if (a.rfind("--copy-mib=", 0) == 0) copy_mib = std::stoull(a.substr(11));
    }
    const std::string tag = "tavrin-run-bench-" + std::to_string(::getpid());
    fs::path dir = fs::temp_directory_path() / tag;
    fs::remove_all(dir);
    fs::create_directories(dir);
    dir = fs::canonical(dir);
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    std::printf("bench folder %s (%s)\n", dir.c_str(), fs_type(dir).c_str());

    // 1. Same volume: a move by year/month, every item a rename.
    {
        Library L(dir / "same");
        auto paths = write_small_files(L.lib, files);
        L.index_files(paths);
        fs::create_directories(dir / "same" / "dest");
        std::string dest = fs::canonical(dir / "same" / "dest").string();
        auto plan = L.confirmed(organize::PlanKind::Move, dest);
        if (int64_t(plan.items.size()) != files) die("plan has " + std::to_string(plan.items.size()) + " items");

        // The reference gets the same files at the same relative places.
        std::string ref_lib = (dir / "ref" / "lib").string(), ref_dest = (dir / "ref" / "dest").string();
        write_small_files(ref_lib, files);
        std::map<std::string, std::vector<std::string>> by_folder;
        for (const auto& item : plan.items) {
            std::string src = ref_lib + item.source.substr(L.lib.size());
            std::string dst = ref_dest + item.destination.substr(dest.size());
            by_folder[fs::path(dst).parent_path().string()].push_back(src);
        }
        std::string script = "set -e\n";
        std::string mkdirs = "mkdir -p";
        for (const auto& [folder, _] : by_folder) mkdirs += " " + quoted(folder);
        script += mkdirs + "\n";
        for (const auto& [folder, srcs] : by_folder) {
            script += "mv -n -t " + quoted(folder);
            for (const auto& s : srcs) script += " " + quoted(s);
            script += "\n";
        }
        fs::path script_file = dir / "ref" / "mv.sh";
        std::ofstream(script_file) << script;
        ::sync();

        auto t0 = Clock::now();
        auto ran = must(organize::execute_plan(*L.state, L.gate, plan.id, nullptr), "execute");
        double ours = seconds_since(t0);
        if (ran.done != files || ran.failed != 0)
            die("execute moved " + std::to_string(ran.done) + ", failed " + std::to_string(ran.failed));
        double mv = run_shell("sh " + quoted(script_file.string()));
        std::printf("same-volume move of %d files: %.0f ms, %.0f items/s (goal >= 1000)\n", files,
                    ours * 1e3, files / ours);
        std::printf("  mv of the same files into the same folders: %.0f ms, %.0f items/s; ratio %.2f\n",
                    mv * 1e3, files / mv, ours / mv);
    }

    // 2. Another volume: a copy of one large file.
    auto other = other_volume(dir);
    if (copy_mib == 0) {
        std::printf("cross-volume copy: skipped (--copy-mib=0)\n");
    } else if (!other) {
        std::printf("cross-volume copy: skipped, no writable folder on another file system\n");
    } else {
        fs::path there = *other / tag;
        fs::create_directories(there / "dest");
        std::printf("cross-volume copy to %s (%s)\n", other->c_str(), fs_type(*other).c_str());
        Library L(dir / "copy");
        fs::path big = fs::path(L.lib) / "BIG.MOV";
        write_big_file(big, copy_mib);
        L.index_files({big.string()});
        std::string dest = fs::canonical(there / "dest").string();
        double ours = 1e18, ref = 1e18;
        for (int round = 0; round < 2; ++round) {
            auto plan = L.confirmed(organize::PlanKind::Copy, dest);
            if (plan.items.size() != 1) die("copy plan has no item");
            auto t0 = Clock::now();
            auto ran =
                must(organize::execute_plan(*L.state, L.gate, plan.id, nullptr), "execute copy");
            ours = std::min(ours, seconds_since(t0));
            if (ran.done != 1) die("copy failed: " + (ran.failures.empty() ? "" : ran.failures[0].message));
            // The folder the plan chose stays (one made anew at its path is
            // another folder to a plan); only the copy goes.
            for (const auto& e : fs::directory_iterator(there / "dest")) fs::remove_all(e.path());
            {
                auto db = lock_db(*L.state);
                (void)(*db)->execute_batch("DELETE FROM assets WHERE id > 1");
            }
            fs::path copy = there / "ref.bin";
            ref = std::min(ref, run_shell("cp " + quoted(big.string()) + " " + quoted(copy.string()) +
                                          " && sha256sum " + quoted(big.string()) + " " +
                                          quoted(copy.string()) + " > /dev/null"));
            fs::remove(copy);
        }
        std::printf("cross-volume copy of %llu MiB: %.0f ms, %.0f MiB/s\n",
                    static_cast<unsigned long long>(copy_mib), ours * 1e3, copy_mib / ours);
        std::printf("  cp + sha256sum of both: %.0f ms; ratio %.2f (goal <= 1.5)\n", ref * 1e3,
                    ours / ref);
        fs::remove_all(there);
    }
    fs::remove_all(dir);
    return 0;
}
