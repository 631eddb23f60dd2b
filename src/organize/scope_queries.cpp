#include "organize/scope_queries.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "domain/datetime.hpp"
#include "organize/scope.hpp"

namespace tavrin::organize {

namespace {

// Dated as the planner sees it (the loader in scope.cpp): a capture time that is
// not only the file's modification time.
#define DATED_FOR_PLANNING                                        \
    "(captured_at_local IS NOT NULL AND captured_at_local >= 0 " \
    "AND COALESCE(date_source_custom, date_source) IS NOT 'file_modified')"

constexpr const char* kProfileColumns =
    "SELECT COUNT(*), COALESCE(SUM(size), 0), "
    "COALESCE(SUM(CASE WHEN " DATED_FOR_PLANNING " THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN " DATED_FOR_PLANNING " THEN 0 ELSE 1 END), 0), "
    "COALESCE(SUM(CASE WHEN COALESCE(date_source_custom, date_source) IN ('exif_digitized', "
    "'file_name', 'file_modified') THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), '') <> '' "
    "THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') <> '' "
    "THEN 1 ELSE 0 END), 0), "
    "COALESCE(SUM(CASE WHEN kind = 'video' THEN 1 ELSE 0 END), 0), "
    "MIN(CASE WHEN captured_at_local >= 0 THEN captured_at_local END), "
    "MAX(CASE WHEN captured_at_local >= 0 THEN captured_at_local END) "
    "FROM assets WHERE status <> 'missing' AND (";
#undef DATED_FOR_PLANNING

constexpr const char* kProfileKeys[] = {"total",      "bytes",     "dated",     "undated",
                                        "lowConfidence", "withCamera", "withPlace", "videos",
                                        "dateMin",    "dateMax"};

Json group_json(std::string key, std::string label, int64_t count, int64_t bytes,
                std::optional<int64_t> cover) {
    Json o = Json::object();
    o["key"] = std::move(key);
    o["label"] = std::move(label);
    o["count"] = count;
    o["bytes"] = bytes;
    o["coverAssetId"] = cover ? Json(*cover) : Json(nullptr);
    return o;
}

}  // namespace

Result<Json> scope_asset_ids(AppState& state, const AssetScope& scope, std::optional<int64_t> limit) {
    int64_t n = limit ? std::clamp<int64_t>(*limit, 0, 200000) : 100000;
    std::vector<ScopeAsset> assets;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto checked = check_scope_folder(**db, scope);
        if (!checked) return fail(checked.error());
        auto loaded = load_scope_assets(**db, *checked);
        if (!loaded) return fail(loaded.error());
        assets = std::move(*loaded);
    }
    Json out = Json::array();
    for (std::size_t i = 0; i < assets.size() && static_cast<int64_t>(i) < n; ++i)
        out.push_back(assets[i].id);
    return out;
}

Result<Json> assets_scope_summary(AppState& state, const AssetScope& scope) {
    int64_t count = 0, bytes = 0;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto loaded = load_scope_assets(**db, scope);
        if (!loaded) return fail(loaded.error());
        count = static_cast<int64_t>(loaded->size());
        for (const auto& a : *loaded) bytes += a.size;
    }
    Json o = Json::object();
    o["count"] = count;
    o["bytes"] = bytes;
    return o;
}

Result<Json> organize_profile(AppState& state, const AssetScope& scope) {
    Json o = Json::object();
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto sql = scope_predicate_sql(**db, scope);
    if (!sql) return fail(sql.error());
    if (sql->selects_nothing) {
        for (std::size_t i = 0; i < 8; ++i) o[kProfileKeys[i]] = 0;
        o["dateMin"] = nullptr;
        o["dateMax"] = nullptr;
        return o;
    }
    auto st = (*db)->prepare(std::string(kProfileColumns) + sql->condition + ")");
    if (!st) return fail(st.error());
    if (auto b = bind_params(*st, sql->params); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    for (int i = 0; i < 10; ++i) {
        if (*row && !st->is_null(i))
            o[kProfileKeys[i]] = st->int64(i);
        else
            o[kProfileKeys[i]] = i < 8 ? Json(0) : Json(nullptr);
    }
    return o;
}

Result<Json> assets_groups(AppState& state, std::string_view kind, std::optional<int64_t> limit) {
    int64_t n = limit ? std::clamp<int64_t>(*limit, 1, 1000) : 200;
    Json out = Json::array();
    auto db = read_db(state);
    if (!db) return fail(db.error());
    if (kind == "place") {
        auto st = (*db)->prepare(
            "SELECT COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') AS place, "
            "COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets WHERE status <> 'missing' "
            "GROUP BY place ORDER BY COUNT(*) DESC, place LIMIT ?1");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, n); !b) return fail(b.error());
        while (true) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            std::string place = st->text(0);
            std::string label = place.empty() ? "未标注地点" : place;
            out.push_back(group_json(place, label, st->int64(1), st->int64(2), st->opt_int64(3)));
        }
        return out;
    }
    auto st = (*db)->prepare(
        "SELECT (captured_at_local / 86400) AS day, COUNT(*), COALESCE(SUM(size), 0), MIN(id) "
        "FROM assets WHERE status <> 'missing' AND captured_at_local >= 0 GROUP BY day "
        "ORDER BY day DESC LIMIT ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, n); !b) return fail(b.error());
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        int64_t start = st->int64(0) * 86400;
        auto c = domain::civil_from_unix_secs(start);
        std::string label =
            c ? fmt::format("{:04}-{:02}-{:02}", c->year(), c->month(), c->day()) : "时间未知";
        out.push_back(group_json(std::to_string(start), label, st->int64(1), st->int64(2),
                                 st->opt_int64(3)));
    }
    auto undated = (*db)->prepare(
        "SELECT COUNT(*), COALESCE(SUM(size), 0), MIN(id) FROM assets "
        "WHERE status <> 'missing' AND (captured_at_local IS NULL OR captured_at_local < 0)");
    if (!undated) return fail(undated.error());
    auto row = undated->step();
    if (!row) return fail(row.error());
    if (*row && undated->int64(0) > 0)
        out.push_back(group_json("unknown", "时间未知", undated->int64(0), undated->int64(1),
                                 undated->opt_int64(2)));
    return out;
}

}  // namespace tavrin::organize
