#pragma once
// The capture-date tags of a whole photo file: read, and the byte edits that
// change them, in a JPEG's APP1 segment, a TIFF file, a PNG's eXIf chunk, a
// WebP's EXIF chunk or a HEIF's Exif item. Tags are changed as tiff_dates.hpp
// describes; the container is only grown where the EXIF block grows (or is
// added), so every other byte of the file stays as it was: maker notes, IPTC
// records, previews and image data. A trailer at the end of a JPEG or TIFF that
// holds offsets from the start of the file (AFCP) has them moved with the bytes
// in front of it.
//
// The date fields of the XMP packets the file already carries (a JPEG's APP1
// segment, a WebP's XMP chunk, a PNG's iTXt chunk, a TIFF's tag 700, a HEIF's
// XMP item) are changed with the tags, inside their packets (xmp_dates.hpp): a
// packet with room for the new values keeps its length; one without grows
// where its container frames it by a length (a JPEG segment, a WebP or PNG
// chunk), and is left as it is elsewhere, with the reason. No packet is added.
//
// The file is bytes in memory or a file's bytes (file_bytes.hpp): a file is read
// where its metadata lies, so a photo of any size is walked in the memory its
// metadata takes. Refusals are sentences for the user.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "media/byte_edits.hpp"
#include "media/file_bytes.hpp"
#include "media/tiff_dates.hpp"

namespace tavrin::media {

namespace exif {
struct ReadOutcome;
}

// The date tags of the file (empty when it holds no EXIF); the error says what
// is broken or that the container is not one of the five.
WalkResult<SavedDateTags> read_date_tags(std::string_view file);
WalkResult<SavedDateTags> read_date_tags(const FileBytes& file);

// A date field of the file's XMP packets: its name (xmp_dates.hpp) and its
// value's bytes as the packet holds them.
struct XmpDate {
    std::string name;
    std::string value;
    bool operator==(const XmpDate&) const = default;
};
// The fields of every packet, in the order they lie in the file. `unread`: a
// packet this reader does not take (or cannot change) mentions dates.
struct XmpDates {
    std::vector<XmpDate> fields;
    bool unread = false;
};
WalkResult<XmpDates> read_xmp_dates(std::string_view file);
WalkResult<XmpDates> read_xmp_dates(const FileBytes& file);

// What the XMP date fields become. A correction: every field takes `date`
// (EXIF's "YYYY:MM:DD HH:MM:SS") in its own form, with `offset` where the write
// knows the zone (xmp_date_value). Giving back: each field takes its value in
// `saved` (the fields before the write), only where it still holds what the
// program left in it (`left`) when that is known; a field is matched by its
// name and its place among the fields of that name.
struct XmpDateChange {
    std::optional<std::string> date, offset;
    std::optional<std::vector<XmpDate>> saved, left;
};

struct DatePlanOptions {
    // The stored picture's size, for a new Exif IFD.
    std::optional<uint32_t> width, height;
    uint8_t unmake = 0;  // tiff_dates.hpp: parts an earlier change made
    XmpDateChange xmp = {};
};

// The edits that make the targets true (none when they already are), the date
// tags as the file holds them, and what the change makes (kMadeExifIfd, kMadeBlock).
// The XMP date fields before and as the change leaves them; `xmp_kept`: why
// some were left as they were, in the user's words ("" when none were).
struct DatePlan {
    std::vector<ByteEdit> edits;
    SavedDateTags before;
    uint8_t made = 0;
    std::vector<XmpDate> xmp_before, xmp_after;
    std::string xmp_kept;
};

// Not yet checked: check_changed_dates() on the changed file says whether it
// holds what was meant.
WalkResult<DatePlan> plan_date_change(std::string_view file, std::span<const DateTagTarget> targets,
                                      const DatePlanOptions& options = {});
WalkResult<DatePlan> plan_date_change(const FileBytes& file, std::span<const DateTagTarget> targets,
                                      const DatePlanOptions& options = {});

// Whether `changed` reads back with exactly the targeted tags and every other
// date tag as `before` holds it; the reason when it does not.
std::optional<std::string> check_changed_dates(std::string_view changed, std::span<const DateTagTarget> targets,
                                               const SavedDateTags& before);
std::optional<std::string> check_changed_dates(const FileBytes& changed, std::span<const DateTagTarget> targets,
                                               const SavedDateTags& before);

// Whether the XMP date fields of `changed` are exactly `expected` (DatePlan::xmp_after).
std::optional<std::string> check_changed_xmp(std::string_view changed,
                                             const std::vector<XmpDate>& expected);
std::optional<std::string> check_changed_xmp(const FileBytes& changed,
                                             const std::vector<XmpDate>& expected);

// Whether the program's own EXIF reader, which the scan uses, finds the new
// capture date in what it read of a changed file.
std::optional<std::string> check_own_reader_date(const exif::ReadOutcome& read,
                                                 std::span<const DateTagTarget> targets);

// The planned edits, checked before they are answered: the changed file reads
// back as intended, also by the program's own EXIF reader.
WalkResult<std::vector<ByteEdit>> plan_date_tag_edits(
    std::string_view file, std::span<const DateTagTarget> targets, const DatePlanOptions& options = {});

// The file's DateTimeOriginal as the journal marks a photo by it: its text, ""
// when the file has none; nullopt when the file's EXIF does not read.
std::optional<std::string> original_date_mark(std::string_view file);
std::optional<std::string> original_date_mark(const FileBytes& file);

// The saved tags as the journal keeps them (a JSON array of {group, tag, type,
// bytes in hex}, then the XMP date fields as {group "XMP", name, bytes in hex}),
// and back; nullopt for a text this writer does not make.
std::string saved_date_tags_json(const SavedDateTags& tags, const std::vector<XmpDate>& xmp = {});
std::optional<SavedDateTags> parse_saved_date_tags(std::string_view json);
std::optional<std::vector<XmpDate>> parse_saved_xmp_dates(std::string_view json);
// The saved tags without their XMP fields, as builds that kept none wrote
// them for the same file; nullopt when there are none to leave out.
std::optional<std::string> saved_date_tags_before_xmp(std::string_view json);

// "YYYY:MM:DD HH:MM:SS" of wall-clock seconds; nullopt outside the calendar range.
std::optional<std::string> exif_date_text(int64_t secs);
// "+HH:MM" / "-HH:MM" of an offset in minutes.
std::string exif_offset_text(int64_t minutes);

}  // namespace tavrin::media
