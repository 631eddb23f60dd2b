#pragma once
// Writing a rotate-and-crop recipe into the photo file itself: decode at full
// size, turn upright by the indexed orientation, rotate and crop, encode in the
// file's own format with its EXIF and colour profile carried over, and put the
// result in place of the file by one rename. The photo is opened once, beneath
// its library root without passing a link, and read, decoded and checked through
// that descriptor only (photo_replace.hpp). The asset is then re-indexed and its
// saved edit and thumbnails dropped, since the edit now lives in the pixels. The
// write is journalled (index/edit_journal.hpp), its new file's name before the
// file is made, so a crash at any step is settled at the next start; a photo the
// user may not write is refused first.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string_view>

#include "domain/edit_recipe.hpp"
#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"
#include "media/photo_replace.hpp"

namespace tavrin::media {

// The caller holds the batch gate and has validated the recipe. Returns the
// asset's edit state afterwards (normally the identity state).
Result<domain::EditState> write_edit_to_original(AppState& state, int64_t asset_id,
                                                 const domain::EditRecipe& recipe);

// Start-up: an edit a crash interrupted between its journal record and its end
// is settled by the photo's bytes: when the photo holds the written result, its
// row is re-probed and its saved recipe and thumbnails dropped; otherwise the
// recipe stays. The new file a write left beside the photo is removed. Logged.
Status settle_open_edit_applies(index::Connection& conn, int64_t now);

}  // namespace tavrin::media
