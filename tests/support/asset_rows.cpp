/*
 * Writes one library row from an `AssetRow` by binding its fields to a single INSERT, and throws
 * if preparing, binding or running it fails, so a broken set-up does not pass for an empty
 * library.
 */
#include "support/asset_rows.hpp"

#include <stdexcept>

namespace tavrin::testkit {

int64_t insert_asset(index::Connection& conn, const AssetRow& r) {
    // For "/lib/a.jpg" the last slash is at 4, so the name starts at 5. Without a slash, `npos +
    // 1` wraps to 0 and the whole path is the name.
    std::string filename = r.filename ? *r.filename : r.path.substr(r.path.rfind('/') + 1);
    auto st = conn.prepare(
        "INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, captured_at_utc, "
        "date_source, date_source_custom, tz_source, kind, status, place_city, place_override, "
        "camera_model, camera_make, width, height, orientation, duration_ms, video_playable, "
        "favorite, cull_state, tags, theme_state, theme_probe_version, sort_name, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "?, ?, ?, natural_key(?3), 0, 0)");
    if (!st) throw std::runtime_error(st.error().debug());
    // The order must match the column list. `?3` in the statement reuses the third value, the file
    // name, so 26 values are bound for 29 columns.
    auto b = st->bind_all(r.id, r.path, filename, r.size, r.mtime, r.captured_at_local,
                          r.captured_at_utc, r.date_source, r.date_source_custom, r.tz_source,
                          r.kind, r.status, r.place_city, r.place_override, r.camera_model,
                          r.camera_make, r.width, r.height, r.orientation, r.duration_ms,
                          r.video_playable, r.favorite, r.cull_state, r.tags, r.theme_state,
                          r.theme_probe_version);
    if (!b) throw std::runtime_error(b.error().debug());
    if (auto run = st->run(); !run) throw std::runtime_error(run.error().debug());
    return conn.last_insert_rowid();
}

}  // namespace tavrin::testkit
