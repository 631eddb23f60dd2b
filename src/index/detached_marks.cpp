/*
 * Copies user marks from asset rows into a table keyed by path, and measures or empties that
 * table.
 */
#include "index/detached_marks.hpp"

namespace tavrin::index {

Status archive_detached_marks(Connection& conn, std::string_view lower, std::string_view last,
                              int64_t now) {
    // Reads the marks from assets, so it has to run before those rows are deleted. Both bounds are
    // inclusive, and a NULL or empty place_override counts as no mark.
    auto r = conn.execute(
        "INSERT OR REPLACE INTO detached_marks (path, favorite, cull_state, cull_state_at, "
        "captured_at_local, tz_offset_min, captured_at_utc, date_source_custom, place_override, "
        "detached_at) "
        "SELECT path, favorite, cull_state, cull_state_at, captured_at_local, tz_offset_min, "
        "captured_at_utc, date_source_custom, place_override, ?3 FROM assets "
        "WHERE path >= ?1 AND path <= ?2 AND (favorite = 1 OR cull_state <> 0 OR "
        "date_source_custom IS NOT NULL OR COALESCE(place_override, '') <> '')",
        lower, last, now);
    if (!r) return fail(r.error());
    return {};
}

Result<DetachedMarksStats> detached_marks_stats(Connection& conn) {
    // SUM over an empty table is NULL, hence the COALESCE to 0. A row with a 30-character path and
    // neither place nor custom source counts as 70.
    auto st = conn.prepare_cached(
        "SELECT COUNT(*), COALESCE(SUM(LENGTH(path) + LENGTH(COALESCE(place_override, '')) + "
        "LENGTH(COALESCE(date_source_custom, '')) + 40), 0) FROM detached_marks");
    if (!st) return fail(st.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    DetachedMarksStats out;
    if (*row) {
        out.count = st->int64(0);
        out.bytes = st->int64(1);
    }
    return out;
}

Result<int64_t> clear_detached_marks(Connection& conn) {
    return conn.execute("DELETE FROM detached_marks");
}

}  // namespace tavrin::index
