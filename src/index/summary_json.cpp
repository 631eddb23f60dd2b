/*
 * Turns list rows into JSON objects, and a span of them into an array under one key of a record.
 * Optional values without content are written as null and not left out, so each object has the
 * same keys whatever the row holds.
 */
#include "index/summary_json.hpp"

namespace tavrin::index {

using namespace domain;

Json write_asset_summary(const AssetSummary& row) {
    Json o = Json::object();
    // The object's storage is a sequence, so appending to it directly keeps the keys in the order
    // of the calls below. No lookup is made: a key put twice would appear twice.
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

void write_asset_summary_rows(Json& record, std::string_view key,
                              std::span<const AssetSummary> rows) {
    Json arr = Json::array();
    arr.get_ref<Json::array_t&>().reserve(rows.size());
    for (const auto& r : rows) arr.push_back(write_asset_summary(r));
    // Replaces whatever the record held under this key; an empty span stores an empty array, not
    // null.
    record[std::string(key)] = std::move(arr);
}

}  // namespace tavrin::index
