#pragma once
// Turning one photo or video file into one JPEG thumbnail of a given long edge.
// Three roads: videos take a still frame through FFmpeg; the common photo formats
// are decoded (JPEG with DCT scaling), scaled with Lanczos3 and turned upright by
// the orientation the index holds; HEIF/AVIF (libheif), camera RAW (LibRaw, the
// sensor data itself, never the embedded preview), JPEG 2000, JPEG XL and
// oversized images go to the system decoders, which apply the file's own
// orientation. The built-in road falls back to the system decoders when it cannot
// decode a file.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_enums.hpp"
#include "lib/error.hpp"

namespace tavrin::media {

// A render runs at most this long; a file that takes longer is not worth the
// threads and memory it holds.
inline constexpr std::chrono::seconds kRenderBudget{20};

// The budget of a render nobody gave one: kRenderBudget, unless the environment
// sets TAVRIN_TEST_RENDER_BUDGET_MS (tests of the running application whose
// renders are not about the limit, which a loaded machine would otherwise reach).
std::chrono::steady_clock::duration default_render_budget();

// Ends a render early: when nobody waits for it any more, or past its deadline.
// Shared between the render and whoever waits for it.
class RenderStop {
  public:
    explicit RenderStop(std::chrono::steady_clock::duration budget = default_render_budget())
        : budget_(budget) {}
    void cancel() { cancelled_.store(true, std::memory_order_relaxed); }
    bool cancelled() const { return cancelled_.load(std::memory_order_relaxed); }
    std::chrono::steady_clock::duration budget() const { return budget_; }

  private:
    std::atomic<bool> cancelled_{false};
    std::chrono::steady_clock::duration budget_;
};

struct ThumbRenderRequest {
    std::filesystem::path source;
    std::filesystem::path destination;
    std::optional<uint16_t> orientation;  // EXIF value as stored in the index
    uint32_t size = 256;                  // long edge in pixels
    domain::AssetKind kind = domain::AssetKind::Image;
    std::shared_ptr<RenderStop> stop;  // none: the default budget, never cancelled
};

struct PixelSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const PixelSize&) const = default;
};

// 8-bit RGB, rows top to bottom, three bytes per pixel, no padding.
struct RgbImage {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> pixels;
};

// Images whose header promises more pixels than this are refused before any
// decoding: decoders that stream their rows (JPEG, non-interlaced PNG) keep only a
// shrunken picture, the others (GIF, BMP, TIFF, WebP, interlaced PNG, HEIF, RAW,
// JPEG 2000, JPEG XL) hold the whole frame and get the smaller cap. The sizes are
// read with the same header reader the probe uses.
inline constexpr uint64_t kMaxStreamedPixels = 500000000;
inline constexpr uint64_t kMaxFullFramePixels = 128000000;

// True when the render on this thread should end now (cancelled or past its
// deadline); decoders that work row by row ask it as they go.
bool render_stopped();

// Tests follow a render band by band and move its clock, so that what they check
// is what the render did, not how fast the machine did it. Each render takes the
// hooks in force when it starts; empty members change nothing.
struct RenderHooks {
    // The clock a render's deadline is set and checked by (the steady clock).
    std::function<std::chrono::steady_clock::time_point()> clock;
    // On the render's thread as the render starts.
    std::function<void()> started;
    // On the render's thread after each band of output rows is computed from
    // the decoder's pixels.
    std::function<void()> band_done;
};
void set_render_hooks_for_tests(RenderHooks hooks);

// Images whose header promises more pixels than this skip the built-in road.
inline constexpr uint64_t kBuiltinPixelLimit = 24000000;
inline constexpr double kThumbQuality = 0.82;

// Writes the JPEG to `destination` (not atomically: the cache renames it into place).
Result<PixelSize> render_thumbnail(const ThumbRenderRequest& request);

// The system decoder road alone: the file's own orientation, long edge at most `size`.
Result<PixelSize> system_decoder_thumbnail(const std::filesystem::path& source,
                                           const std::filesystem::path& destination, uint32_t size);

// A still frame at a tenth of the clip (at most 1 s in), upright by the display
// matrix, fitted into size x size.
Result<PixelSize> video_thumbnail(const std::filesystem::path& source,
                                  const std::filesystem::path& destination, uint32_t size);

// The scaling rule: unchanged when the long edge is at most `size` (never
// enlarged), else each side times size / long edge, rounded half away from zero,
// at least 1. Zero sides are an error ("图片尺寸为 0").
Result<PixelSize> fit_size(uint64_t width, uint64_t height, uint32_t size);

// EXIF orientation 2..8 turned into pixels; 1 and unknown values change nothing.
RgbImage apply_orientation(RgbImage image, uint16_t orientation);

// Baseline JPEG, libjpeg-turbo, optimised Huffman tables, quality = `quality` x 100
// truncated; the bytes are assembled in memory and written with one write.
Status write_mozjpeg_file(const std::filesystem::path& destination, const RgbImage& image,
                          double quality);

// The same encoding as write_mozjpeg_file, kept in memory.
Result<std::string> encode_jpeg_bytes(const RgbImage& image, double quality);

// Baseline JPEG in memory with every chroma sample kept (no subsampling) and the
// standard Huffman tables; `quality` 1..100. Sides must lie in 1..65535.
Result<std::string> encode_jpeg_full_chroma(const RgbImage& image, int quality);

}  // namespace tavrin::media
