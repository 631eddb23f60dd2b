#include "index/summary.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "index/row_reader.hpp"

namespace tavrin::index {

using namespace domain;

const std::string_view SUMMARY_COLUMNS =
    "id, path, filename, captured_at_local, COALESCE(date_source_custom, date_source), "
    "date_source_custom IS NOT NULL, gps_lat IS NOT NULL AND gps_lon IS NOT NULL, "
    "NULLIF(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), ''), ''), "
    "NULLIF(COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), ''), ''), "
    "width, height, size, kind, status, mtime, live_motion_path IS NOT NULL, "
    "COALESCE((SELECT updated_at FROM sidecars WHERE asset_id = assets.id), 0), "
    "COALESCE((SELECT has_edit FROM sidecars WHERE asset_id = assets.id), 0), "
    "duration_ms, video_playable, tz_source, captured_at_utc, favorite, cull_state, "
    "EXISTS (SELECT 1 FROM faces WHERE faces.asset_id = assets.id), error_note, sort_key, "
    "error_code, error_detail";

namespace {

constexpr std::size_t kChunk = 500;

}  // namespace

std::optional<AssetSummary> map_summary_row(const Statement& st) {
    RowReader r(st);
    AssetSummary row;
    row.id = r.i64(0);
    row.path = r.text(1);
    row.filename = r.text(2);
    row.captured_at_local = r.opt_i64(3);
    row.date_source = parse_date_source(r.enum_text(4));
    row.date_custom = r.flag(5);
    row.has_gps = r.flag(6);
    row.place = r.opt_text(7);
    row.camera = r.opt_text(8);
    row.width = r.opt_i64(9);
    row.height = r.opt_i64(10);
    row.size = r.i64(11);
    row.kind = parse_asset_kind(r.enum_text(12));
    row.status = parse_asset_status(r.enum_text(13));
    row.mtime = r.i64(14);
    row.has_live_motion = r.flag(15);
    row.offline = false;
    row.edit_revision = r.i64(16);
    row.has_edit = r.flag(17);
    row.duration_ms = r.opt_i64(18);
    row.video_playable = r.flag(19);
    if (auto tz = r.enum_text(20); !tz.empty()) row.tz_source = parse_tz_source(tz);
    row.captured_at_utc = r.opt_i64(21);
    row.favorite = r.flag(22);
    row.cull_state = sqlite3_column_type(st.raw(), 23) == SQLITE_INTEGER
                         ? cull_state_from_int(st.int64(23))
                         : CullState::Unreviewed;
    row.has_faces = r.flag(24);
    row.error_note = r.opt_text(25);
    row.sort_key = r.opt_i64(26);
    row.error_code = r.opt_text(27);
    row.error_detail = r.opt_text(28);
    if (!r.ok()) return std::nullopt;
    return row;
}

std::vector<AssetSummary> collect_summary_rows(Statement& st) {
    std::vector<AssetSummary> out;
    for (;;) {
        auto has = st.step();
        if (!has || !*has) break;
        if (auto row = map_summary_row(st)) out.push_back(std::move(*row));
    }
    return out;
}

Result<std::vector<AssetSummary>> load_summary_rows(Connection& conn, std::span<const int64_t> ids,
                                                    std::span<const std::string> offline_prefixes) {
    std::vector<AssetSummary> out;
    if (ids.empty()) return out;
    for (std::size_t start = 0; start < ids.size(); start += kChunk) {
        const std::size_t n = std::min(kChunk, ids.size() - start);
        std::string placeholders;
        for (std::size_t i = 1; i <= n; ++i) {
            if (i > 1) placeholders += ", ";
            placeholders += fmt::format("?{}", i);
        }
        auto st = conn.prepare(
            fmt::format("SELECT {} FROM assets WHERE id IN ({})", SUMMARY_COLUMNS, placeholders));
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < n; ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), ids[start + i]); !b)
                return fail(b.error());
        auto rows = collect_summary_rows(*st);
        for (auto& r : rows) out.push_back(std::move(r));
    }
    if (!offline_prefixes.empty()) {
        for (auto& row : out)
            for (const auto& prefix : offline_prefixes)
                if (std::string_view(row.path).starts_with(prefix)) {
                    row.offline = true;
                    break;
                }
    }
    return out;
}

std::optional<AssetSummary> summary_row_map_insert(SummaryRowMap& map, AssetSummary row) {
    const int64_t id = row.id;
    auto it = map.find(id);
    if (it == map.end()) {
        map.emplace(id, std::move(row));
        return std::nullopt;
    }
    AssetSummary old = std::move(it->second);
    it->second = std::move(row);
    return old;
}

