#pragma once
// PNG chunk framing for the writers that put EXIF into a PNG: one chunk with its
// length and CRC, and the walk that swaps the file's eXIf chunk. Plain bytes in
// and out, so the walk can be fed anything.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

// Length, type, data and CRC of one chunk.
std::string png_chunk(std::string_view type, std::string_view data);

// Some programs keep a PNG's EXIF in a text chunk (tEXt, zTXt or iTXt) with the
// keyword "Raw profile type exif": a line naming the profile, a line with its
// length, then the bytes in hexadecimal. Whether a chunk is one of these.
bool png_exif_text_chunk(std::string_view type, std::string_view data);
// The EXIF block such a chunk holds, TIFF-headed (an "Exif\0\0" in front is
// taken off); nullopt when it does not read: bad compression, digits or length,
// or a block larger than kPngTextExifLimit.
inline constexpr std::size_t kPngTextExifLimit = std::size_t(4) << 20;
// The largest such chunk a reader takes in: two digits a byte, line breaks and
// the head lines, uncompressed.
inline constexpr std::size_t kPngTextExifChunkLimit = 2 * kPngTextExifLimit + kPngTextExifLimit / 16 + 1024;
std::optional<std::string> png_exif_text_block(std::string_view type, std::string_view data);
// A whole zTXt chunk holding `block` in that form, as those programs write it.
std::string png_exif_text_chunk_for(std::string_view block);

// An XMP chunk: an iTXt chunk with the keyword "XML:com.adobe.xmp". Where its
// text starts in the chunk's data and whether the text is compressed; nullopt
// for any other chunk or one whose header does not read.
struct PngXmpText {
    std::size_t text_at = 0;
    bool compressed = false;
};
std::optional<PngXmpText> png_xmp_text(std::string_view type, std::string_view data);
// A compressed text inflated, at most `limit` bytes; nullopt when it does not
// inflate or would give more.
std::optional<std::string> png_inflated_text(std::string_view text, std::size_t limit);

// `png` with every eXIf chunk and every EXIF text chunk left out and, when
// `exif` is not empty, one eXIf chunk holding it right after IHDR. Answers the
// reason when `png` is not a well-framed PNG (`out` is then unspecified).
std::optional<std::string> png_with_exif(std::string_view png, std::string_view exif,
                                         std::string& out);

}  // namespace tavrin::media
