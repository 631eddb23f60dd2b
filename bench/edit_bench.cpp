// Writing an edit into a photo file: a quarter turn burnt into 24 MP JPEGs, timed
// beside the vips command-line tool doing the same turn and re-encode (no
// metadata, no index) on the same files in the same run. Also times one edited
// 2048 rendering (turn, crop, encode) from an upright base image.
//
//   edit_bench <work-dir> [count]

#include <vips/vips.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "index/migrations.hpp"
#include "media/edit_protocol.hpp"
#include "media/edit_render.hpp"
#include "media/edit_writeback.hpp"
#include "media/vips_init.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

// The steady clock does not jump when the system time is set, so an interval can't come out
// negative or skewed.
double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

// Smooth colour with grain, 6000 x 4000.
bool generate(const fs::path& path) {
    VipsImage *noise = nullptr, *smooth = nullptr, *grain = nullptr, *sum = nullptr, *u8 = nullptr,
              *rgb = nullptr;
    // Noise of 375 x 250 enlarged 16 times gives the 6000 x 4000 smooth base; the grain is drawn
    // at full size, because enlarging would blur it away. The chain stops at the first failing
    // step, and the pointers of the steps after it stay null.
    bool ok = vips_gaussnoise(&noise, 375, 250, "sigma", 55.0, "mean", 128.0, nullptr) == 0 &&
              vips_resize(noise, &smooth, 16.0, nullptr) == 0 &&
              vips_gaussnoise(&grain, smooth->Xsize, smooth->Ysize, "sigma", 7.0, nullptr) == 0 &&
              vips_add(smooth, grain, &sum, nullptr) == 0 &&
              vips_cast_uchar(sum, &u8, nullptr) == 0 &&
              vips_colourspace(u8, &rgb, VIPS_INTERPRETATION_sRGB, "source_space",
                               VIPS_INTERPRETATION_B_W, nullptr) == 0 &&
              vips_jpegsave(rgb, path.c_str(), "Q", 92, nullptr) == 0;
    // Each image holds its own reference, so all that were made are released, after a failure as
    // well as after a success.
    for (VipsImage* i : {noise, smooth, grain, sum, u8, rgb})
        if (i) g_object_unref(i);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    // A missing work directory and a failed libvips start both end here with status 2; later
    // failures return 1.
    if (argc < 2 || !media::ensure_vips()) {
        std::fprintf(stderr, "usage: edit_bench <work-dir> [count]\n");
        return 2;
    }
    fs::path dir = argv[1];
    int count = argc > 2 ? std::atoi(argv[2]) : 5;
    fs::create_directories(dir);
    fs::path source = dir / "source.jpg";
    // The source photo is kept between runs and made only when absent.
    if (!fs::exists(source) && !generate(source)) {
        std::fprintf(stderr, "generate: %s\n", vips_error_buffer());
        return 1;
    }
    // The timed loop addresses assets as 1 to count, so the library has to start empty for the new
    // rows to get those ids.
    fs::remove(dir / "library.sqlite");
    auto conn = index::open_library_db(dir / "library.sqlite");
    if (!conn) return 1;
    AppState state(std::move(*conn), dir / "library.sqlite", dir / "thumbs");
    for (int i = 0; i < count; ++i) {
        fs::path p = dir / ("photo-" + std::to_string(i) + ".jpg");
        // The write-back changes these files, so every run starts again from an unturned copy of
        // the source.
        fs::copy_file(source, p, fs::copy_options::overwrite_existing);
        // The guard lives for one pass of the loop, so the database is unlocked again before the
        // write-backs use the same state.
        auto guard = state.db.lock();
        (void)(*guard)->execute(
            "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at) VALUES (?1, "
            "?2, 0, 0, 0, 0)",
            p.string(), p.filename().string());
    }
    auto t0 = std::chrono::steady_clock::now();
    for (int i = 1; i <= count; ++i) {
        // A quarter turn with no crop, the same work that the reference command does.
        auto r = media::write_edit_to_original(state, i, domain::EditRecipe{90, std::nullopt});
        if (!r) {
            std::fprintf(stderr, "write-back: %s\n", r.error().display().c_str());
            return 1;
        }
    }
    double ours = seconds_since(t0) / count;

    auto t1 = std::chrono::steady_clock::now();
    for (int i = 0; i < count; ++i) {
        // Each round starts a new process through the shell, so its start-up is part of the
        // reference time. The quotes keep the shell from reading the bracketed save options as a
        // pattern. The source is only read, and ref.jpg is overwritten each time.
        std::string cmd = "vips rot '" + source.string() + "' '" + (dir / "ref.jpg").string() +
                          "[Q=95,strip,subsample_mode=off]' d90";
        if (std::system(cmd.c_str()) != 0) return 1;
    }
    double reference = seconds_since(t1) / count;

    // One edited rendering of the largest size from an upright base.
    media::RgbImage base;
    base.width = 2048;
    base.height = 1536;
    // Three bytes per pixel, 2048 * 1536 * 3 = 9,437,184 in all, set to flat mid-grey.
    base.pixels.assign(std::size_t(base.width) * base.height * 3, 128);
    constexpr int kRenders = 20;
    auto t2 = std::chrono::steady_clock::now();
    for (int i = 0; i < kRenders; ++i) {
        auto edited = media::apply_edit_recipe(
            base, domain::EditRecipe{90, domain::CropRect{0.1f, 0.1f, 0.8f, 0.8f}});
        if (!media::write_jpeg_atomic(edited, dir / "render.jpg")) return 1;
    }
    double render = seconds_since(t2) / kRenders;

    // A ratio above 1 means that the write-back took longer than the vips command.
    std::printf("write-back 24MP JPEG 90deg: tavrin %.3f s, vips rot %.3f s, ratio %.2f\n", ours,
                reference, ours / reference);
    std::printf("edited 2048 rendering: %.1f ms\n", render * 1000);
    return 0;
}
