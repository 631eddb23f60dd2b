#pragma once
// Keeping cached thumbnails in step with files the program itself moves, renames
// or copies: the cache files follow the new path instead of being rendered anew.

#include <cstdint>
#include <string_view>

#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::media {

// After the asset's file moved from `old_path` to `new_path` (and its row was
// updated). Database failures are returned; file problems only skip a row, which
// is then rendered anew on the next request.
Status migrate_thumb_cache(AppState& state, int64_t asset_id, std::string_view old_path,
                           std::string_view new_path);

// After the file of `source_id` was copied to `new_path` and indexed as `new_id`.
Status copy_thumb_cache(AppState& state, int64_t source_id, int64_t new_id,
                        std::string_view new_path);

}  // namespace tavrin::media
