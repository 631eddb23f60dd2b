#pragma once
// PNG chunk framing for the writers that put EXIF into a PNG: one chunk with its
// length and CRC, and the walk that swaps the file's eXIf chunk. Plain bytes in
// and out, so the walk can be fed anything.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

// Length, type, data and CRC of one chunk.
std::string png_chunk(std::string_view type, std::string_view data);

// `png` with every eXIf chunk left out and, when `exif` is not empty, one eXIf
// chunk holding it right after IHDR. Answers the reason when `png` is not a
// well-framed PNG (`out` is then unspecified).
std::optional<std::string> png_with_exif(std::string_view png, std::string_view exif,
                                         std::string& out);

}  // namespace tavrin::media
