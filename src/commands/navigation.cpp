/*
 * Answers the time tree, the camera list and the issue counts as JSON, and decodes the browse
 * scope and browse filters arguments. Each count takes one read guard, loads the offline roots'
 * prefixes through it and hands both to the index. The guard ends with the function that took it,
 * so no JSON is built while it is held. A failure at any step becomes the reply's error, never a
 * partial count.
 */
#include "commands/navigation.hpp"

#include <utility>

#include "index/app_state.hpp"
#include "commands/browse_request_json.hpp"
#include "diagnostics/library_issues.hpp"
#include "index/facets.hpp"
#include "index/library_issues.hpp"

namespace tavrin::commands {

// Counts and trees only read: a reader serves them. They count what the lists
// show, the missing assets under an offline root included.

Result<std::vector<TimeTreeEntry>> time_tree_counts(AppState& state) {
    auto guard = read_db(state);
    if (!guard) return fail(guard.error());
    auto offline = diagnostics::offline_root_prefixes(**guard);
    if (!offline) return fail(offline.error());
    return index::time_tree_counts(**guard, *offline);
}

Result<std::vector<CameraFacet>> camera_facets(AppState& state) {
    auto guard = read_db(state);
    if (!guard) return fail(guard.error());
    auto offline = diagnostics::offline_root_prefixes(**guard);
    if (!offline) return fail(offline.error());
    return index::camera_facets(**guard, *offline);
}

// ---- Argument readers ----

std::expected<std::any, std::string> read_browse_scope_arg(const Json& value) {
    // std::any keeps the exact type put into it, so the code that takes the value out must ask for
    // the type deserialize_browse_scope yields; a cast to another type fails.
    auto scope = deserialize_browse_scope(value);
    if (!scope) return std::unexpected(std::move(scope.error()));
    return std::any(std::move(*scope));
}

std::expected<std::any, std::string> read_browse_filters_arg(const Json& value) {
    auto filters = deserialize_browse_filters(value);
    if (!filters) return std::unexpected(std::move(filters.error()));
    return std::any(std::move(*filters));
}

// ---- Commands ----

Reply time_tree(const Context& cx, const CommandArgs&) {
    auto rows = time_tree_counts(cx.state);
    if (!rows) return rows.error();
    // Starting from an array keeps the reply a list when there are no rows: [] and not null.
    Json a = Json::array();
    for (const auto& e : *rows) {
        Json o = Json::object();
        o["year"] = e.year;
        o["month"] = e.month;
        o["count"] = e.count;
        a.push_back(std::move(o));
    }
    return a;
}

Reply library_issues(const Context& cx, const CommandArgs&) {
    // The lambda bounds the guard's life and lets each of its steps fail through one Result, which
    // is checked once below.
    auto c = [&]() -> Result<index::LibraryIssueCounts> {
        auto guard = read_db(cx.state);
        if (!guard) return fail(guard.error());
        // The sidebar's counts: each the number of photos the list it opens shows.
        auto counts = index::count_listed_library_issues(**guard);
        if (!counts) return counts;
        auto offline = diagnostics::offline_root_prefixes(**guard);
        if (!offline) return fail(offline.error());
        // Is handed the counts already read, and its own result is looked at only for an error, so
        // it has to run after they are checked and before they are returned.
        if (auto o = index::count_offline_missing_issues(**guard, *offline, *counts); !o)
            return fail(o.error());
        return counts;
    }();
    if (!c) return c.error();
    Json o = Json::object();
    o["total"] = c->total;
    o["missingDate"] = c->date_missing_or_untrusted;
    o["lowConfidenceDate"] = c->date_low_confidence;
    o["missingPlace"] = c->place_missing;
    o["gpsWithoutPlace"] = c->gps_without_place;
    o["errors"] = c->errors;
    o["missing"] = c->missing;
    return o;
}

Reply assets_cameras(const Context& cx, const CommandArgs&) {
    auto rows = camera_facets(cx.state);
    if (!rows) return rows.error();
    Json a = Json::array();
    for (const auto& f : *rows) {
        Json o = Json::object();
        o["key"] = f.key;
        o["label"] = f.label;
        o["count"] = f.count;
        // A camera without a cover sends null, so the key is there in each entry.
        o["coverAssetId"] = json_or_null(f.cover_asset_id);
        a.push_back(std::move(o));
    }
    return a;
}

}  // namespace tavrin::commands
