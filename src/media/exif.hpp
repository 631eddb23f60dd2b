#pragma once
// A small, bounded EXIF reader. It finds the EXIF block of a TIFF, JPEG (APP1),
// PNG (eXIf), HEIF/AVIF (the Exif item of the meta box) or WebP (EXIF chunk)
// file and reads the primary image's IFD0 with its Exif and GPS sub-IFDs.
//
// Hostile input is expected: every offset is checked against the block it points
// into, no IFD is entered twice (there is no recursion beyond IFD0 -> Exif/GPS),
// and every allocation has a fixed ceiling.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace tavrin::media {

class File;

namespace exif {

enum class Ifd : uint8_t { Primary, Exif, Gps };

enum Type : uint16_t {
    kByte = 1,
    kAscii = 2,
    kShort = 3,
    kLong = 4,
    kRational = 5,
    kSByte = 6,
    kUndefined = 7,
    kSShort = 8,
    kSLong = 9,
    kSRational = 10,
    kFloat = 11,
    kDouble = 12,
    kIfd = 13,
};

struct Field {
    Ifd ifd;
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    // Where the value's bytes sit in Exif::values; `loaded` is false when the
    // value was not kept (a type the accessors never read, or too large).
    uint32_t value_pos = 0;
    uint32_t value_len = 0;
    bool loaded = false;
};

class Exif {
  public:
    bool little_endian = false;
    std::vector<Field> fields;
    std::string values;

    // The first field with this tag in this IFD.
    const Field* find(Ifd ifd, uint16_t tag) const;
    // Component accessors; the caller checks the type and index first.
    uint16_t u16(const Field& f, std::size_t i) const;
    uint32_t u32(const Field& f, std::size_t i) const;
    std::string_view bytes(const Field& f) const;
};

enum class ReadStatus {
    Ok,         // EXIF found and read
    NotFound,   // the container holds no EXIF
    Malformed,  // unknown container, or a container or TIFF structure that is broken
    Failed,     // I/O error, partial result, block too large
};

struct ReadOutcome {
    ReadStatus status = ReadStatus::NotFound;
    Exif exif;            // filled for Ok, and for a partial Failed
    std::string message;  // the reader's text for Malformed and Failed
    // Failed with some entries unreadable: `exif` holds every field that was read.
    bool partial = false;
};

// Reads from an open file of the given size; container by the first bytes.
ReadOutcome read_exif(File& file, uint64_t size);
// Opens the path, reads, closes.
ReadOutcome read_exif_path(const std::filesystem::path& path);
// The same reader over a whole file held in memory (fuzzing, tests).
ReadOutcome read_exif_memory(std::span<const uint8_t> bytes);
// A bare TIFF block (the payload after "Exif\0\0" in JPEG).
ReadOutcome read_exif_tiff_block(std::span<const uint8_t> block);

}  // namespace exif

// The accessors of the probe's image road. All of them look in the given IFD of
// the primary image only; a missing tag or a value of another type is nullopt.

// ASCII values: strings joined, invalid UTF-8 replaced, white space and NUL
// trimmed at both ends; empty text is nullopt.
std::optional<std::string> exif_text_field(const exif::Exif& e, exif::Ifd ifd, uint16_t tag);
// First component of a SHORT or LONG value.
std::optional<uint32_t> exif_uint_field(const exif::Exif& e, exif::Ifd ifd, uint16_t tag);
// First component of a RATIONAL or SRATIONAL value as a finite double.
std::optional<double> exif_rational_field(const exif::Exif& e, exif::Ifd ifd, uint16_t tag);
// Every component of a RATIONAL or SRATIONAL value as (numerator, denominator);
// some phones store GPS positions as signed rationals.
using RationalList = std::vector<std::pair<int64_t, int64_t>>;
std::optional<RationalList> exif_rational_list(const exif::Exif& e, exif::Ifd ifd, uint16_t tag);
// Degrees from degree/minute/second rationals and an N/E/S/W reference; a
// negative part is refused (the reference carries the sign).
std::optional<double> gps_coordinate(const RationalList& dms, std::string_view ref);

// The fixed text of an unreadable EXIF block.
inline constexpr const char* kExifMalformedText = "EXIF 段损坏，无法解析";

}  // namespace tavrin::media
