// Feeds one input to the HEIF Exif-item rewriter of the date writer: the input is
// the file, a small fixed TIFF block the EXIF to put in. The walk of its colour
// properties and the probe's reading of the picture's size read the same input.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/heif_exif.hpp"

using namespace tavrin::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    static const std::string tiff("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);
    (void)heif_colour_not_srgb(bytes);
    if (auto d = heif_picture_size(bytes); d && (d->width == 0 || d->height == 0)) __builtin_trap();
    std::string out;
    if (heif_with_exif(bytes, tiff, out)) return 0;
    // The block ends the file, and a second rewrite reuses its box: same bytes.
    if (out.size() < tiff.size() || out.compare(out.size() - tiff.size(), tiff.size(), tiff) != 0)
        __builtin_trap();
    std::string again;
    if (heif_with_exif(out, tiff, again) || again != out) __builtin_trap();
    return 0;
}
