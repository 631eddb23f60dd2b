#pragma once
// Read-only questions the organize workbench asks before it plans: the ids a
// scope holds, their count and bytes, how well they are dated and placed, and
// the library's days and places.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/app_state.hpp"
#include "index/scope_assets.hpp"
#include "lib/error.hpp"
#include "organize/request.hpp"

namespace tavrin::organize {

// The ids in the scope's order; `limit` absent → 100000, above 200000 → 200000.
Result<std::vector<int64_t>> scope_asset_ids(AppState& state, const AssetScope& scope,
                                             std::optional<int64_t> limit);

struct ScopeSummary {
    int64_t count = 0;
    int64_t bytes = 0;
};
Result<ScopeSummary> assets_scope_summary(AppState& state, const AssetScope& scope);

using index::ScopeProfile;
Result<ScopeProfile> organize_profile(AppState& state, const AssetScope& scope);

// One day or place of the library: its key ("unknown" for the undated photos), the
// label the page shows, and the photo that stands for it.
struct AssetGroup {
    std::string key;
    std::string label;
    int64_t count = 0;
    int64_t bytes = 0;
    std::optional<int64_t> cover_asset_id;
};
// kind "place" (at most `limit` places) or anything else (the days, then the undated).
Result<std::vector<AssetGroup>> assets_groups(AppState& state, std::string_view kind,
                                              std::optional<int64_t> limit);

}  // namespace tavrin::organize
