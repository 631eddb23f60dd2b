/*
 * Sorts file and folder names by table lookup on the text alone, without touching the disk.
 */
#include "scan/tables.hpp"

#include <algorithm>

#include "media/live_photo.hpp"

namespace tavrin::scan {

namespace {

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& table, std::string_view v) {
    return std::find(table.begin(), table.end(), v) != table.end();
}

bool ends_with(std::string_view s, std::string_view suffix) {
    // The size test comes first because the unsigned subtraction would wrap for a name shorter
    // than the suffix.
    return s.size() >= suffix.size() &&
           s.compare(s.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace

bool is_image_extension(std::string_view e) {
    return contains(IMAGE_EXTENSIONS, e);
}
bool is_video_extension(std::string_view e) {
    return contains(VIDEO_EXTENSIONS, e);
}
bool is_live_still_extension(std::string_view e) {
    return contains(media::LIVE_STILL_EXTENSIONS, e);
}

bool is_skipped_dir_name(std::string_view name) {
    if (contains(SKIPPED_DIR_NAMES, name)) return true;
    // Only the suffixes ignore case: "Old.APP" is skipped, "library" is not.
    std::string lower = ascii_lower(name);
    for (auto s : SKIPPED_DIR_SUFFIXES)
        if (ends_with(lower, s)) return true;
    return false;
}

std::optional<std::string_view> name_extension(std::string_view name) {
    if (name.empty() || name == "..") return std::nullopt;
    auto dot = name.rfind('.');
    // ".nomedia" has none, "a.tar.gz" gives "gz", and "photo." gives an empty extension, not none.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    return name.substr(dot + 1);
}

}  // namespace tavrin::scan
