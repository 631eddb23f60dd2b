#pragma once
// The file types the scan indexes and the folders it never enters.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "lib/text.hpp"
#include "media/extensions.hpp"

namespace tavrin::scan {

using media::IMAGE_EXTENSIONS;
using media::VIDEO_EXTENSIONS;
inline constexpr std::array<std::string_view, 9> SKIPPED_DIR_NAMES = {"node_modules",
                                                                      ".git",
                                                                      ".svn",
                                                                      ".Trash",
                                                                      ".Spotlight-V100",
                                                                      ".fseventsd",
                                                                      ".DocumentRevisions-V100",
                                                                      ".TemporaryItems",
                                                                      "Library"};
inline constexpr std::array<std::string_view, 8> SKIPPED_DIR_SUFFIXES = {
    ".photoslibrary", ".photolibrary", ".lrlibrary", ".lrdata",
    ".aplibrary",     ".app",          ".bundle",    ".pkg"};

using tavrin::ascii_lower;
bool is_image_extension(std::string_view lower_ext);
bool is_video_extension(std::string_view lower_ext);
bool is_live_still_extension(std::string_view lower_ext);
// A name in SKIPPED_DIR_NAMES (exact), or whose lower-cased form ends with a skipped suffix.
bool is_skipped_dir_name(std::string_view name);

// The extension of a file name: the text after its last "."; none when the name
// has no "." past its first character. Not lower-cased, not checked for UTF-8.
std::optional<std::string_view> name_extension(std::string_view file_name);

}  // namespace tavrin::scan
