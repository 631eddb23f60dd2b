#pragma once
// Writing a rotate-and-crop recipe into the photo file itself: decode at full
// size, turn upright by the indexed orientation, rotate and crop, encode in the
// file's own format with its EXIF and colour profile carried over, and put the
// result in place of the file by one rename. The asset is then re-indexed and its
// saved edit and thumbnails dropped, since the edit now lives in the pixels.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "domain/edit_recipe.hpp"
#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::media {

// The caller holds the batch gate and has validated the recipe. Returns the
// asset's edit state afterwards (normally the identity state).
Result<domain::EditState> write_edit_to_original(AppState& state, int64_t asset_id,
                                                 const domain::EditRecipe& recipe);

// RAW by its first bytes, or by one of the RAW extensions, or HEIC/HEIF by extension.
bool is_raw_or_heic(const std::filesystem::path& path, std::string_view lower_ext);

// Replaces `photo` by a changed copy of it: a hidden copy beside it under a new
// name, `change` applied to the copy, the photo's mode and extended attributes put
// on it, flushed, renamed over the photo, the folder flushed. Until the rename the
// photo is untouched; any failure removes the copy. NotFound "原文件不存在：{}" when
// the photo is not a regular file. Test kill points: "<kill_prefix>:copied",
// ":before_rename", ":after_rename".
Status replace_photo_by_changed_copy(const std::filesystem::path& photo,
                                    const std::function<Status(const std::filesystem::path&)>& change,
                                    std::string_view kill_prefix);

// Probes the file again, rewrites its asset row and drops its thumbnail rows (or,
// with `keep_thumbs`, re-keys them to the file's new modification time).
Status reindex_after_write(AppState& state, int64_t asset_id, const std::filesystem::path& path,
                          bool keep_thumbs = false);

}  // namespace tavrin::media
