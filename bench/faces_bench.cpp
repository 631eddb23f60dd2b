// The face index over generated 12 MP photos with stand-in models, cold (no
// cached thumbnail: every photo is rendered at 1024 first) and warm (the 1024
// renderings cached), beside `vipsthumbnail -s 1024` in three processes over the
// same files, in one run.
//
//   faces_bench [--photos=2000] [--data=DIR]
//
// The photos are generated once into DIR (default /var/tmp/tavrin-faces-bench)
// and kept; the models are written by Debian's python3-onnx.

#include <vips/vips.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/context.hpp"
#include "commands/faces.hpp"
#include "faces/job.hpp"
#include "index/face_rows.hpp"
#include "index/migrations.hpp"
#include "lib/app.hpp"
#include "media/vips_init.hpp"

#include "bench_app.hpp"
#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;
namespace fs = std::filesystem;

namespace {

// Smooth colour fields with grain, 4000 x 3000, bright enough for the stand-in
// detector to find its one face.
bool generate_one(const fs::path& path, int seed) {
    // Starts as nulls so that the release loop can tell which bands exist.
    VipsImage* bands[3] = {};
    // Each band is 250 x 188 and becomes 4000 x 3008 when enlarged 16 times. The seeds never
    // overlap between photos: photo 0 uses 0 to 2, photo 1 uses 3 to 5. The same index therefore
    // gives the same noise on every run.
    for (int b = 0; b < 3; ++b)
        if (vips_gaussnoise(&bands[b], 250, 188, "sigma", 40.0, "mean", 170.0, "seed", seed * 3 + b,
                            nullptr) != 0)
            return false;
    VipsImage *joined = nullptr, *smooth = nullptr, *pixels = nullptr, *srgb = nullptr;
    // The three grey bands are joined into one image first. The vips_copy step changes no pixel;
    // it only labels the bands as sRGB, so that the JPEG is saved as colour.
    bool ok = vips_bandjoin(bands, &joined, 3, nullptr) == 0 &&
              vips_resize(joined, &smooth, 16.0, "kernel", VIPS_KERNEL_CUBIC, nullptr) == 0 &&
              vips_cast_uchar(smooth, &pixels, nullptr) == 0 &&
              vips_copy(pixels, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
              vips_jpegsave(srgb, path.c_str(), "Q", 90, nullptr) == 0;
    for (VipsImage* i : {bands[0], bands[1], bands[2], joined, smooth, pixels, srgb})
        if (i) g_object_unref(i);
    return ok;
}

// Four threads share the work. The vector has its full size before they start and each index is
// handed out once, so the threads write to separate slots and need no lock. The returned list is
// in index order whichever thread finished first.
std::vector<fs::path> generate(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::vector<fs::path> files(count);
    std::atomic<int> next{0};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            // The atomic increment claims an index; a thread stops once it draws one at or past
            // count.
            for (int i = next++; i < count; i = next++) {
                char name[32];
                std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
                files[i] = dir / name;
                // Photos from an earlier run are reused, so a larger count only adds the missing
                // ones.
                if (fs::exists(files[i])) continue;
                // The photo is written under a temporary name and renamed when complete. Without
                // this, an interrupted run would leave a partial file that the exists check
                // accepts next time.
                fs::path tmp = dir / (std::string(name) + ".part");
                if (generate_one(tmp, i)) fs::rename(tmp, files[i]);
            }
            // libvips keeps per-thread data, which a thread that it did not start itself must free
            // before it ends.
            vips_thread_shutdown();
        });
    for (auto& w : workers) w.join();
    return files;
}

// Keeps just the newest message, which is enough to see how the job ended.
struct CountingChannel : Channel {
    Json last;
    void send(const Json& m) override { last = m; }
};

