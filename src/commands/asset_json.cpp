/*
 * Converts index rows, full records and browse pages into the JSON the page reads. A browse page
 * has two forms: browse_page_json builds a tree, while browse_page_text writes straight into a
 * string without building a tree for each row. The two must stay in step, so a key added to
 * asset_summary_json also belongs in write_asset_summary, at the same place. Both take the
 * continuation from browse_next_cursor.
 */
#include "commands/asset_json.hpp"

#include <cmath>

namespace tavrin::commands {

using namespace domain;

namespace {

// The continuation's key, in the tree and in the text writer alike.
constexpr const char* kNextCursor = "nextCursor";

// Infinities and NaN have no JSON form; they read as absent.
Json finite_or_null(const std::optional<double>& v) {
    // The optional is tested before it is read, and the test is on presence, not on the number, so
    // a latitude of 0.0 is kept as 0.0.
    return v && std::isfinite(*v) ? Json(*v) : Json(nullptr);
}

// The enum has to be turned into its name first, so the optional cannot be handed on as it is.
Json tz_source_or_null(const std::optional<TzSource>& v) {
    return v ? Json(to_str(*v)) : Json(nullptr);
}

}  // namespace

Json asset_summary_json(const index::AssetSummary& row) {
    // The members are appended in their order straight into the object: a page
    // writes thousands of them, and looking each key up first costs more than
    // the rest of the row.
    Json o = Json::object();
    // The object's storage is a sequence of key and value pairs, which is why it can be reserved
    // and appended to, and why the keys come out in the order of the calls below.
    auto& m = o.get_ref<Json::object_t&>();
    // Thirty is the number of keys put below. Raise it along with a new key, or the storage has to
    // grow while the row is being filled.
    m.reserve(30);
    // Nothing here checks for an existing key: putting the same key twice would leave both in the
    // output.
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
    put("tzSource", tz_source_or_null(row.tz_source));
    put("favorite", row.favorite);
    put("cullState", to_str(row.cull_state));
    put("hasFaces", row.has_faces);
    put("errorNote", json_or_null(row.error_note));
    put("errorCode", json_or_null(row.error_code));
    put("errorDetail", json_or_null(row.error_detail));
    // After the row's own keys, as every key added to it since.
    put("fileVersion", row.file_version);
    return o;
}

// Writes the same keys in the same order as asset_summary_json. The writer gets a key and then its
// value, so each pair has to stay together and in that order.
void write_asset_summary(JsonWriter& w, const index::AssetSummary& row) {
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
    // This optional enum needs its own branch: to_str takes the value itself, and reading an empty
    // optional is undefined. The key is written in both cases, so the field is null and not left
    // out.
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
    w.key("fileVersion"), w.value(row.file_version);
    w.end_object();
}

Json asset_summary_rows_json(std::span<const index::AssetSummary> rows) {
    Json arr = Json::array();
    // The row count is known, so the array is allocated once. Rows keep the order of the span, and
    // an empty span gives an empty array.
    arr.get_ref<Json::array_t&>().reserve(rows.size());
    for (const auto& r : rows) arr.push_back(asset_summary_json(r));
    return arr;
}

// Keys are added through operator[], which looks each one up, so a repeated key would overwrite
// the earlier value, unlike in asset_summary_json. Absent values are written as null, so the
// record has the same keys for each asset.
Json asset_detail_json(const index::AssetDetail& d) {
    Json o = Json::object();
    o["id"] = d.id;
    o["path"] = d.path;
    o["filename"] = d.filename;
    o["size"] = d.size;
    o["mtime"] = d.mtime;
    o["capturedAtLocal"] = json_or_null(d.captured_at_local);
    o["tzOffsetMin"] = json_or_null(d.tz_offset_min);
    o["capturedAtUtc"] = json_or_null(d.captured_at_utc);
    o["dateSource"] = to_str(d.date_source);
    o["dateCustom"] = d.date_custom;
    // Coordinates and the other optional measurements held as floating point pass through
    // finite_or_null, so a NaN or an infinity from the index reads as absent.
    o["gpsLat"] = finite_or_null(d.gps_lat);
    o["gpsLon"] = finite_or_null(d.gps_lon);
    o["placeCity"] = json_or_null(d.place_city);
    o["placeCountry"] = json_or_null(d.place_country);
    o["placeOverride"] = json_or_null(d.place_override);
    o["place"] = json_or_null(d.place);
    // No source gives null, Override gives "override", and whatever else PlaceSource holds gives
    // "geocode". A new enumerator would therefore be reported as "geocode" until it gets a branch
    // here. Each branch is wrapped in Json because the conditional operator needs one common type.
    o["placeSource"] = !d.place_source                                   ? Json(nullptr)
                       : *d.place_source == index::PlaceSource::Override ? Json("override")
                                                                         : Json("geocode");
    o["width"] = json_or_null(d.width);
    o["height"] = json_or_null(d.height);
    o["orientation"] = json_or_null(d.orientation);
    o["kind"] = to_str(d.kind);
    o["status"] = to_str(d.status);
    o["cameraMake"] = json_or_null(d.camera_make);
    o["cameraModel"] = json_or_null(d.camera_model);
    o["camera"] = json_or_null(d.camera);
    o["contentHash"] = json_or_null(d.content_hash);
    o["errorNote"] = json_or_null(d.error_note);
    o["errorCode"] = json_or_null(d.error_code);
    o["errorDetail"] = json_or_null(d.error_detail);
    o["createdAt"] = d.created_at;
    o["updatedAt"] = d.updated_at;
    o["hasLiveMotion"] = d.has_live_motion;
    o["offline"] = d.offline;
    o["editRevision"] = d.edit_revision;
    o["hasEdit"] = d.has_edit;
    o["mime"] = json_or_null(d.mime);
    o["durationMs"] = json_or_null(d.duration_ms);
    o["videoCodec"] = json_or_null(d.video_codec);
    o["audioCodec"] = json_or_null(d.audio_codec);
    o["videoFps"] = finite_or_null(d.video_fps);
    o["videoRotation"] = json_or_null(d.video_rotation);
    o["hasAudio"] = d.has_audio;
    o["videoPlayable"] = d.video_playable;
    o["tzSource"] = tz_source_or_null(d.tz_source);
    o["favorite"] = d.favorite;
    o["cullState"] = to_str(d.cull_state);
    o["lensMake"] = json_or_null(d.lens_make);
    o["lensModel"] = json_or_null(d.lens_model);
    o["fNumber"] = finite_or_null(d.f_number);
    o["exposureTimeS"] = finite_or_null(d.exposure_time_s);
    o["iso"] = json_or_null(d.iso);
    o["focalLengthMm"] = finite_or_null(d.focal_length_mm);
    o["focalLength35mm"] = json_or_null(d.focal_length_35mm);
    o["exposureBiasEv"] = finite_or_null(d.exposure_bias_ev);
    o["exposureProgram"] = json_or_null(d.exposure_program);
    o["meteringMode"] = json_or_null(d.metering_mode);
    o["whiteBalance"] = json_or_null(d.white_balance);
    o["flash"] = json_or_null(d.flash);
    o["colorSpace"] = json_or_null(d.color_space);
    o["software"] = json_or_null(d.software);
    o["artist"] = json_or_null(d.artist);
    o["copyright"] = json_or_null(d.copyright);
    o["bodySerial"] = json_or_null(d.body_serial);
    // After the record's own keys, as every key added to it since.
    o["fileVersion"] = d.file_version;
    return o;
}

// Wraps a list under the key its caller chooses, followed by the continuation. Both are taken by
// value and moved in, so a caller that passes temporaries pays for no copy of the rows.
Json keyset_page(std::string_view items_key, Json items, std::optional<Json> next_cursor) {
    Json o = Json::object();
    o[std::string(items_key)] = std::move(items);
    // The key is present even without a continuation, with null as its value, so a reader can test
    // the value alone.
    o[kNextCursor] = next_cursor ? std::move(*next_cursor) : Json(nullptr);
    return o;
}

// The sort and the grouping travel with the position, so the cursor itself says which ordering its
// groupKey, number, text and id belong to.
Json browse_cursor_json(const index::BrowseCursor& c) {
    Json o = Json::object();
    o["sort"] = to_str(c.sort);
    o["group"] = to_str(c.group);
    o["groupKey"] = json_or_null(c.group_key);
    o["number"] = json_or_null(c.number);
    o["text"] = json_or_null(c.text);
    o["id"] = c.id;
    return o;
}

namespace {

// Returns an empty optional and not a JSON null, so that each caller writes the missing cursor in
// its own form: keyset_page as a null value, browse_page_text through the writer.
std::optional<Json> browse_next_cursor(const index::BrowsePage& page) {
    if (!page.next_cursor) return std::nullopt;
    return browse_cursor_json(*page.next_cursor);
}

}  // namespace

Json browse_page_json(const index::BrowsePage& page) {
    Json o = keyset_page("rows", asset_summary_rows_json(page.rows), browse_next_cursor(page));
    // Added after keyset_page has run, which gives the key order rows, nextCursor, total that
    // browse_page_text also writes.
    o["total"] = json_or_null(page.total);
    return o;
}

// Room is reserved from the row count so that a large page seldom reallocates: 200 rows reserve
// 256 + 200 * 640 = 128256 bytes, against roughly 110000 expected. Longer rows only make the
// string grow.
std::string browse_page_text(const index::BrowsePage& page) {
    std::string out;
    // About 550 bytes a row.
    out.reserve(256 + page.rows.size() * 640);
    // The writer fills out, so the string has to outlive it and is complete JSON only once the
    // outer object has been closed.
    JsonWriter w(out);
    w.begin_object();
    w.key("rows");
    w.begin_array();
    for (const auto& r : page.rows) write_asset_summary(w, r);
    w.end_array();
    // The same continuation keyset_page writes, as text.
    w.key(kNextCursor);
    // There is at most one cursor on a page, so it is built as a small tree and inserted as raw
    // text. The replace handler keeps invalid UTF-8 in the cursor's strings from making dump
    // throw.
    if (auto cursor = browse_next_cursor(page))
        w.raw(cursor->dump(-1, ' ', false, Json::error_handler_t::replace));
    else
        w.null();
    w.key("total");
    w.value(page.total);
    w.end_object();
    return out;
}

}  // namespace tavrin::commands
