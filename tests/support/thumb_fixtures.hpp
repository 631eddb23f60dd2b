#pragma once
// Fixtures of the thumbnail tests: generated images, a library database with
// asset rows written by plain SQL, and an application handle double.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "lib/app.hpp"
#include "media/thumb_render.hpp"
#include "shell/media.hpp"
#include "support/event_log.hpp"
#include "support/job_states.hpp"
#include "support/media_fixtures.hpp"  // corpus_dir
#include "support/temp_dir.hpp"

namespace tavrin::testkit {

// The value of the response header `name`, when the response has one.
std::optional<std::string> response_header(const shell::MediaResponse& r, const std::string& name);

struct Rgb {
    int r = 0, g = 0, b = 0;
};

// Top half red, bottom-left quarter green, bottom-right quarter blue.
media::RgbImage quadrant_pattern(uint32_t width, uint32_t height);
// The stored pixels that `orientation` turns into `upright`.
media::RgbImage stored_for_orientation(const media::RgbImage& upright, uint16_t orientation);

// .jpg/.jpeg (quality 95), .png, .tif or .bmp by the extension; `exif_orientation` is
// written into the file's metadata when given. `colour` "cmyk" or "grey" converts
// the pixels first.
void save_image(const std::filesystem::path& path, const media::RgbImage& image,
                std::optional<int> exif_orientation = std::nullopt, const std::string& colour = {});
media::RgbImage load_image(const std::filesystem::path& path);

// Mean colour of the rectangle given in fractions of the image.
Rgb region_mean(const media::RgbImage& image, double x0, double y0, double x1, double y1);
// True when the image shows the quadrant pattern upright (coarse colour check).
bool shows_quadrant_pattern(const media::RgbImage& image, int margin = 60);

// A DNG whose raw image (linear RGB, 16 bits) holds `stored` with the given
// orientation, and whose first IFD carries `preview` as the embedded preview.
void write_linear_dng(const std::filesystem::path& path, const media::RgbImage& stored,
                      uint16_t orientation, const media::RgbImage& preview);

// Decompression bombs: tiny files whose headers declare huge pictures. The GIF
// declares 65535 x 65535 in 29 bytes; the PNG (8-bit grey) declares the given size
// and, when `rows` is true, carries every row of it (zeros, deflated while
// written), else a few bytes of picture data only.
std::string gif_bomb();
std::string png_of_size(uint32_t width, uint32_t height, bool rows = false, bool interlaced = false);

// True when `name` is found on PATH.
bool tool_available(const std::string& name);

// An application handle over a fresh library database in a temp folder.
class ThumbEnv : public AppHandle {
  public:
    ThumbEnv();
    std::shared_ptr<AppState> state() const override { return state_; }
    // What the dispatcher hands a handler.
    commands::Context context() { return {*this, *state_, jobs}; }
    void emit(const std::string&, const Json&) override {}
    EventSinkPtr event_sink() override { return std::make_shared<DroppedEvents>(); }
    void exit(int) override {}

    const std::filesystem::path& dir() const { return dir_.path(); }
    // The cache root the media routes resolve: XDG_CACHE_HOME points into dir().
    std::filesystem::path thumbs_root() const;

    WiredJobs jobs;

    struct Asset {
        std::string path;
        int64_t mtime = 1000;
        std::string kind = "image";
        std::string status = "ok";
        std::optional<int64_t> orientation = std::nullopt;
        std::optional<std::string> mime = std::nullopt;
        std::optional<std::string> motion_path = std::nullopt;
        std::optional<int64_t> motion_offset = std::nullopt;
        std::optional<int64_t> motion_length = std::nullopt;
    };
    // Its row; a file at its path is given the row's time, and the row the
    // file's size, so that the row describes the file as a scan would.
    int64_t add_asset(const Asset& asset);
    // An indexed asset: the row as the scan writes it after reading `path` (a
    // video keeps the bare row). Answers its id.
    int64_t add_indexed(const std::filesystem::path& path, const std::string& kind = "image");
    void exec(const std::string& sql);
    int64_t query_int(const std::string& sql);
    std::string query_text(const std::string& sql);

  private:
    int64_t insert_asset_row(const Asset& asset, int64_t size);
    TempDir dir_;
    std::shared_ptr<AppState> state_;
};

}  // namespace tavrin::testkit
