#pragma once
// What the page asks of a view of the library: which assets (scope), an optional
// narrowing (filters), the search text, the order and grouping, and where the
// previous page ended (cursor). Plain values; the JSON readers are in
// commands/browse_request_json.hpp and the SQL they turn into is in browse.hpp and browse_order.hpp.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_enums.hpp"
#include "domain/settings_enums.hpp"

namespace tavrin::index {

// The tags of a scope, in their wire order.
enum class BrowseScopeKind {
    All,
    Favorites,
    Cull,
    Folder,
    Subtree,
    DateRange,
    Undated,
    Place,
    Camera,
    MissingDate,
    MissingPlace,
    LowConfidenceDate,
    Errors,
    Assets,
    Theme,
    Person,
    UnassignedFaces,
};
// The page's name of each kind, in the order of the enum.
inline constexpr std::array<std::string_view, 17> kBrowseScopeTags = {
    "all",         "favorites",     "cull",
    "folder",      "subtree",       "date_range",
    "undated",     "place",         "camera",
    "missing_date", "missing_place", "low_confidence_date",
    "errors",      "assets",        "theme",
    "person",      "unassigned_faces"};
inline std::string_view to_str(BrowseScopeKind kind) {
    return kBrowseScopeTags[static_cast<std::size_t>(kind)];
}

// One record for every kind; only the fields of `kind` carry meaning.
struct BrowseScope {
    BrowseScopeKind kind = BrowseScopeKind::All;
    domain::CullState state = domain::CullState::Unreviewed;  // cull
    std::string path;                                         // folder, subtree
    bool include_children = false;                            // subtree
    int64_t start = 0, end = 0;                               // date_range, wall-clock seconds
    std::string place;                                        // place
    std::string camera;                                       // camera
    std::vector<int64_t> ids;                                 // assets
    std::string theme;                                        // theme
    std::optional<float> min_score;                           // theme
    int64_t person_id = 0;                                    // person
};

enum class OrientationFilter { Landscape, Portrait, Square };

struct BrowseFilters {
    std::optional<std::vector<domain::AssetKind>> kinds;
    std::optional<int64_t> min_duration_ms;
    std::optional<int64_t> max_duration_ms;
    std::optional<OrientationFilter> orientation;
    std::optional<bool> playable;
    std::optional<std::vector<domain::CullState>> cull_states;
};

// The position after the last row of a page, valid for the sort and grouping it
// was made for. It carries no direction.
struct BrowseCursor {
    domain::BrowseSort sort = domain::BrowseSort::Captured;
    domain::BrowseGroup group = domain::BrowseGroup::None;
    std::optional<std::string> group_key;
    std::optional<int64_t> number;
    std::optional<std::string> text;
    int64_t id = 0;
    bool operator==(const BrowseCursor&) const = default;
};

struct BrowseRequest {
    BrowseScope scope;
    domain::BrowseSort sort = domain::BrowseSort::Captured;
    domain::SortDirection direction = domain::SortDirection::Desc;
    domain::BrowseGroup group = domain::BrowseGroup::None;
    std::optional<BrowseCursor> cursor;
    std::optional<int64_t> limit;
    std::optional<std::string> search;
    std::optional<BrowseFilters> filters;
};

}  // namespace tavrin::index
