#pragma once
// The photos of an organize scope as the planner and the workbench read them:
// the scope turned into one condition over `assets`, the loader of its rows
// that are not missing, and the profile of how well they are dated and placed.
// The caller holds the connection lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "domain/asset_scope.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct ScopeAsset {
    int64_t id = 0;
    std::string path;
    std::string filename;
    int64_t size = 0;
    // None when the library does not trust it as a capture time (see
    // trusted_date_sql): undated for planning, as in the sidebar.
    std::optional<int64_t> captured_at_local;
    std::optional<std::string> camera;  // the model, else the make; blanks are none
    std::optional<std::string> place;   // the user's place, else the looked-up city
    std::optional<std::string> live_motion_path;
};

// The scope's assets that are not missing, in path order (folder, subtree) or id
// order. NotFound "来源目录不存在" for a folder scope of no root; a subtree path
// that is not absolute is refused.
Result<std::vector<ScopeAsset>> load_scope_assets(Connection& conn, const domain::AssetScope& scope);

struct ScopeProfile {
    int64_t total = 0;
    int64_t bytes = 0;
    int64_t dated = 0;    // as the planner sees it: a trusted capture time
    int64_t undated = 0;
    int64_t low_confidence = 0;  // dated from the digitized time, the name or the file time
    int64_t with_camera = 0;
    int64_t with_place = 0;
    int64_t videos = 0;
    std::optional<int64_t> date_min;
    std::optional<int64_t> date_max;
};
// The profile of the scope's assets that are not missing; errors as load_scope_assets.
Result<ScopeProfile> scope_profile(Connection& conn, const domain::AssetScope& scope);

}  // namespace tavrin::index
