#pragma once
// Live Photos: a HEIC or JPEG still with a QuickTime movie of the same name beside
// it. Linux file systems tell IMG_0001.MOV from IMG_0001.mov, so both spellings of
// the movie's extension are tried.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

// Still extensions that can have a Live Photo movie, in the order the scan tries them.
inline constexpr std::array<std::string_view, 6> LIVE_STILL_EXTENSIONS = {"heic", "heif", "hif",
                                                                          "jpg",  "jpeg", "jpe"};
inline constexpr std::string_view LIVE_MOVIE_EXTENSION = "mov";

// The text after the last "." of the file name, ASCII lower-cased. Absent when the
// name has no ".", when its only "." is the first character (".mov"), or when the
// extension is not valid UTF-8. "a." gives the empty text.
std::optional<std::string> lowercase_extension(const std::filesystem::path& path);

// The path with its extension replaced by `ext` in ASCII upper case when that names an
// existing regular file (symbolic links followed); else with `ext` as given, when that
// names one and differs from the upper-case form; else absent.
std::optional<std::filesystem::path> sibling_with_extension(const std::filesystem::path& path,
                                                            std::string_view ext);

// The Live Photo movie of a still (IMG_0001.HEIC → IMG_0001.MOV or IMG_0001.mov), for
// stills whose extension is one of LIVE_STILL_EXTENSIONS.
std::optional<std::filesystem::path> find_live_companion(const std::filesystem::path& still);

// The movie of a still as the index stores it: the Live Photo movie (offset 0, its
// size, absent when it cannot be stat'ed), or the video embedded in a JPEG motion
// photo (the still's own path, the video's offset and length).
struct LiveCompanion {
    std::string path;  // as text, invalid UTF-8 replaced by U+FFFD
    int64_t offset = 0;
    std::optional<int64_t> length;
    bool operator==(const LiveCompanion&) const = default;
};

// The companion of a still in the probe's order: for a jpg, jpeg or jpe file the
// embedded motion video first; only when there is none the movie beside the file.
std::optional<LiveCompanion> find_still_companion(const std::filesystem::path& still);

}  // namespace tavrin::media
