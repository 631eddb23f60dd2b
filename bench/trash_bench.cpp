// Moving 2000 photos to the desktop Trash and back through the journalled
// engine, beside `gio trash` of 2000 files of the same sizes in the same run.
// The photos are indexed as a scan indexes them.
//
//   trash_bench [--files=2000]

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "index/app_state.hpp"
#include "index_like_scan.hpp"
#include "index/migrations.hpp"
#include "trash/engine.hpp"

// Builds a scratch folder of equal files, indexes them, and times the engine trashing them by
// asset id and then undoing that batch. The undo needs the batch id the trashing returned, so the
// order is fixed. A second set of files then goes to one gio process for comparison. A shortfall
// in indexing, trashing or undoing ends the run with 1 before any ratio is printed.
extern char** environ;

using namespace tavrin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Writes n files of 204,800 bytes, named from IMG_10000.JPG upward. Each stream is a temporary, so
// its file is flushed and closed before the next one starts.
std::vector<fs::path> make_files(const fs::path& dir, int n) {
    fs::create_directories(dir);
    std::string bytes(200 * 1024, 'p');
    std::vector<fs::path> out;
    for (int i = 0; i < n; ++i) {
        out.push_back(dir / ("IMG_" + std::to_string(10000 + i) + ".JPG"));
        std::ofstream(out.back(), std::ios::binary) << bytes;
    }
    return out;
}

// Looks the program up in PATH and waits for it. argv is taken by value because the spawn call
// wants writable, null-terminated strings that outlive it. Returns the exit code, or -1 when the
// program did not start or was ended by a signal.
int run(std::vector<std::string> argv) {
    std::vector<char*> args;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

int main(int argc, char** argv) {
    int files = 2000;
    for (int i = 1; i < argc; ++i)
        if (std::string a = argv[i]; a.rfind("--files=", 0) == 0) files = std::stoi(a.substr(8));

    // mkdtemp replaces the X characters in place, so this must be a writable array.
    char tmpl[] = "/var/tmp/tavrin-trash-bench-XXXXXX";
    fs::path root = ::mkdtemp(tmpl);
    // Set before the engine or gio runs; the gio child inherits it through environ.
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);

    auto photos = make_files(root / "photos", files);
    auto conn = index::open_library_db(root / "library.sqlite");
    if (!conn) return 1;
    AppState state(std::move(*conn), root / "library.sqlite", root / "thumbs");
    bench::index_like_scan(state, photos);
    std::vector<int64_t> ids;
    {
        // The block releases the database lock before state is handed to the engine.
        auto db = state.db.lock();
        auto st = (*db)->prepare("SELECT id FROM assets ORDER BY id");
        while (st && st->step().value_or(false)) ids.push_back(st->int64(0));
    }
    // The loop above also stops on a failed step, and this count catches the ids that would then
    // be lacking.
    if (ids.size() != photos.size()) {
        std::fprintf(stderr, "indexed %zu of %zu files\n", ids.size(), photos.size());
        return 1;
    }

    auto t0 = Clock::now();
    auto out = trash::execute_trash(state, trash::TrashState{}, ids, 1, "organize", false);
    double trash_s = seconds_since(t0);
    if (!out || out->files != static_cast<uint64_t>(files)) {
        std::fprintf(stderr, "trash failed\n");
        return 1;
    }
    t0 = Clock::now();
    auto back = trash::undo_trash_batch(state, trash::TrashState{}, out->batch_id, 2);
    double undo_s = seconds_since(t0);
    if (!back || back->done != static_cast<uint64_t>(files)) {
        std::fprintf(stderr, "undo failed\n");
        return 1;
    }

    // Made outside the timed span, like the first set.
    auto others = make_files(root / "gio", files);
    std::vector<std::string> cmd{"gio", "trash"};
    for (auto& p : others) cmd.push_back(p.string());
    t0 = Clock::now();
    int rc = run(cmd);
    // Includes starting the gio process and waiting for its exit.
    double gio_s = seconds_since(t0);

    std::printf("files                 %d\n", files);
    std::printf("trash_assets engine   %.3f s\n", trash_s);
    std::printf("trash_undo engine     %.3f s\n", undo_s);
    std::printf("gio trash             %.3f s (exit %d)\n", gio_s, rc);
    // Above 1 the engine is slower: 3.0 s against 2.0 s prints 1.50.
    std::printf("ratio trash/gio       %.2f\n", trash_s / gio_s);
    std::printf("ratio undo/gio        %.2f\n", undo_s / gio_s);
    // With an error code, a failed cleanup does not throw.
    std::error_code ec;
    fs::remove_all(root, ec);
    return 0;
}
