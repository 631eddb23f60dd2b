/*
 * Answers small questions about rows of the assets table, each with a query that fetches just the
 * columns its caller needs. Look-ups of one row by id or path keep three outcomes apart: a
 * database error, an empty optional when no row matches, and the filled struct. Several of those
 * by id share one_asset_row, which binds, steps and resets around a small function that reads the
 * columns. The remaining functions work on ranges of paths, comparing text bounds so that a folder
 * or a file stem becomes one stretch of the ordering.
 */
#include "index/asset_lookup.hpp"

namespace tavrin::index {

Result<std::optional<AssetFileFacts>> asset_file_facts(Connection& conn, int64_t id) {
    auto st = conn.prepare_cached("SELECT path, kind, tz_offset_min, width, height FROM assets WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    // An unknown id is a successful answer with nothing in it, so callers must test both the
    // Result and the optional.
    if (!*has) return std::optional<AssetFileFacts>();
    // The columns belong to the current row, so they are read before reset() ends it. The braces
    // fill the struct in select order; swapping width and height in the query would still compile.
    AssetFileFacts f{st->text(0), st->text(1), st->opt_int64(2), st->opt_int64(3), st->opt_int64(4)};
    (void)st->reset();
    return std::optional<AssetFileFacts>(std::move(f));
}

// The path is unique in the table, so one step is enough and no second row needs looking for.
Result<std::optional<AssetAtPath>> asset_at_path(Connection& conn, const std::string& path) {
    auto st = conn.prepare_cached("SELECT id, status, created_at FROM assets WHERE path = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, path); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<AssetAtPath>();
    AssetAtPath a{st->int64(0), st->text(1), st->int64(2)};
    (void)st->reset();
    return std::optional<AssetAtPath>(std::move(a));
}

Result<std::optional<IndexedFile>> indexed_file_at(Connection& conn, const std::string& path) {
    auto st = conn.prepare_cached(
        "SELECT id, size, mtime, content_hash, fingerprint FROM assets WHERE path = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, path); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<IndexedFile>();
    // The hash and the fingerprint may be NULL and then stay empty, which callers must not confuse
    // with equal values when comparing files.
    IndexedFile f{st->int64(0), st->int64(1), st->int64(2), st->opt_text(3), st->opt_text(4)};
    (void)st->reset();
    return std::optional<IndexedFile>(std::move(f));
}

Result<std::optional<ProbedFacts>> asset_probed_facts(Connection& conn, int64_t id) {
    // The positions below follow this list, so a column added in the middle means renumbering the
    // reads after it.
    auto st = conn.prepare_cached(
        "SELECT kind, status, date_source, probe_version, date_source_custom IS NOT NULL, width, height, "
        "orientation, iso, captured_at_local, captured_at_utc, duration_ms, f_number, exposure_time_s, "
        "focal_length_mm, gps_lat, gps_lon, camera_make, camera_model, lens_model, body_serial, shot_id, "
        "video_codec FROM assets WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<ProbedFacts>();
    ProbedFacts f;
    f.kind = st->text(0);
    f.status = st->text(1);
    f.date_source = st->text(2);
    f.probe_version = st->int64(3);
    // The query yields the result of IS NOT NULL, which is 0 or 1 and never NULL; the custom
    // source itself is not returned.
    f.date_custom = st->int64(4) != 0;
    f.width = st->opt_int64(5);
    f.height = st->opt_int64(6);
    f.orientation = st->opt_int64(7);
    f.iso = st->opt_int64(8);
    f.captured_at_local = st->opt_int64(9);
    f.captured_at_utc = st->opt_int64(10);
    f.duration_ms = st->opt_int64(11);
    f.f_number = st->opt_real(12);
    f.exposure_time_s = st->opt_real(13);
    f.focal_length_mm = st->opt_real(14);
    f.gps_lat = st->opt_real(15);
    f.gps_lon = st->opt_real(16);
    f.camera_make = st->opt_text(17);
    f.camera_model = st->opt_text(18);
    f.lens_model = st->opt_text(19);
    f.body_serial = st->opt_text(20);
    f.shot_id = st->opt_text(21);
    f.video_codec = st->opt_text(22);
    (void)st->reset();
    return std::optional<ProbedFacts>(std::move(f));
}

// Finds other indexed files in the same folder whose name continues after the same stem and dot,
// such as "/a/IMG_1.mov" for "/a/IMG_1.jpg". The given path itself is left out, and the query
// takes at most 64 rows.
Result<std::vector<std::string>> paths_of_same_stem(Connection& conn, const std::string& path) {
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    std::vector<std::string> out;
    // Without a folder or a usable stem the answer is empty. In "/a/.hidden" the slash is at 2 and
    // the dot at 3, so there is no stem; in "/a.b/c" the last dot lies in the folder's name.
    if (slash == std::string::npos || dot == std::string::npos || dot <= slash + 1) return out;
    // Paths from "<folder>/<stem>." up to the byte after the dot: the index's
    // unique key on the path gives them in one range.
    const std::string from = path.substr(0, dot + 1);
    std::string to = path.substr(0, dot);
    // '/' is the byte after '.', so "/a/IMG_1.jpg" gives the range from "/a/IMG_1." up to, but not
    // including, "/a/IMG_1/". Files inside a folder named IMG_1 therefore fall outside it.
    to += char('.' + 1);
    auto st = conn.prepare_cached("SELECT path FROM assets WHERE path >= ?1 AND path < ?2 AND path <> ?3 LIMIT 64");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, from); !b) return fail(b.error());
    if (auto b = st->bind(2, to); !b) return fail(b.error());
    if (auto b = st->bind(3, path); !b) return fail(b.error());
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        std::string p = st->text(0);
        // Only names in the same folder: nothing after the stem's dot is a folder.
        if (p.find('/', from.size()) == std::string::npos) out.push_back(std::move(p));
    }
    return out;
}

namespace {

// Runs a one-row read of asset `id` and reads its row with `read`.
template <typename Row, typename Read>
Result<std::optional<Row>> one_asset_row(Connection& conn, std::string_view sql, int64_t id,
                                         Read read) {
    // Row cannot be deduced from the arguments, so callers name it. The SQL must take the id as
    // its only parameter.
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<Row>();
    // The reading function must copy out what it needs, since the row is gone after the reset that
    // follows.
    std::optional<Row> row(read(*st));
    (void)st->reset();
    return row;
}

}  // namespace

// EXISTS yields one row of 0 or 1 for known and unknown ids alike, so an unknown id is false and
// only a failed query is an error.
Result<bool> asset_exists(Connection& conn, int64_t id) {
    auto v = conn.query_int64("SELECT EXISTS(SELECT 1 FROM assets WHERE id = ?1)", id);
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

Result<std::optional<FileStamp>> asset_file_stamp(Connection& conn, int64_t id) {
    return one_asset_row<FileStamp>(conn, "SELECT mtime, file_version FROM assets WHERE id = ?1", id,
                                    [](const Statement& st) { return FileStamp{st.int64(0), st.int64(1)}; });
}

Result<std::optional<AssetThumbSource>> asset_thumb_source(Connection& conn, int64_t id) {
    return one_asset_row<AssetThumbSource>(
        conn, "SELECT path, mtime, file_version, orientation, status, kind FROM assets WHERE id = ?1", id,
        [](const Statement& st) {
            // Columns 1 and 2 go together into the nested FileStamp, in the same order as in
            // asset_file_stamp.
            return AssetThumbSource{st.text(0), FileStamp{st.int64(1), st.int64(2)}, st.opt_int64(3), st.text(4),
                                    st.text(5)};
        });
}

Result<std::optional<AssetVideoFile>> asset_video_file(Connection& conn, int64_t id) {
    return one_asset_row<AssetVideoFile>(
        conn, "SELECT path, kind, status, mime FROM assets WHERE id = ?1", id,
        [](const Statement& st) {
            return AssetVideoFile{st.text(0), st.text(1), st.text(2), st.opt_text(3)};
        });
}

Result<std::optional<AssetLiveMotion>> asset_live_motion(Connection& conn, int64_t id) {
    return one_asset_row<AssetLiveMotion>(
        conn,
        "SELECT live_motion_path, live_motion_offset, live_motion_length, kind, status FROM "
        "assets WHERE id = ?1",
        id, [](const Statement& st) {
            // The motion path, offset and length may each be NULL and are passed on as they are;
            // an asset without them still gives a filled row.
            return AssetLiveMotion{st.opt_text(0), st.opt_int64(1), st.opt_int64(2), st.text(3),
                                   st.text(4)};
        });
}

Result<std::optional<AssetEditSource>> asset_edit_source(Connection& conn, int64_t id) {
    return one_asset_row<AssetEditSource>(
        conn,
        "SELECT path, orientation, kind, captured_at_local, tz_offset_min, gps_lat, gps_lon, "
        "camera_make, camera_model, COALESCE(date_source_custom, date_source) FROM assets WHERE id = ?1",
        id, [](const Statement& st) {
            // Filled by field name, because the struct's order need not follow the select list;
            // the numbers still must. The date source is the user's own where there is one.
            AssetEditSource s;
            s.path = st.text(0);
            s.orientation = st.opt_int64(1);
            s.kind = st.text(2);
            s.captured_at_local = st.opt_int64(3);
            s.tz_offset_min = st.opt_int64(4);
            s.gps_lat = st.opt_real(5);
            s.gps_lon = st.opt_real(6);
            s.camera_make = st.opt_text(7);
            s.camera_model = st.opt_text(8);
            s.date_source = st.text(9);
            return s;
        });
}

// Counts the half-open range from lo up to, but not including, hi. For the files under "/p" the
// bounds are "/p/" and "/p0", as '0' is the byte after '/'; equal bounds give 0.
Result<int64_t> count_assets_in_range(Connection& conn, std::string_view lo, std::string_view hi) {
    auto n = conn.query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2", lo, hi);
    if (!n) return fail(n.error());
    return n->value_or(0);
}

// Uses the same bounds as count_assets_in_range. There is no ORDER BY, so callers must not rely on
// the order, nor on which rows come when the limit cuts the range short. SQLite takes a negative
// limit as no limit.
Result<std::vector<std::pair<int64_t, std::string>>> assets_in_range(Connection& conn,
                                                                     std::string_view lo,
                                                                     std::string_view hi,
                                                                     int64_t limit) {
    auto st = conn.prepare(
        "SELECT id, path FROM assets\n"
        "          WHERE path >= ?1 AND path < ?2\n"
        "          LIMIT ?3");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(lo, hi, limit); !b) return fail(b.error());
    std::vector<std::pair<int64_t, std::string>> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        // A skipped row has already used up part of the limit, so a result shorter than the limit
        // does not prove that the range is exhausted.
        if (st->is_null(0) || st->is_null(1)) continue;
        out.emplace_back(st->int64(0), st->text(1));
    }
    return out;
}

}  // namespace tavrin::index
