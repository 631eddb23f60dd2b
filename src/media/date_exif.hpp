#pragma once
// The capture-date tags of a photo file, read and rewritten with exiv2. exiv2 stays
// inside date_exif.cpp; this header names none of its types.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

namespace tavrin::media {

// How a tag read failed: the reader reported an error, or it failed inside itself.
struct DateTagReadError {
    bool internal = false;
    std::string message;  // the reader's text (empty when internal)
};

// DateTimeOriginal, DateTimeDigitized, DateTime and the three offset tags of a file,
// as an opaque text (each present tag with its type and raw bytes). A file without
// EXIF gives the text of an empty set.
std::expected<std::string, DateTagReadError> read_date_tags(const std::filesystem::path& file);

// What to do to the date tags of a file.
struct DateTagChange {
    enum class Mode { Set, Remove, Restore } mode = Mode::Remove;
    std::string date_text;                  // Set: "YYYY:MM:DD HH:MM:SS"
    std::optional<std::string> offset_text;  // Set: "+08:00"; only existing offsets are replaced
    std::string saved;                       // Restore: a text of read_date_tags
};

// Applies the change to the file in place (the caller works on a private copy).
// The error is the writer's text; a Restore with an unreadable saved text fails
// before anything is written.
std::optional<std::string> change_date_tags(const std::filesystem::path& file,
                                            const DateTagChange& change);

// "YYYY:MM:DD HH:MM:SS" of wall-clock seconds; nullopt outside the calendar range.
std::optional<std::string> exif_date_text(int64_t secs);
// "+HH:MM" / "-HH:MM" of an offset in minutes.
std::string exif_offset_text(int64_t minutes);

}  // namespace tavrin::media
