#pragma once
// The file types the library indexes, by lower-cased extension. The scan keeps
// files with these extensions; the probe falls back on them when the content has
// no recognisable type.

#include <array>
#include <string_view>

namespace tavrin::media {

inline constexpr std::array<std::string_view, 36> IMAGE_EXTENSIONS = {
    "jpg",  "jpeg", "jpe", "png", "gif", "bmp", "webp", "avif", "tif", "tiff", "jp2", "jxl",
    "heic", "heif", "hif", "dng", "cr2", "cr3", "crw",  "nef",  "nrw", "arw",  "srf", "sr2",
    "raf",  "rw2",  "orf", "pef", "srw", "3fr", "fff",  "mos",  "mrw", "x3f",  "iiq", "rwl"};

inline constexpr std::array<std::string_view, 17> VIDEO_EXTENSIONS = {
    "mp4", "mov", "m4v",  "avi", "mkv",  "webm", "wmv",  "flv", "3gp",
    "3g2", "mts", "m2ts", "mpg", "mpeg", "m2v",  "insv", "lrv"};

constexpr bool is_image_extension(std::string_view ext) {
    for (auto e : IMAGE_EXTENSIONS)
        if (e == ext) return true;
    return false;
}

constexpr bool is_video_extension(std::string_view ext) {
    for (auto e : VIDEO_EXTENSIONS)
        if (e == ext) return true;
    return false;
}

}  // namespace tavrin::media
