#pragma once
// The six date tags of a TIFF-structured EXIF block, read and changed with the
// fewest bytes touched. A new value of a length the tag already holds is written
// where the old one lies; a removed tag leaves its IFD where it is, one entry
// shorter. Only a tag that must be added (or that is too short for its new text)
// moves its IFD: a copy with the new entry is appended to the block and the one
// pointer to the IFD is changed. Nothing that was in the block moves, so offsets
// held elsewhere (maker notes, thumbnails, image strips, previews) stay valid.
// Plain bytes in and out, so the walk can be fed anything.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_edits.hpp"

namespace tavrin::media {

enum class DateTag : uint8_t {
    Original,         // DateTimeOriginal 0x9003, Exif IFD
    Digitized,        // DateTimeDigitized 0x9004, Exif IFD
    Modified,         // DateTime 0x0132, IFD0
    Offset,           // OffsetTime 0x9010, Exif IFD
    OffsetOriginal,   // OffsetTimeOriginal 0x9011, Exif IFD
    OffsetDigitized,  // OffsetTimeDigitized 0x9012, Exif IFD
};
inline constexpr std::array<DateTag, 6> kAllDateTags = {
    DateTag::Original, DateTag::Digitized,      DateTag::Modified,
    DateTag::Offset,   DateTag::OffsetOriginal, DateTag::OffsetDigitized};

uint16_t date_tag_number(DateTag t);
// exiv2's group names, which the journal's saved tags carry: "Photo" or "Image".
const char* date_tag_group(DateTag t);

// One date tag as a file holds it: its type and its value's bytes.
struct SavedDateTag {
    DateTag tag;
    uint16_t type = 2;
    std::string bytes;
    bool operator==(const SavedDateTag&) const = default;
};
using SavedDateTags = std::vector<SavedDateTag>;

// What a tag is to become: a text sets it (added when missing), none removes it.
struct DateTagTarget {
    DateTag tag;
    std::optional<std::string> text;
};

// The date tags the block holds, in the order of kAllDateTags. An empty block
// holds none. The error says what is broken.
WalkResult<SavedDateTags> tiff_date_tags(std::string_view block);

// The block with the targets made true. Bytes that need not change are the
// block's own; growth is appended. An empty block becomes a new one when any
// target sets a text. Refused past `max_size` bytes (the container's limit).
WalkResult<std::string> tiff_with_date_tags(std::string_view block,
                                                            std::span<const DateTagTarget> targets,
                                                            std::size_t max_size);

// The text a saved tag stands for: an ASCII value up to its first NUL, other
// types their bytes without NULs.
std::string saved_tag_text(const SavedDateTag& t);

}  // namespace tavrin::media
