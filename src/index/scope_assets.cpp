/*
 * Turns an asset scope into an SQL condition with bound values, then either loads the matching
 * rows or sums them up in one profile row. Both queries leave out missing assets and share one
 * test for a trusted date, so the profile's dated and undated counts agree with the dates the
 * loaded rows carry. Explicit id lists take two paths: loading asks for them in sorted slices,
 * while the profile needs a single query and so a single condition.
 */
#include "index/scope_assets.hpp"

#include <fmt/core.h>

#include <algorithm>
#include <string_view>
#include <variant>

#include "index/browse.hpp"
#include "index/roots.hpp"
#include "lib/unicode.hpp"

namespace tavrin::index {

namespace {

using domain::AssetScope;
using ScopeParam = std::variant<int64_t, std::string>;

// The condition's ?1 takes params[0], ?2 takes params[1] and so on; whoever writes a condition
// must keep that order.
struct ScopeCondition {
    std::string condition;
    std::vector<ScopeParam> params;
    bool order_by_path = false;
    // An `assets` scope without ids: nothing to ask.
    bool selects_nothing = false;
};

// The capture time the planner may file by, or NULL: a photo is dated for plans
// exactly when the library lists it as dated (the sidebar's time tree and its
// "unknown date" count read the same condition). A name, the EXIF time the file
// was digitized or last modified, or the file's own time say too little of when a
// photo was taken to build folders on; those photos go where the user's choice
// for undated photos says.
const std::string& load_columns() {
    // run_load reads these columns by position, so both must change together. The text ends in AND
    // and needs a condition appended.
    static const std::string s = fmt::format(
        "SELECT id, path, filename, size, CASE WHEN {} THEN captured_at_local END, camera_make, "
        "camera_model, place_city, place_override, live_motion_path "
        "FROM assets WHERE status <> 'missing' AND ",
        trusted_date_sql());
    return s;
}

// The profile counts dated and undated as the planner will treat them.
const std::string& profile_columns() {
    // SUM over no rows is NULL, hence the COALESCE to 0; MIN and MAX stay NULL when nothing is
    // dated. A date test that yields NULL falls to ELSE, so each row counts as either dated or
    // undated, and the two add up to the total. The parenthesis left open at the end is closed by
    // scope_profile.
    static const std::string s = fmt::format(
        "SELECT COUNT(*), COALESCE(SUM(size), 0), "
        "COALESCE(SUM(CASE WHEN {0} THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN {0} THEN 0 ELSE 1 END), 0), "
        "COALESCE(SUM(CASE WHEN COALESCE(date_source_custom, date_source) IN ('exif_digitized', "
        "'file_name', 'file_modified') THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), '') "
        "<> '' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') "
        "<> '' THEN 1 ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN kind = 'video' THEN 1 ELSE 0 END), 0), "
        "MIN(CASE WHEN {0} THEN captured_at_local END), "
        "MAX(CASE WHEN {0} THEN captured_at_local END) "
        "FROM assets WHERE status <> 'missing' AND (",
        trusted_date_sql());
    return s;
}

// SQLite refuses statements with more parameters than this; long id lists are
// asked for in slices of sorted ids, which keeps the id order of the whole.
constexpr std::size_t kIdsPerQuery = 30000;

// Makes a blank text count as absent, so that the fallbacks in run_load pass over it.
std::optional<std::string> not_blank(std::optional<std::string> v) {
    if (!v || is_blank(*v)) return std::nullopt;
    return v;
}

Status bind_scope_params(Statement& st, const std::vector<ScopeParam>& params) {
    int i = 0;
    for (const auto& p : params) {
        ++i;
        Status b = std::holds_alternative<int64_t>(p) ? st.bind(i, std::get<int64_t>(p))
                                                      : st.bind(i, std::get<std::string>(p));
        if (!b) return b;
    }
    return {};
}

// Appends to `out`, which lets slices pile up in one list. After an error `out` may hold part of
// the rows, and the callers drop it.
Status run_load(Connection& conn, const std::string& sql, const std::vector<ScopeParam>& params,
                std::vector<ScopeAsset>& out) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = bind_scope_params(*st, params); !b) return fail(b.error());
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        ScopeAsset a;
        a.id = st->int64(0);
        a.path = st->text(1);
        a.filename = st->text(2);
        a.size = st->int64(3);
        a.captured_at_local = st->opt_int64(4);
        auto make = not_blank(st->opt_text(5));
        auto model = not_blank(st->opt_text(6));
        // The model wins and the make only fills in: a blank model with a make set gives the make.
        a.camera = model ? model : make;
        auto city = not_blank(st->opt_text(7));
        auto over = not_blank(st->opt_text(8));
        // The override beats the city found for the photo, in the same way.
        a.place = over ? over : city;
        a.live_motion_path = st->opt_text(9);
        out.push_back(std::move(a));
    }
    return {};
}

std::string id_placeholders(std::size_t n) {
    std::string s;
    for (std::size_t i = 0; i < n; ++i) {
        if (i) s += ", ";
        s += "?" + std::to_string(i + 1);
    }
    return s;
}

