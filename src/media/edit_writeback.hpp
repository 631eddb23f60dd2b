#pragma once
// Writing a rotate-and-crop recipe into the photo file itself: decode at full
// size, turn upright by the indexed orientation, rotate and crop, encode in the
// file's own format with its EXIF and colour profile carried over, and put the
// result in place of the file by one rename. The asset is then re-indexed and its
// saved edit and thumbnails dropped, since the edit now lives in the pixels.

#include <cstdint>
#include <filesystem>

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

// Probes the file again, rewrites its asset row and drops its thumbnail rows.
Status reindex_after_write(AppState& state, int64_t asset_id, const std::filesystem::path& path);

}  // namespace tavrin::media
