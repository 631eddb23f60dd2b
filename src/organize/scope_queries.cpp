/*
 * Answers questions about a scope's photos and about the library's days and places, without
 * changing anything. The scope functions take the lock through lock_db and get their data from the
 * index; of these, only scope_asset_ids runs the folder check first. assets_groups goes through
 * read_db instead and turns the index's rows into keys and labels for the page.
 */
#include "organize/scope_queries.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "diagnostics/library_issues.hpp"
#include "domain/datetime.hpp"
#include "index/library_queries.hpp"
#include "index/scope_assets.hpp"
#include "organize/scope.hpp"

namespace tavrin::organize {

namespace {

AssetGroup group_of(std::string key, std::string label, int64_t count, int64_t bytes,
                    std::optional<int64_t> cover) {
    return AssetGroup{std::move(key), std::move(label), count, bytes, cover};
}

}  // namespace

Result<std::vector<int64_t>> scope_asset_ids(AppState& state, const AssetScope& scope,
                                             std::optional<int64_t> limit) {
    // Zero is allowed here and gives an empty list, unlike in assets_groups, where the least is 1.
    int64_t n = limit ? std::clamp<int64_t>(*limit, 0, 200000) : 100000;
    std::vector<ScopeAsset> assets;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto checked = check_scope_folder(**db, scope);
        if (!checked) return fail(checked.error());
        auto loaded = load_scope_assets(**db, *checked);
        if (!loaded) return fail(loaded.error());
        // Moved out so the lock is released before the ids are copied. The whole scope has been
        // loaded by now; the limit only cuts the list afterwards.
        assets = std::move(*loaded);
    }
    std::vector<int64_t> out;
    for (std::size_t i = 0; i < assets.size() && static_cast<int64_t>(i) < n; ++i)
        out.push_back(assets[i].id);
    return out;
}

Result<ScopeSummary> assets_scope_summary(AppState& state, const AssetScope& scope) {
    int64_t count = 0, bytes = 0;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto loaded = load_scope_assets(**db, scope);
        if (!loaded) return fail(loaded.error());
        count = static_cast<int64_t>(loaded->size());
        // The sum runs inside the block, while the loaded list is still alive; only the two totals
        // leave it.
        for (const auto& a : *loaded) bytes += a.size;
    }
    return ScopeSummary{count, bytes};
}

Result<ScopeProfile> organize_profile(AppState& state, const AssetScope& scope) {
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    return index::scope_profile(**db, scope);
}

Result<std::vector<AssetGroup>> assets_groups(AppState& state, std::string_view kind,
                                              std::optional<int64_t> limit) {
    int64_t n = limit ? std::clamp<int64_t>(*limit, 1, 1000) : 200;
    std::vector<AssetGroup> out;
    auto db = read_db(state);
    if (!db) return fail(db.error());
    if (kind == "place") {
        // The places count what their lists show: a missing photo under an offline root too.
        auto offline = diagnostics::offline_root_prefixes(**db);
        if (!offline) return fail(offline.error());
        auto groups = index::place_groups(**db, n, *offline);
        if (!groups) return fail(groups.error());
        for (auto& g : *groups) {
            // The label is made before g.place is moved into the key. Photos without a place keep
            // an empty key and get a readable label.
            std::string label = g.place.empty() ? "未标注地点" : g.place;
            out.push_back(group_of(std::move(g.place), std::move(label), g.count, g.bytes,
                                     g.min_id));
        }
        return out;
    }
    auto groups = index::day_groups(**db, n);
    if (!groups) return fail(groups.error());
    for (const auto& g : groups->days) {
        // g.day counts days since 1970-01-01, and the key is that day's first second: day 19723
        // gives key "1704067200" and label "2024-01-01". A day that cannot be turned into a date
        // keeps its numeric key and shows the unknown-time label.
        int64_t start = g.day * 86400;
        auto c = domain::civil_from_unix_secs(start);
        std::string label =
            c ? fmt::format("{:04}-{:02}-{:02}", c->year(), c->month(), c->day()) : "时间未知";
        out.push_back(group_of(std::to_string(start), label, g.count, g.bytes, g.min_id));
    }
    // Undated photos have no first second to serve as a key, so they take a fixed word and come
    // after the days; no entry is added when the index reports none.
    if (const auto& u = groups->undated)
        out.push_back(group_of("unknown", "时间未知", u->count, u->bytes, u->min_id));
    return out;
}

}  // namespace tavrin::organize
