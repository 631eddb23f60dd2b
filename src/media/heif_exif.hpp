#pragma once
// The EXIF block of a HEIF file: where its Exif item lies, and the byte edits
// that give the file a new one. A new block goes into a media-data box at the
// end of the file and the Exif item is pointed at it; the item location table
// keeps its size, so no other offset moves and the image data is never touched.
// A box this rewriter appended earlier is reused, so repeated changes do not grow
// the file. A file without an Exif item gets one: its entries are added to the
// item tables and every location behind the grown meta box is moved by the
// growth. Bytes in memory or a file's bytes in, edits out, so the walk can be
// fed anything and reads only the boxes it needs. Refusals are the user's words.
// The probe reads the picture's declared size here too.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_edits.hpp"
#include "media/file_bytes.hpp"

namespace tavrin::media {

struct HeifExtent {
    uint64_t start = 0;
    uint64_t length = 0;
};

// Where the Exif item's bytes lie (its 4-byte header offset, then the block);
// nullopt when the file has no Exif item. An error when the file is not a
// well-framed HEIF or keeps its item in a way this rewriter stays away from
// (inside the meta box, in pieces, or in another file).
WalkResult<std::optional<HeifExtent>> heif_exif_item(std::string_view heif);
WalkResult<std::optional<HeifExtent>> heif_exif_item(const FileBytes& heif);

// The edits that make `payload` (the whole item: header offset, then the block)
// the file's Exif item, adding the item when the file has none.
WalkResult<std::vector<ByteEdit>> heif_exif_item_edits(std::string_view heif, std::string_view payload);
WalkResult<std::vector<ByteEdit>> heif_exif_item_edits(const FileBytes& heif, std::string_view payload);

// Where the XMP items' bytes lie (MIME items of the type "application/rdf+xml",
// in the file or in the meta box's data box); an item kept in pieces or in
// another file is left out.
WalkResult<std::vector<HeifExtent>> heif_xmp_items(std::string_view heif);
WalkResult<std::vector<HeifExtent>> heif_xmp_items(const FileBytes& heif);

// The items that make up the picture (every item but Exif, XMP and other
// metadata), in the order the location table lists them, with where their
// bytes lie. An error when the tables do not read or an extent leaves the file.
struct HeifPictureItem {
    uint64_t id = 0;
    std::string type;
    std::vector<HeifExtent> extents;
};
WalkResult<std::vector<HeifPictureItem>> heif_picture_items(std::string_view heif);
WalkResult<std::vector<HeifPictureItem>> heif_picture_items(const FileBytes& heif);

// Whether the file describes its colours as other than sRGB: a colour profile
// (a "colr" property of type "prof" or "rICC"), or coded colour whose primaries
// are not sRGB's. A file that does not read says no.
bool heif_colour_not_srgb(std::string_view heif);
bool heif_colour_not_srgb(const FileBytes& heif);

// The size of the primary picture as a decoder shows it: the spatial extent of
// the primary item, cut to its clean aperture and turned by its rotations, in
// the order the item lists them. nullopt when the file does not declare it (or
// does not read). Reads the meta box only.
struct HeifPictureSize {
    uint32_t width = 0;
    uint32_t height = 0;
    friend bool operator==(const HeifPictureSize&, const HeifPictureSize&) = default;
};
std::optional<HeifPictureSize> heif_picture_size(std::string_view heif);
std::optional<HeifPictureSize> heif_picture_size(const FileBytes& heif);

// `heif` with its Exif item holding `tiff` (a TIFF-headed EXIF block, put after
// the usual "Exif\0\0" header). Answers the reason when the file cannot take it
// (`out` is then unspecified).
std::optional<std::string> heif_with_exif(std::string_view heif, std::string_view tiff,
                                          std::string& out);

}  // namespace tavrin::media
