#pragma once
// Pixel dimensions from image headers (JPEG, PNG, GIF, BMP, WebP, TIFF), the
// format guessed from the content, and the decode that confirms a JPEG whose
// end-of-image marker is missing.

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tavrin::media {

class File;

struct Dimensions {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Dimensions&) const = default;
};

// Reads the header only; nullopt for formats it does not know or broken headers.
std::optional<Dimensions> header_dimensions(File& file);
std::optional<Dimensions> header_dimensions(const std::filesystem::path& path);

// Above this many pixels a suspect JPEG is not decoded and counts as truncated.
inline constexpr uint64_t kMaxConfirmPixels = 24000000;

// True when the image in `file` cannot be read to its end: a failing header, too
// many pixels, a decode error, or data that runs out before the last scan line.
bool jpeg_decode_fails(File& file);

}  // namespace tavrin::media