// Runs the job on the calling thread, so the measured time ends when the job returns.
double run_job(BenchApp& app, const char* label) {
    auto channel = std::make_shared<CountingChannel>();
    auto& flags = app.jobs.faces.flags;
    // Set before the call, as the job is handed this same flag.
    flags.running->store(true);
    auto t0 = Clock::now();
    faces::face_index_job(app, commands::entry::face_progress_to(channel), flags.running,
                          flags.cancel);
    double secs = since(t0);
    std::printf("%-5s face index: %.2f s (last message %s)\n", label, secs,
                channel->last.dump().c_str());
    // A run that ended in another phase would give a time for incomplete work, so the whole bench
    // stops instead.
    if (channel->last.value("phase", "") != "done") std::exit(1);
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    int photos = 2000;
    fs::path data = "/var/tmp/tavrin-faces-bench";
    // Arguments that match neither prefix are ignored. The offsets 9 and 7 are the lengths of the
    // two prefixes.
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--photos=", 0) == 0) photos = std::atoi(a.c_str() + 9);
        if (a.rfind("--data=", 0) == 0) data = a.substr(7);
    }
    if (!media::ensure_vips()) return 2;
    auto files = generate(data / "photos", photos);

    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/var/tmp/tavrin-faces-run-XXXXXX";
    // Cache and data directories are both pointed into the new directory. The cold run thus finds
    // no thumbnails from before, and the user's own library stays out of it.
    fs::path work = ::mkdtemp(tmpl);
    ::setenv("XDG_CACHE_HOME", (work / "cache").c_str(), 1);
    ::setenv("XDG_DATA_HOME", (work / "data").c_str(), 1);
    fs::path models = work / "data" / "com.tavrin.app" / "models" / "face";
    fs::create_directories(models);
    const std::string script = std::string(TAVRIN_SOURCE_DIR) + "/tests/support/stand_in_models.py";
    // The detector script is waited for before the embedder script starts, and a failure of either
    // ends the bench.
    if (wait_for(spawn_quiet({"/usr/bin/python3", script, "face-detector",
                        (models / media::kFaceDetectorFile).string()})) != 0 ||
        wait_for(spawn_quiet({"/usr/bin/python3", script, "face-embedder",
                        (models / media::kFaceRecognizerFile).string()})) != 0) {
        std::fprintf(stderr, "the stand-in models could not be written (python3-onnx?)\n");
        return 1;
    }

    auto conn = index::open_library_db(work / "library.sqlite");
    if (!conn) return 1;
    (void)conn->execute_batch("BEGIN");
    // All rows go into one transaction; otherwise SQLite would commit after each INSERT. Size and
    // modification time are fixed placeholders, not read from the files.
    for (const auto& f : files)
        (void)conn->execute(
            "INSERT INTO assets (path, filename, size, mtime, kind, status, created_at, "
            "updated_at) "
            "VALUES (?1, ?2, 0, 1000, 'image', 'ok', 0, 0)",
            f.string(), f.filename().string());
    (void)conn->execute_batch("COMMIT");
    // The state takes over the connection, and its thumbnail directory lies below the
    // XDG_CACHE_HOME set above.
    auto state = std::make_shared<AppState>(std::move(*conn), work / "library.sqlite",
                                            work / "cache" / "com.tavrin.app" / "thumbs");
    BenchApp app(state);

    // Warm the page cache so that both tools read from memory.
    std::vector<char> buf(1 << 20);
    // The bytes are thrown away. The last, shorter read ends the loop but has still pulled the
    // tail of the file into memory.
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buf.data(), std::streamsize(buf.size()))) {
        }
    }

    double cold = run_job(app, "cold");
    {
        // Only the index is reset, so the next run must find the faces again but can use the
        // cached renderings. The block releases the lock before that run starts.
        auto db = state->db.lock();
        (void)index::reset_face_index(**db);
    }
    double warm = run_job(app, "warm");

    // The reference: three vipsthumbnail processes, a third of the files each.
    fs::path out = work / "vips";
    fs::create_directories(out);
    std::vector<pid_t> pids;
    auto t0 = Clock::now();
    for (int p = 0; p < 3; ++p) {
        // vipsthumbnail itself replaces %s with the base name of each input.
        std::vector<std::string> argv = {"vipsthumbnail", "-s", "1024", "-o",
                                         (out / "%s.jpg").string()};
        // Files are dealt out in turn: the first process gets 0, 3, 6 and so on. With 2000 photos
        // the shares are 667, 667 and 666.
        for (std::size_t i = p; i < files.size(); i += 3) argv.push_back(files[i].string());
        pids.push_back(spawn_quiet(argv));
    }
    // The clock stops when the last process is done, so the slowest one sets the time.
    for (pid_t pid : pids) wait_for(pid);
    double vips = since(t0);
    std::printf("vipsthumbnail -s 1024 x3: %.2f s for %zu photos\n", vips, files.size());
    std::printf(
        "cold / vipsthumbnail = %.2f (goal at most 1.5); vipsthumbnail / warm = %.2f "
        "(goal at least 4)\n",
        cold / vips, vips / warm);
    // The error code form keeps a failed clean-up from throwing. The photos lie outside this
    // directory and stay for the next run.
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
