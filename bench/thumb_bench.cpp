// Thumbnail throughput: renders 256 and 1024 thumbnails of a folder of large
// JPEGs on the thumbnail pool and reports thumbnails per second.
//
//   thumb_bench generate <dir> <count>   photo-like 12-24 MP JPEGs (kept if present)
//   thumb_bench run <dir> <out> <size>   renders every *.jpg of <dir> at <size>
//
// bench/thumb_bench.sh runs both beside vipsthumbnail on the same files.

#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "media/thumb.hpp"
#include "media/vips_init.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

struct Shape {
    int w, h;
};
constexpr Shape kShapes[] = {{4000, 3000}, {4608, 3456}, {5184, 3456}, {6000, 4000}};

// Smooth colour fields with fine grain, like a photo's mix of flat and detailed areas.
bool generate_one(const fs::path& path, Shape s, int seed) {
    VipsImage* bands[3] = {};
    for (int b = 0; b < 3; ++b)
        if (vips_gaussnoise(&bands[b], s.w / 16, s.h / 16, "sigma", 55.0, "mean", 128.0, "seed",
                            seed * 3 + b, nullptr) != 0)
            return false;
    VipsImage *joined = nullptr, *smooth = nullptr, *grain = nullptr, *sum = nullptr,
              *pixels = nullptr, *srgb = nullptr;
    bool ok = vips_bandjoin(bands, &joined, 3, nullptr) == 0 &&
              vips_resize(joined, &smooth, 16.0, "kernel", VIPS_KERNEL_CUBIC, nullptr) == 0 &&
              vips_gaussnoise(&grain, smooth->Xsize, smooth->Ysize, "sigma", 7.0, "mean", 0.0,
                              "seed", seed + 1000000, nullptr) == 0 &&
              vips_add(smooth, grain, &sum, nullptr) == 0 &&
              vips_cast_uchar(sum, &pixels, nullptr) == 0 &&
              vips_copy(pixels, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) == 0 &&
              vips_jpegsave(srgb, path.c_str(), "Q", 92, "subsample_mode",
                            VIPS_FOREIGN_SUBSAMPLE_ON, nullptr) == 0;
    for (VipsImage* i : {bands[0], bands[1], bands[2], joined, smooth, grain, sum, pixels, srgb})
        if (i) g_object_unref(i);
    return ok;
}

int generate(const fs::path& dir, int count) {
    fs::create_directories(dir);
    std::atomic<int> next{0};
    std::atomic<bool> failed{false};
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t)
        workers.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                char name[32];
                std::snprintf(name, sizeof name, "photo-%04d.jpg", i);
                fs::path p = dir / name;
                if (fs::exists(p)) continue;
                fs::path tmp = dir / (std::string(name) + ".part");
                if (!generate_one(tmp, kShapes[i % 4], i)) {
                    std::fprintf(stderr, "generate %s: %s\n", name, vips_error_buffer());
                    failed = true;
                    return;
                }
                fs::rename(tmp, p);
            }
            vips_thread_shutdown();
        });
    for (auto& w : workers) w.join();
    return failed ? 1 : 0;
}

int run(const fs::path& dir, const fs::path& out, uint32_t size) {
    std::vector<fs::path> files;
    uint64_t bytes = 0;
    for (const auto& e : fs::directory_iterator(dir))
        if (e.path().extension() == ".jpg") {
            files.push_back(e.path());
            bytes += e.file_size();
        }
    std::sort(files.begin(), files.end());
    fs::create_directories(out);
    // Warm the page cache so that both tools read from memory.
    std::vector<char> buf(1 << 20);
    for (const auto& f : files) {
        std::ifstream in(f, std::ios::binary);
        while (in.read(buf.data(), std::streamsize(buf.size()))) {
        }
    }
    std::atomic<std::size_t> next{0};
    std::atomic<int> failures{0};
    auto start = std::chrono::steady_clock::now();
    // More callers than render threads, as the page's many tile requests are: the pool
    // keeps exactly three renders going.
    std::vector<std::thread> callers;
    for (int t = 0; t < 6; ++t)
        callers.emplace_back([&] {
            for (std::size_t i = next++; i < files.size(); i = next++) {
                media::ThumbRenderRequest req;
                req.source = files[i];
                req.destination =
                    out / (files[i].stem().string() + "-" + std::to_string(size) + ".jpg");
                req.size = size;
                if (!media::render_on_thumb_pool(req)) ++failures;
            }
        });
    for (auto& c : callers) c.join();
    double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("tavrin size=%u files=%zu MB=%.0f seconds=%.3f thumbs_per_s=%.2f\n", size,
                files.size(), double(bytes) / 1e6, secs, double(files.size()) / secs);
    return failures ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (!media::ensure_vips()) return 2;
    std::string cmd = argc > 1 ? argv[1] : "";
    if (cmd == "generate" && argc == 4) return generate(argv[2], std::atoi(argv[3]));
    if (cmd == "run" && argc == 5) return run(argv[2], argv[3], uint32_t(std::atoi(argv[4])));
    std::fprintf(stderr,
                 "usage: thumb_bench generate <dir> <count>\n"
                 "       thumb_bench run <dir> <out> <size>\n");
    return 2;
}
