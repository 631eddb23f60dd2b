#pragma once
// Replacing the EXIF block of a HEIF file. The file's Exif item is pointed at a
// new media-data box at the end of the file; the item location table keeps its
// size, so no other offset in the file moves and the image data is never
// touched. A box this rewriter appended earlier is reused, so repeated changes do
// not grow the file. Plain bytes in and out, so the walk can be fed anything.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

// `heif` with its Exif item holding `tiff` (a TIFF-headed EXIF block). Answers
// the reason when the file cannot take it (`out` is then unspecified): not a
// well-framed HEIF, no Exif item, or an item stored in a way this rewriter keeps
// away from (inside the meta box, in pieces, or in another file).
std::optional<std::string> heif_with_exif(std::string_view heif, std::string_view tiff,
                                          std::string& out);

}  // namespace tavrin::media
