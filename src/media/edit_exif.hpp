#pragma once
// The EXIF a photo keeps when an edit is written into it: a fixed list of tags
// carried from the old file, gaps filled from the index, the orientation reset to
// 1 and the new pixel size. exiv2 stays inside edit_exif.cpp (its headers clash
// with others); this header names none of its types.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "index/asset_lookup.hpp"

namespace tavrin::media {

// Mutes exiv2's log and starts its XMP toolkit, once per process; every user of
// exiv2 calls it before opening a file.
void init_exiv2();

// The asset row as the write-back reads it.
using index::AssetEditSource;

// The tag list for the new file, from the old file's bytes, as a TIFF-structured
// EXIF block (what a PNG eXIf chunk holds). The error text is the writer's.
std::expected<std::string, std::string> edit_exif_block(std::string_view old_file, uint32_t width,
                                                         uint32_t height, const AssetEditSource& source);

// Writes the tag list into `new_file`'s bytes (a JPEG or TIFF, told by its
// content), in memory. For a TIFF, `icc_profile` (when not empty) becomes its
// colour profile; a JPEG gets its profile segments afterwards, since this writer
// would merge them into one. Failure: "写入元数据失败：{}".
std::optional<std::string> rewrite_exif_after_edit(std::string_view old_file, std::string& new_file,
                                                   uint32_t width, uint32_t height,
                                                   const AssetEditSource& source,
                                                   const std::string& icc_profile);

}  // namespace tavrin::media
