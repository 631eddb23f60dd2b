#include "media/written_picture.hpp"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <vips/vips.h>

#include "lib/fd.hpp"
#include "media/dimensions.hpp"
#include "media/file_io.hpp"
#include "media/thumb_render.hpp"
#include "media/vips_image.hpp"
#include "media/vips_init.hpp"
#include "media/vips_source.hpp"

namespace tavrin::media {

namespace {

// Small enough that a batch of thousands keeps the journal small; the page
// shows it at the size of a grid tile.
constexpr int kWrittenPictureQuality = 72;

// A progressive JPEG is decoded only after all its scans: the decoder holds
// every coefficient of the picture (about 3 bytes a pixel), shrunk or not.
// Above this it is not decoded for a small picture (the date write itself
// keeps no more of such a file).
constexpr uint64_t kProgressiveBudget = uint64_t(96) << 20;

// Whether the JPEG open at `fd` is progressive, by its frame header; its
// segments are walked by their lengths, a few bytes read at each.
bool jpeg_progressive(int fd, uint64_t size) {
    auto at = [&](uint64_t off, uint8_t* b, std::size_t n) {
        return off + n <= size && ::pread(fd, b, n, off_t(off)) == ssize_t(n);
    };
    uint8_t b[4];
    if (!at(0, b, 2) || b[0] != 0xFF || b[1] != 0xD8) return false;
    uint64_t i = 2;
    for (int segments = 0; segments < 4096 && at(i, b, 4); ++segments) {
        if (b[0] != 0xFF) return false;
        if (b[1] == 0xFF) {
            ++i;
            continue;
        }
        if (b[1] == 0xC2 || b[1] == 0xC6 || b[1] == 0xCA || b[1] == 0xCE) return true;
        if ((b[1] >= 0xC0 && b[1] <= 0xCF && b[1] != 0xC4 && b[1] != 0xC8 && b[1] != 0xCC) || b[1] == 0xDA)
            return false;
        i += 2 + ((uint64_t(b[2]) << 8) | b[3]);
    }
    return false;
}

// The pixel size in a JPEG's frame header, read from its bytes in memory.
std::optional<std::pair<uint32_t, uint32_t>> jpeg_frame_size(std::string_view j) {
    if (j.size() < 4 || uint8_t(j[0]) != 0xFF || uint8_t(j[1]) != 0xD8) return std::nullopt;
    std::size_t i = 2;
    while (i + 4 <= j.size()) {
        if (uint8_t(j[i]) != 0xFF) return std::nullopt;
        const uint8_t m = uint8_t(j[i + 1]);
        if (m == 0xFF) {
            ++i;
            continue;
        }
        const std::size_t len = (std::size_t(uint8_t(j[i + 2])) << 8) | uint8_t(j[i + 3]);
        if (len < 2) return std::nullopt;
        const bool frame = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (frame) {
            if (i + 9 > j.size()) return std::nullopt;
            const uint32_t h = (uint32_t(uint8_t(j[i + 5])) << 8) | uint8_t(j[i + 6]);
            const uint32_t w = (uint32_t(uint8_t(j[i + 7])) << 8) | uint8_t(j[i + 8]);
            return std::pair{w, h};
        }
        i += 2 + len;
    }
    return std::nullopt;
}

}  // namespace

bool other_shape(std::string_view kept, std::optional<int64_t> width, std::optional<int64_t> height,
                 std::optional<int64_t> orientation) {
    if (!width || !height || *width <= 0 || *height <= 0) return false;
    const auto small = jpeg_frame_size(kept);
    if (!small || small->first == 0 || small->second == 0) return false;
    // Upright, as the kept picture was rendered.
    double w = double(*width), h = double(*height);
    if (orientation && *orientation >= 5 && *orientation <= 8) std::swap(w, h);
    // The kept picture's side from the other: a rendering rounds each side,
    // so one pixel either way is the same shape.
    const double long_side = std::max(w, h);
    const double scale = long_side > kWrittenPictureEdge ? kWrittenPictureEdge / long_side : 1.0;
    const double ew = w * scale, eh = h * scale;
    return std::abs(ew - double(small->first)) > 1.5 || std::abs(eh - double(small->second)) > 1.5;
}

std::optional<std::string> render_written_picture(int fd, uint64_t size) {
    if (!ensure_vips()) return std::nullopt;
    {
        // A header that promises a picture no thumbnail is made of is not decoded.
        File head = File::adopt(::dup(fd));
        if (!head.is_open()) return std::nullopt;
        const auto dims = header_dimensions(head);
        const uint64_t pixels = dims ? uint64_t(dims->width) * uint64_t(dims->height) : 0;
        if (pixels > kMaxStreamedPixels) return std::nullopt;
        if (pixels * 3 > kProgressiveBudget && jpeg_progressive(fd, size)) return std::nullopt;
    }
    SourceRef source(steady_source(fd, size));
    if (!source) return std::nullopt;
    // vips_thumbnail shrinks on load where the format allows and reads the
    // rest in order, a band at a time; it turns the picture upright.
    VImage small;
    if (vips_thumbnail_source(source.get(), small.out(), kWrittenPictureEdge, "height", kWrittenPictureEdge,
                              "size", VIPS_SIZE_DOWN, "fail_on", VIPS_FAIL_ON_NONE, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    void* buffer = nullptr;
    size_t length = 0;
    if (vips_jpegsave_buffer(small.get(), &buffer, &length, "Q", kWrittenPictureQuality, "strip", TRUE,
                             "optimize_coding", TRUE, nullptr) != 0) {
        vips_error_clear();
        return std::nullopt;
    }
    std::string out(static_cast<const char*>(buffer), length);
    g_free(buffer);
    return out;
}

}  // namespace tavrin::media
