#pragma once
// Scaled decoding of ordinary (YCbCr, greyscale, RGB) JPEGs into 8-bit RGB.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include "media/thumb_render.hpp"

namespace tavrin::media {

struct JpegReadFailure {
    bool unsupported = false;  // a colour space left to vips (CMYK, YCCK)
    std::string message;
};

// `denom` is the DCT scale denominator: 1, 2, 4 or 8. Damaged picture data still
// gives a picture; only a file libjpeg cannot start on is a failure.
std::expected<RgbImage, JpegReadFailure> read_jpeg_scaled(const std::filesystem::path& path,
                                                          int denom);

}  // namespace tavrin::media
