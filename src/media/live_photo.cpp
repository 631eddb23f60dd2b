/*
 * Finds the movie that belongs to a still image. A JPEG is first searched for a video inside
 * itself; failing that, the still's extension is lower-cased, checked against the list of still
 * types and swapped for the movie's, and the resulting names are tested on disk. Nothing is kept
 * between calls, and a file that is missing or cannot be examined counts as no companion.
 */
#include "media/live_photo.hpp"

#include <algorithm>
#include <system_error>

#include "lib/utf8.hpp"
#include "media/motion_photo.hpp"

namespace tavrin::media {

namespace {

// The last component of the path, ignoring trailing separators; "." and ".." have none.
std::string_view file_name_of(std::string_view p) {
    while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
    std::size_t slash = p.rfind('/');
    std::string_view name = slash == std::string_view::npos ? p : p.substr(slash + 1);
    if (name == "." || name == ".." || name == "/") return {};
    return name;
}

bool names_regular_file(const std::filesystem::path& p) {
    // With the error_code overload a missing file or an unreadable directory gives false instead
    // of an exception.
    std::error_code ec;
    return std::filesystem::is_regular_file(p, ec);
}

}  // namespace

std::optional<std::string> lowercase_extension(const std::filesystem::path& path) {
    std::string_view name = file_name_of(path.native());
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string_view ext = name.substr(dot + 1);
    if (!is_valid_utf8(ext)) return std::nullopt;
    std::string out(ext);
    // Only ASCII letters change, so multi-byte characters stay intact and the locale plays no
    // part.
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::optional<std::filesystem::path> sibling_with_extension(const std::filesystem::path& path,
                                                            std::string_view ext) {
    std::string upper(ext);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    std::filesystem::path upper_path = path;
    // replace_extension adds the dot itself, so "MOV" turns IMG_0001.HEIC into IMG_0001.MOV.
    upper_path.replace_extension(upper);
    // When both spellings exist, the upper-case one wins. A mixed one such as ".Mov" is not tried.
    if (names_regular_file(upper_path)) return upper_path;
    std::filesystem::path given_path = path;
    given_path.replace_extension(std::string(ext));
    // The comparison saves a second lookup of the same name when `ext` has no lower-case letters.
    if (given_path != upper_path && names_regular_file(given_path)) return given_path;
    return std::nullopt;
}

std::optional<std::filesystem::path> find_live_companion(const std::filesystem::path& still) {
    auto ext = lowercase_extension(still);
    if (!ext) return std::nullopt;
    if (std::find(LIVE_STILL_EXTENSIONS.begin(), LIVE_STILL_EXTENSIONS.end(), *ext) ==
        LIVE_STILL_EXTENSIONS.end())
        return std::nullopt;
    return sibling_with_extension(still, LIVE_MOVIE_EXTENSION);
}

std::optional<LiveCompanion> find_still_companion(const std::filesystem::path& still) {
    auto ext = lowercase_extension(still);
    if (ext && (*ext == "jpg" || *ext == "jpeg" || *ext == "jpe")) {
        // An embedded video starts after at least one byte of JPEG, so its offset is above 0;
        // offset 0 therefore means a separate movie.
        if (auto motion = find_motion_photo(still, *ext)) {
            return LiveCompanion{to_utf8_lossy(still.native()),
                                 static_cast<int64_t>(motion->offset),
                                 static_cast<int64_t>(motion->length)};
        }
    }
    auto movie = find_live_companion(still);
    if (!movie) return std::nullopt;
    LiveCompanion out{to_utf8_lossy(movie->native()), 0, std::nullopt};
    std::error_code ec;
    auto size = std::filesystem::file_size(*movie, ec);
    // If the size cannot be read, for instance because the movie has just been deleted, the
    // companion is still returned, without a length.
    if (!ec) out.length = static_cast<int64_t>(size);
    return out;
}

}  // namespace tavrin::media
