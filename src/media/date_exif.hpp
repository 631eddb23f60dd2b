#pragma once
// The capture-date tags of a whole photo file held in memory: read, and the byte
// edits that change them, in a JPEG's APP1 segment, a TIFF file, a PNG's eXIf
// chunk, a WebP's EXIF chunk or a HEIF's Exif item. Tags are changed as
// tiff_dates.hpp describes; the container is only grown where the EXIF block
// grows (or is added), so every other byte of the file stays as it was: maker
// notes, XMP packets, IPTC records, previews and image data. Plain bytes in and
// out, so the walk can be fed anything.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_edits.hpp"
#include "media/tiff_dates.hpp"

namespace tavrin::media {

// The date tags of the file (empty when it holds no EXIF); the error says what
// is broken or that the container is not one of the five.
WalkResult<SavedDateTags> read_date_tags(std::string_view file);

// The edits that make the targets true (none when they already are). Checked
// before they are answered: the changed file reads back with exactly the targeted
// tags and every other date tag as it was.
WalkResult<std::vector<ByteEdit>> plan_date_tag_edits(
    std::string_view file, std::span<const DateTagTarget> targets);

// The saved tags as the journal keeps them (a JSON array of {group, tag, type,
// bytes in hex}), and back; nullopt for a text this writer does not make.
std::string saved_date_tags_json(const SavedDateTags& tags);
std::optional<SavedDateTags> parse_saved_date_tags(std::string_view json);

// "YYYY:MM:DD HH:MM:SS" of wall-clock seconds; nullopt outside the calendar range.
std::optional<std::string> exif_date_text(int64_t secs);
// "+HH:MM" / "-HH:MM" of an offset in minutes.
std::string exif_offset_text(int64_t minutes);

}  // namespace tavrin::media
