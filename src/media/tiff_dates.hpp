#pragma once
// The six date tags of a TIFF-structured EXIF block, read and changed with the
// fewest bytes touched. A new value of a length the tag already holds is written
// where the old one lies; a removed tag leaves its IFD where it is, one entry
// shorter. Only a tag that must be added (or that is too short for its new text)
// moves its IFD: a copy with the new entry is appended to the block and the one
// pointer to the IFD is changed. Nothing that was in the block moves, so offsets
// held elsewhere (maker notes, thumbnails, image strips, previews) stay valid.
// An IFD the writer makes carries what every reader expects of it besides the
// dates; an Exif IFD a removal leaves empty is taken out of IFD0.
// The block is bytes in memory or a file's bytes (file_bytes.hpp), so the walk
// can be fed anything and a large TIFF is read only where its IFDs lie.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "media/byte_edits.hpp"
#include "media/file_bytes.hpp"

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
// holds none. The error says, in the user's words, what is broken.
WalkResult<SavedDateTags> tiff_date_tags(std::string_view block);
WalkResult<SavedDateTags> tiff_date_tags(const FileBytes& block);

// A picture's density as its container states it: dots per inch or per
// centimetre, each axis a rational.
struct PixelDensity {
    enum class Unit : uint16_t { Inch = 2, Centimetre = 3 } unit = Unit::Inch;
    uint32_t x_num = 72, x_den = 1, y_num = 72, y_den = 1;
    bool operator==(const PixelDensity&) const = default;
};

// What a new IFD carries besides the dates. A new Exif IFD: ExifVersion,
// FlashpixVersion, ColorSpace and, where the container takes them, the pixel
// size (and a JPEG's ComponentsConfiguration); a new IFD0: the resolution (the
// container's own density where it states one, else 72 dots per inch) and, for
// a JPEG, YCbCrPositioning.
struct NewIfdTags {
    enum class Container : uint8_t { Jpeg, Tiff, Other } container = Container::Other;
    std::optional<uint32_t> width, height;  // the stored picture's size; unknown: left out
    bool has_icc = false;                   // a colour profile: ColorSpace "uncalibrated"
    std::optional<PixelDensity> density = std::nullopt;  // a JPEG's JFIF header, a PNG's pHYs chunk
};

// Parts of a block a change made, as the journal keeps them.
inline constexpr uint8_t kMadeExifIfd = 1;
inline constexpr uint8_t kMadeBlock = 2;

struct TiffDateOptions {
    std::size_t max_size = std::size_t(-1);  // the container's limit
    NewIfdTags fill;
    // Parts an earlier change made (kMade…): a removal that leaves them holding
    // only what was made with them takes them away again.
    uint8_t unmake = 0;
};

// A change of a block: edits inside it (each of its own length), bytes appended
// to it, and what it made. `empty_block`: nothing is left that the block was
// made for (it held no EXIF before, and the removal took all that was added).
struct TiffChange {
    std::vector<ByteEdit> edits;
    std::string tail;
    uint8_t made = 0;
    bool empty_block = false;
    bool unchanged() const { return edits.empty() && tail.empty() && !empty_block; }
};

// The change that makes the targets true. An empty block becomes a new one when
// any target sets a text. Refused past the container's limit.
WalkResult<TiffChange> tiff_date_change(std::string_view block, std::span<const DateTagTarget> targets,
                                        const TiffDateOptions& options);
WalkResult<TiffChange> tiff_date_change(const FileBytes& block, std::span<const DateTagTarget> targets,
                                        const TiffDateOptions& options);

// The block as changed (small blocks; the change of an empty block starts from a
// header of its own).
std::string changed_block(std::string_view block, const TiffChange& change);

// The block with the targets made true, in memory.
WalkResult<std::string> tiff_with_date_tags(std::string_view block,
                                                            std::span<const DateTagTarget> targets,
                                                            std::size_t max_size,
                                                            const NewIfdTags& fill = {});

// Where IFD0's XMP packet (tag 700) lies in the block, and its length; nullopt
// when there is none or the block does not read.
std::optional<std::pair<uint64_t, uint64_t>> tiff_xmp_value(std::string_view block);
std::optional<std::pair<uint64_t, uint64_t>> tiff_xmp_value(const FileBytes& block);

// The text a saved tag stands for: an ASCII value up to its first NUL, other
// types their bytes without NULs.
std::string saved_tag_text(const SavedDateTag& t);

}  // namespace tavrin::media