std::optional<AssetSummary> summary_row_map_remove(SummaryRowMap& map, int64_t id) {
    auto it = map.find(id);
    if (it == map.end()) return std::nullopt;
    AssetSummary row = std::move(it->second);
    map.erase(it);
    return row;
}

AssetSummary clone_summary_row(const AssetSummary& row) {
    return row;
}

void write_asset_kind_field(Json& record, AssetKind v) {
    record["kind"] = to_str(v);
}
void write_asset_status_field(Json& record, AssetStatus v) {
    record["status"] = to_str(v);
}
void write_tz_source_field(Json& record, const std::optional<TzSource>& v) {
    record["tzSource"] = v ? Json(to_str(*v)) : Json(nullptr);
}
void write_cull_state_field(Json& record, CullState v) {
    record["cullState"] = to_str(v);
}
void write_date_source_field(Json& record, std::string_view key, DateSource v) {
    record[std::string(key)] = to_str(v);
}

Json write_asset_summary(const AssetSummary& row) {
    // The members are appended in their order straight into the object: a page
    // writes thousands of them, and looking each key up first costs more than
    // the rest of the row.
    Json o = Json::object();
    auto& m = o.get_ref<Json::object_t&>();
    m.reserve(29);
    auto put = [&m](const char* key, Json v) { m.emplace_back(key, std::move(v)); };
    put("id", row.id);
    put("path", row.path);
    put("filename", row.filename);
    put("capturedAtLocal", json_or_null(row.captured_at_local));
    put("capturedAtUtc", json_or_null(row.captured_at_utc));
    put("dateSource", to_str(row.date_source));
    put("dateCustom", row.date_custom);
    put("hasGps", row.has_gps);
    put("place", json_or_null(row.place));
    put("camera", json_or_null(row.camera));
    put("width", json_or_null(row.width));
    put("height", json_or_null(row.height));
    put("size", row.size);
    put("kind", to_str(row.kind));
    put("status", to_str(row.status));
    put("mtime", row.mtime);
    put("hasLiveMotion", row.has_live_motion);
    put("offline", row.offline);
    put("editRevision", row.edit_revision);
    put("hasEdit", row.has_edit);
    put("durationMs", json_or_null(row.duration_ms));
    put("videoPlayable", row.video_playable);
    put("tzSource", row.tz_source ? Json(to_str(*row.tz_source)) : Json(nullptr));
    put("favorite", row.favorite);
    put("cullState", to_str(row.cull_state));
    put("hasFaces", row.has_faces);
    put("errorNote", json_or_null(row.error_note));
    put("errorCode", json_or_null(row.error_code));
    put("errorDetail", json_or_null(row.error_detail));
    return o;
}

void write_asset_summary_text(JsonWriter& w, const AssetSummary& row) {
    w.begin_object();
    w.key("id"), w.value(row.id);
    w.key("path"), w.value(row.path);
    w.key("filename"), w.value(row.filename);
    w.key("capturedAtLocal"), w.value(row.captured_at_local);
    w.key("capturedAtUtc"), w.value(row.captured_at_utc);
    w.key("dateSource"), w.value(to_str(row.date_source));
    w.key("dateCustom"), w.value(row.date_custom);
    w.key("hasGps"), w.value(row.has_gps);
    w.key("place"), w.value(row.place);
    w.key("camera"), w.value(row.camera);
    w.key("width"), w.value(row.width);
    w.key("height"), w.value(row.height);
    w.key("size"), w.value(row.size);
    w.key("kind"), w.value(to_str(row.kind));
    w.key("status"), w.value(to_str(row.status));
    w.key("mtime"), w.value(row.mtime);
    w.key("hasLiveMotion"), w.value(row.has_live_motion);
    w.key("offline"), w.value(row.offline);
    w.key("editRevision"), w.value(row.edit_revision);
    w.key("hasEdit"), w.value(row.has_edit);
    w.key("durationMs"), w.value(row.duration_ms);
    w.key("videoPlayable"), w.value(row.video_playable);
    w.key("tzSource");
    if (row.tz_source)
        w.value(to_str(*row.tz_source));
    else
        w.null();
    w.key("favorite"), w.value(row.favorite);
    w.key("cullState"), w.value(to_str(row.cull_state));
    w.key("hasFaces"), w.value(row.has_faces);
    w.key("errorNote"), w.value(row.error_note);
    w.key("errorCode"), w.value(row.error_code);
    w.key("errorDetail"), w.value(row.error_detail);
    w.end_object();
}

void write_asset_summary_rows(Json& record, std::string_view key,
                              std::span<const AssetSummary> rows) {
    Json arr = Json::array();
    arr.get_ref<Json::array_t&>().reserve(rows.size());
    for (const auto& r : rows) arr.push_back(write_asset_summary(r));
    record[std::string(key)] = std::move(arr);
}

}  // namespace tavrin::index