Result<ScopeCondition> scope_condition(Connection& conn, const AssetScope& scope) {
    ScopeCondition out;
    using K = AssetScope::Kind;
    switch (scope.kind) {
        case K::Folder: {
            auto root = load_root_by_id(conn, scope.root_id);
            if (!root) return fail(root.error());
            if (!*root) return fail(AppError::not_found("来源目录不存在"));
            // For /pics the range runs from /pics/ to /pics0. As 0 is the character right after
            // the slash, /pics2/x.jpg falls outside.
            auto [lo, hi] = folder_prefix_range((*root)->path);
            out.condition = "path >= ?1 AND path < ?2";
            out.params = {lo, hi};
            out.order_by_path = true;
            break;
        }
        case K::Subtree: {
            auto p = normalize_folder_scope_path(scope.path);
            if (!p) return fail(p.error());
            auto [lo, hi] = folder_prefix_range(*p);
            // Without children, the rest of the path after the prefix must hold no slash: under
            // /pics/, x.jpg stays and sub/y.jpg is dropped.
            out.condition = scope.include_children
                                ? "path >= ?1 AND path < ?2"
                                : "path >= ?1 AND path < ?2 AND "
                                  "instr(substr(path, length(?1) + 1), '/') = 0";
            out.params = {lo, hi};
            out.order_by_path = true;
            break;
        }
        case K::Day:
            out.condition = "captured_at_local >= ?1 AND captured_at_local < ?2";
            // One day of 86400 seconds with the end left out, so the next midnight belongs to the
            // next day. Rows without a capture time fail the comparison.
            out.params = {scope.start, scope.start + 86400};
            break;
        case K::Undated:
            out.condition = undated_sql();
            break;
        case K::Place:
            // An empty override falls through to the city. A row with neither compares as '', so
            // an empty scope.place selects the rows without a place.
            out.condition = "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ?1";
            out.params = {scope.place};
            break;
        case K::Assets:
            if (scope.ids.empty()) {
                out.selects_nothing = true;
                break;
            }
            // Reached for a profile only, as load_scope_assets slices id lists itself.
            if (scope.ids.size() > kIdsPerQuery) {
                // Past SQLite's parameter limit the list travels as one JSON array.
                std::string list = "[";
                for (std::size_t i = 0; i < scope.ids.size(); ++i) {
                    if (i) list += ",";
                    list += std::to_string(scope.ids[i]);
                }
                list += "]";
                // json_each yields one row for each array element, so any number of ids costs one
                // parameter. IN tests membership, so a repeated id is not counted twice.
                out.condition = "id IN (SELECT value FROM json_each(?1))";
                out.params = {list};
                break;
            }
            out.condition = "id IN (" + id_placeholders(scope.ids.size()) + ")";
            for (auto id : scope.ids) out.params.emplace_back(id);
            break;
    }
    return out;
}

}  // namespace

Result<std::vector<ScopeAsset>> load_scope_assets(Connection& conn, const AssetScope& scope) {
    std::vector<ScopeAsset> out;
    if (scope.kind == AssetScope::Kind::Assets) {
        std::vector<int64_t> ids = scope.ids;
        std::sort(ids.begin(), ids.end());
        // Without this, an id repeated across a slice border would be loaded twice.
        ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
        // 70000 distinct ids run as slices of 30000, 30000 and 10000; an empty list runs no query
        // and returns no rows.
        for (std::size_t at = 0; at < ids.size(); at += kIdsPerQuery) {
            std::size_t n = std::min(kIdsPerQuery, ids.size() - at);
            std::vector<ScopeParam> params(ids.begin() + at, ids.begin() + at + n);
            auto r = run_load(conn,
                              load_columns() + "id IN (" + id_placeholders(n) +
                                  ") ORDER BY id",
                              params, out);
            if (!r) return fail(r.error());
        }
        return out;
    }
    auto sql = scope_condition(conn, scope);
    if (!sql) return fail(sql.error());
    auto r = run_load(conn,
                      load_columns() + sql->condition +
                          (sql->order_by_path ? " ORDER BY path" : " ORDER BY id"),
                      sql->params, out);
    if (!r) return fail(r.error());
    return out;
}

Result<ScopeProfile> scope_profile(Connection& conn, const AssetScope& scope) {
    ScopeProfile p;
    auto sql = scope_condition(conn, scope);
    if (!sql) return fail(sql.error());
    // The condition is empty in this case and would leave broken SQL, so the zeroed profile is
    // returned first.
    if (sql->selects_nothing) return p;
    auto st = conn.prepare(profile_columns() + sql->condition + ")");
    if (!st) return fail(st.error());
    if (auto b = bind_scope_params(*st, sql->params); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return p;
    // The order mirrors the first eight columns of profile_columns; a column inserted there shifts
    // these and the two dates read below.
    int64_t* counts[] = {&p.total,       &p.bytes,      &p.dated,     &p.undated,
                         &p.low_confidence, &p.with_camera, &p.with_place, &p.videos};
    for (int i = 0; i < 8; ++i)
        if (!st->is_null(i)) *counts[i] = st->int64(i);
    p.date_min = st->opt_int64(8);
    p.date_max = st->opt_int64(9);
    return p;
}

}  // namespace tavrin::index
