#pragma once
// Read-only questions the organize workbench asks before it plans: the ids a
// scope holds, their count and bytes, how well they are dated and placed, and
// the library's days and places.

#include <cstdint>
#include <optional>
#include <string_view>

#include "index/app_state.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "organize/request.hpp"

namespace tavrin::organize {

// JSON array of ids; `limit` absent → 100000, above 200000 → 200000.
Result<Json> scope_asset_ids(AppState& state, const AssetScope& scope, std::optional<int64_t> limit);
// {count, bytes}
Result<Json> assets_scope_summary(AppState& state, const AssetScope& scope);
// {total, bytes, dated, undated, lowConfidence, withCamera, withPlace, videos, dateMin, dateMax}
Result<Json> organize_profile(AppState& state, const AssetScope& scope);
// [{key, label, count, bytes, coverAssetId}]; kind "day" or "place".
Result<Json> assets_groups(AppState& state, std::string_view kind, std::optional<int64_t> limit);

}  // namespace tavrin::organize
