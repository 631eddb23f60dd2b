/*
 * Writes probed files into the assets table and keeps each row's file identity. A batch runs in
 * one transaction: it reads the sort offset, upserts the records by path in statements of 64, 8 or
 * single rows, gives archived marks back to paths that have them, and brings the text indexes up
 * to date if it was the one to note them behind. One visitor over the record's fields feeds both
 * the SQL numbering and the binding, so its order ties them together. The last two functions
 * adjust size, time and version of a single row outside a scan.
 */
#include "index/assets.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <array>
#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "index/bulk_fill.hpp"
#include "index/thumb_rows.hpp"

namespace tavrin::index {

using domain::to_str;

namespace {

// "The file changed": the upsert's CASE tests read the row as it was before.
#define CHANGED "(assets.size <> excluded.size OR assets.mtime <> excluded.mtime)"
// A corrected date is protected by this mark: the upsert then keeps the row's own four date
// columns, and it never writes the mark itself.
#define CUSTOM "assets.date_source_custom IS NOT NULL"
// A place is named from the position alone: a file written again at the same
// position (a date or a rotation written into it) keeps its place, and only a
// position that changed or went asks for it again.
#define PLACE_GONE                                                                     \
    "(" CHANGED " AND NOT (excluded.gps_lat IS NOT NULL AND excluded.gps_lon IS NOT NULL " \
    "AND assets.gps_lat = excluded.gps_lat AND assets.gps_lon = excluded.gps_lon))"

// These columns pair by position with the expressions in kUpsertRow. A new probed column needs a
// place in both, a call in for_each_field, and an assignment in kUpsertTail if a later scan is to
// refresh it.
constexpr const char* kUpsertHead =
    "INSERT INTO assets (path, filename, volume_id, size, mtime, sort_name, captured_at_local, "
    "tz_offset_min, captured_at_utc, date_source, gps_lat, gps_lon, width, height, orientation, "
    "kind, live_motion_path, live_motion_offset, live_motion_length, probe_version, camera_make, "
    "camera_model, lens_make, lens_model, f_number, exposure_time_s, iso, focal_length_mm, "
    "focal_length_35mm, exposure_bias_ev, exposure_program, metering_mode, white_balance, flash, "
    "color_space, software, artist, copyright, body_serial, mime, duration_ms, video_codec, "
    "audio_codec, video_fps, video_rotation, has_audio, video_playable, tz_source, "
    "video_probe_version, status, error_note, error_code, error_detail, shot_id, fingerprint, sort_key, "
    "sort_offset_min, created_at, updated_at) VALUES ";
// One row's values. Every name but :sort_offset and :now is a field of the record.
constexpr const char* kUpsertRow =
    "(:path, :filename, :volume_id, :size, :mtime, natural_key(:filename), "
    ":captured_at_local, :tz_offset_min, :captured_at_utc, :date_source, :gps_lat, :gps_lon, "
    ":width, :height, :orientation, :kind, :live_motion_path, :live_motion_offset, "
    ":live_motion_length, :probe_version, :camera_make, :camera_model, :lens_make, :lens_model, "
    ":f_number, :exposure_time_s, :iso, :focal_length_mm, :focal_length_35mm, "
    ":exposure_bias_ev, :exposure_program, :metering_mode, :white_balance, :flash, "
    ":color_space, :software, :artist, :copyright, :body_serial, :mime, :duration_ms, "
    ":video_codec, :audio_codec, :video_fps, :video_rotation, :has_audio, :video_playable, "
    ":tz_source, :video_probe_version, :status, :error_note, :error_code, :error_detail, :shot_id, "
    ":fingerprint, "
    "CASE WHEN :sort_offset IS NULL THEN COALESCE(:captured_at_utc, :captured_at_local) "
    "ELSE COALESCE(:captured_at_utc, :captured_at_local - :sort_offset * 60) END, "
    "CASE WHEN :captured_at_utc IS NULL AND :captured_at_local IS NOT NULL THEN :sort_offset "
    "ELSE NULL END, "
    ":now, :now)";
// Columns not assigned here, such as favorite, cull_state, place_override and created_at, survive
// a rescan. What was computed from the file's content is reset only when size or mtime differs.
// Video facts follow the new probe if the file changed or the probe succeeded: for an unchanged
// file stored at video_probe_version 3, a probe reporting 0 leaves the facts alone and MAX(3, 0)
// keeps the 3, so the failure does not make good facts look unprobed.
constexpr const char* kUpsertTail =
    " ON CONFLICT(path) DO UPDATE SET "
    "filename = excluded.filename, sort_name = excluded.sort_name, "
    "volume_id = excluded.volume_id, size = excluded.size, mtime = excluded.mtime, "
    "captured_at_local = CASE WHEN " CUSTOM
    " THEN assets.captured_at_local ELSE excluded.captured_at_local END, "
    "tz_offset_min = CASE WHEN " CUSTOM
    " THEN assets.tz_offset_min ELSE excluded.tz_offset_min END, "
    "captured_at_utc = CASE WHEN " CUSTOM
    " THEN assets.captured_at_utc ELSE excluded.captured_at_utc END, "
    "date_source = CASE WHEN " CUSTOM
    " THEN assets.date_source ELSE excluded.date_source END, "
    "gps_lat = excluded.gps_lat, gps_lon = excluded.gps_lon, width = excluded.width, "
    "height = excluded.height, orientation = excluded.orientation, kind = excluded.kind, "
    "live_motion_path = excluded.live_motion_path, "
    "live_motion_offset = excluded.live_motion_offset, "
    "live_motion_length = excluded.live_motion_length, probe_version = excluded.probe_version, "
    "camera_make = excluded.camera_make, camera_model = excluded.camera_model, "
    "lens_make = excluded.lens_make, lens_model = excluded.lens_model, "
    "f_number = excluded.f_number, exposure_time_s = excluded.exposure_time_s, "
    "iso = excluded.iso, focal_length_mm = excluded.focal_length_mm, "
    "focal_length_35mm = excluded.focal_length_35mm, "
    "exposure_bias_ev = excluded.exposure_bias_ev, "
    "exposure_program = excluded.exposure_program, metering_mode = excluded.metering_mode, "
    "white_balance = excluded.white_balance, flash = excluded.flash, "
    "color_space = excluded.color_space, software = excluded.software, "
    "artist = excluded.artist, copyright = excluded.copyright, "
    "body_serial = excluded.body_serial, mime = excluded.mime, "
    "file_version = CASE WHEN " CHANGED
    " THEN assets.file_version + 1 ELSE assets.file_version END, "
    "place_city = CASE WHEN " PLACE_GONE
    " THEN NULL ELSE assets.place_city END, "
    "place_country = CASE WHEN " PLACE_GONE
    " THEN NULL ELSE assets.place_country END, "
    "place_version = CASE WHEN " PLACE_GONE
    " THEN 0 ELSE assets.place_version END, "
    "content_hash = CASE WHEN " CHANGED
    " THEN NULL ELSE assets.content_hash END, "
    "phash = CASE WHEN " CHANGED
    " THEN NULL ELSE assets.phash END, "
    "phash_version = CASE WHEN " CHANGED
    " THEN 0 ELSE assets.phash_version END, "
    "face_state = CASE WHEN " CHANGED
    " THEN 0 ELSE assets.face_state END, "
    "face_probe_version = CASE WHEN " CHANGED
    " THEN 0 ELSE assets.face_probe_version END, "
    "theme_state = CASE WHEN " CHANGED
    " THEN 0 ELSE assets.theme_state END, "
    "theme_probe_version = CASE WHEN " CHANGED
    " THEN 0 ELSE assets.theme_probe_version END, "
    // A failed video probe keeps the last good facts of an unchanged file.
    "duration_ms = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.duration_ms ELSE assets.duration_ms END, "
    "video_codec = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.video_codec ELSE assets.video_codec END, "
    "audio_codec = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.audio_codec ELSE assets.audio_codec END, "
    "video_fps = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.video_fps ELSE assets.video_fps END, "
    "video_rotation = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.video_rotation "
    "ELSE assets.video_rotation END, "
    "has_audio = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.has_audio ELSE assets.has_audio END, "
    "video_playable = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.video_playable "
    "ELSE assets.video_playable END, "
    "tz_source = CASE WHEN " CHANGED
    " OR excluded.video_probe_version > 0 THEN excluded.tz_source ELSE assets.tz_source END, "
    "video_probe_version = CASE WHEN " CHANGED
    " THEN excluded.video_probe_version "
    "ELSE MAX(assets.video_probe_version, excluded.video_probe_version) END, "
    "status = excluded.status, error_note = excluded.error_note, "
    "error_code = excluded.error_code, error_detail = excluded.error_detail, "
    "shot_id = excluded.shot_id, fingerprint = excluded.fingerprint, "
    // The key follows the effective dates: the corrected ones when the user set them.
    "sort_key = CASE WHEN " CUSTOM
    " THEN (CASE WHEN :sort_offset IS NULL "
    "THEN COALESCE(assets.captured_at_utc, assets.captured_at_local) "
    "ELSE COALESCE(assets.captured_at_utc, assets.captured_at_local - :sort_offset * 60) END) "
    "ELSE excluded.sort_key END, "
    "sort_offset_min = CASE WHEN " CUSTOM
    " THEN (CASE WHEN assets.captured_at_utc IS NULL AND assets.captured_at_local IS NOT NULL "
    "THEN :sort_offset ELSE NULL END) "
    "ELSE excluded.sort_offset_min END, "
    "updated_at = excluded.updated_at";

// Archived marks of a removed root, given back to the row of the same path.
#define ARCH_DATED "d.date_source_custom IS NOT NULL"
// The test is on the archived date's mark, not on the value being NULL. UTC and local time thus
// come from the same side; a COALESCE could pair an archived local time with the new probe's UTC.
#define NEW_UTC "(CASE WHEN " ARCH_DATED " THEN d.captured_at_utc ELSE assets.captured_at_utc END)"
// Both expressions are spelled out again wherever they are needed, because the assignments of an
// UPDATE read the old row and the sort key could not see the dates set beside it.
#define NEW_LOCAL \
    "(CASE WHEN " ARCH_DATED " THEN d.captured_at_local ELSE assets.captured_at_local END)"

// Parameters are the path, the time and the sort offset. Favourite and cull verdict are taken from
// the archive outright, while a place_override already on the row wins unless it is empty. Without
// an archived row for the path the FROM part is empty and no row changes, which upsert_batch uses
// as its test.
constexpr const char* kRestoreSql =
    "UPDATE assets SET favorite = d.favorite, cull_state = d.cull_state, "
    "cull_state_at = d.cull_state_at, "
    "captured_at_local = " NEW_LOCAL
    ", "
    "tz_offset_min = CASE WHEN " ARCH_DATED
    " THEN d.tz_offset_min ELSE assets.tz_offset_min END, "
    "captured_at_utc = " NEW_UTC
    ", "
    "date_source_custom = COALESCE(assets.date_source_custom, d.date_source_custom), "
    "place_override = COALESCE(NULLIF(assets.place_override, ''), d.place_override), "
    "sort_key = CASE WHEN ?3 IS NULL THEN COALESCE(" NEW_UTC ", " NEW_LOCAL
    ") "
    "ELSE COALESCE(" NEW_UTC ", " NEW_LOCAL
    " - ?3 * 60) END, "
    "sort_offset_min = CASE WHEN " NEW_UTC " IS NULL AND " NEW_LOCAL
    " IS NOT NULL THEN ?3 "
    "ELSE NULL END, "
    "updated_at = ?2 "
    "FROM (SELECT * FROM detached_marks WHERE path = ?1) AS d "
    "WHERE assets.path = ?1";

#undef CHANGED
#undef PLACE_GONE
#undef CUSTOM
#undef ARCH_DATED
#undef NEW_UTC
#undef NEW_LOCAL

// One value into parameter `idx`, as the row's column takes it.
Status bind_value(Statement& st, int idx, int64_t v) { return st.bind(idx, v); }
Status bind_value(Statement& st, int idx, bool v) { return st.bind(idx, v); }
Status bind_value(Statement& st, int idx, const std::string& v) { return st.bind(idx, v); }
Status bind_value(Statement& st, int idx, std::string_view v) { return st.bind(idx, v); }
// Bytes that are no text: a digest.
struct BlobField {
    // Only a reference, so the record must outlive the bind call. The wrapper also picks the
    // overload: a plain optional string would be bound as text.
    const std::optional<std::string>& bytes;
};
Status bind_value(Statement& st, int idx, const BlobField& v) {
    if (!v.bytes) return st.bind(idx, null);
    // Bound as a blob, the same type take_file_identity writes into this column.
    return st.bind(idx, Blob{v.bytes->data(), v.bytes->size()});
}
template <typename T>
Status bind_value(Statement& st, int idx, const std::optional<T>& v) {
    // An absent value becomes NULL in the column instead of a zero or an empty string.
    if (!v) return st.bind(idx, null);
    // Doubles and strings keep their type; anything else is widened to int64_t, so an optional
    // true is stored as 1.
    if constexpr (std::is_same_v<T, double>)
        return st.bind(idx, *v);
    else if constexpr (std::is_same_v<T, std::string>)
        return st.bind(idx, *v);
    else
        return st.bind(idx, static_cast<int64_t>(*v));
}

// The record's fields, each with the name of its parameter in kUpsertRow, always
// in this order.
template <typename Visit>
void for_each_field(const domain::ProbeResult& r, Visit&& b) {
    // Three users depend on this sequence: NamedBinder replays remembered positions,
    // upsert_rows_sql derives parameter numbers from it, and upsert_rows counts along. Each call
    // must therefore be made for every record, also when the value is absent; a skipped one would
    // shift all later values into the wrong columns.
    b(":path", r.path);
    b(":filename", r.filename);
    b(":volume_id", r.volume_id);
    b(":size", r.size);
    b(":mtime", r.mtime);
    b(":captured_at_local", r.captured_at_local);
    b(":tz_offset_min", r.tz_offset_min);
    b(":captured_at_utc", r.captured_at_utc);
    b(":date_source", to_str(r.date_source));
    b(":gps_lat", r.gps_lat);
    b(":gps_lon", r.gps_lon);
    b(":width", r.width);
    b(":height", r.height);
    b(":orientation", r.orientation);
    b(":kind", to_str(r.kind));
    b(":live_motion_path", r.live_motion_path);
    b(":live_motion_offset", r.live_motion_offset);
    b(":live_motion_length", r.live_motion_length);
    // The version comes from the program, not from the record, so each write marks the row as
    // probed by the current prober.
    b(":probe_version", PROBE_VERSION);
    b(":camera_make", r.camera_make);
    b(":camera_model", r.camera_model);
    b(":lens_make", r.lens_make);
    b(":lens_model", r.lens_model);
    b(":f_number", r.f_number);
    b(":exposure_time_s", r.exposure_time_s);
    b(":iso", r.iso);
    b(":focal_length_mm", r.focal_length_mm);
    b(":focal_length_35mm", r.focal_length_35mm);
    b(":exposure_bias_ev", r.exposure_bias_ev);
    b(":exposure_program", r.exposure_program);
    b(":metering_mode", r.metering_mode);
    b(":white_balance", r.white_balance);
    b(":flash", r.flash);
    b(":color_space", r.color_space);
    b(":software", r.software);
    b(":artist", r.artist);
    b(":copyright", r.copyright);
    b(":body_serial", r.body_serial);
    b(":mime", r.mime);
    b(":duration_ms", r.duration_ms);
    b(":video_codec", r.video_codec);
    b(":audio_codec", r.audio_codec);
    b(":video_fps", r.video_fps);
    b(":video_rotation", r.video_rotation);
    b(":has_audio", r.has_audio);
    b(":video_playable", r.video_playable);
    // The enum is turned into an optional string first, so that a missing source still makes its
    // call and binds NULL.
    std::optional<std::string> tz;
    if (r.tz_source) tz = std::string(to_str(*r.tz_source));
    b(":tz_source", tz);
    b(":video_probe_version", r.video_probe_version);
    b(":status", to_str(r.status));
    b(":error_note", r.error_note);
    b(":error_code", r.error_code);
    b(":error_detail", r.error_detail);
    b(":shot_id", r.shot_id);
    b(":fingerprint", BlobField{r.fingerprint});
}

// Named binding. The names are resolved on the first record of a batch; later
// records make the same calls in the same order and reuse the positions.
class NamedBinder {
  public:
    // The positions belong to the caller and outlive the binder. Each record gets a new binder
    // that starts again at the first of them.
    NamedBinder(Statement& st, std::vector<int>& positions) : st_(st), positions_(positions) {}
    Status status() const { return status_; }

    template <typename T>
    void operator()(const char* name, const T& value) {
        // After a failure the remaining calls do nothing, so status() gives the first error.
        if (!status_) return;
        // True only while the list is still growing, that is on the first record; later records
        // find every position there and save the lookup by name.
        if (call_ == positions_.size())
            positions_.push_back(sqlite3_bind_parameter_index(st_.raw(), name));
        const int idx = positions_[call_++];
        // SQLite answers 0 for a name the statement lacks. This catches a field added to
        // for_each_field but not to kUpsertRow.
        if (idx == 0) {
            status_ = fail(AppError::database(SQLITE_RANGE,
                                              fmt::format("unknown statement parameter {}", name)));
            return;
        }
        status_ = bind_value(st_, idx, value);
    }

  private:
    Statement& st_;
    std::vector<int>& positions_;
    // The number of the next call, used as the index into positions_.
    std::size_t call_ = 0;
    Status status_;
};

// The offset and the time come after the record's fields and take the last two positions, so they
// too must be bound in the same order each time.
Status bind_record(Statement& st, std::vector<int>& positions, const domain::ProbeResult& r,
                   std::optional<int64_t> sort_offset, int64_t now) {
    NamedBinder b(st, positions);
    for_each_field(r, b);
    b(":sort_offset", sort_offset);
    b(":now", now);
    return b.status();
}

// Several records go into one statement of as many rows. Each execution of the
// statement builds the lists its checks test values against (kind, status,
// sources) anew, which costs more than writing a row; once per statement they
// cost the rows next to nothing. Rows are written one after the other, as by
// one statement each.
constexpr std::size_t kRowsAStatement[] = {64, 8};

// The upsert of `rows` records with numbered parameters: ?1 the sort offset, ?2
// the time, then each row's fields in the order of for_each_field.
std::string upsert_rows_sql(std::size_t rows) {
    std::vector<std::string_view> fields;
    // Only the names matter here; the default record's values are ignored. The names are string
    // literals, so the views stay valid.
    for_each_field(domain::ProbeResult{},
                   [&](const char* name, const auto&) { fields.emplace_back(name); });
    // Every ":name" of `sql` as its number for row `row`.
    auto numbered = [&](std::string_view sql, std::size_t row) {
        std::string out;
        out.reserve(sql.size());
        for (std::size_t i = 0; i < sql.size();) {
            if (sql[i] != ':') {
                out += sql[i++];
                continue;
            }
            std::size_t end = i + 1;
            while (end < sql.size() &&
                   (std::isalnum(static_cast<unsigned char>(sql[end])) || sql[end] == '_'))
                ++end;
            // The whole identifier is taken before comparing, so one name that begins like another
            // cannot be mistaken for it.
            const std::string_view name = sql.substr(i, end - i);
            std::size_t number = 0;
            if (name == ":sort_offset") number = 1;
            else if (name == ":now") number = 2;
            // The visitor makes 54 calls, so :path is ?3 in row 0 and ?57 in row 1, and row 0 ends
            // at ?56. A statement of 64 rows has 2 + 64 * 54 = 3458 parameters. A name used
            // several times in a row gets the same number each time, so it is bound once.
            for (std::size_t k = 0; number == 0 && k < fields.size(); ++k)
                if (fields[k] == name) number = 3 + row * fields.size() + k;
            if (number) {
                out += '?';
                out += std::to_string(number);
            } else {
                out += name;
            }
            i = end;
        }
        return out;
    };
    std::string sql = kUpsertHead;
    for (std::size_t row = 0; row < rows; ++row) {
        if (row > 0) sql += ", ";
        sql += numbered(kUpsertRow, row);
    }
    // The tail's only parameter is :sort_offset, which is ?1 for every row, so numbering it as row
    // 0 serves the whole statement.
    return sql + numbered(kUpsertTail, 0);
}

// Writes `records` with the statement of upsert_rows_sql(records.size()).
Status upsert_rows(Statement& st, std::span<const domain::ProbeResult> records,
                   std::optional<int64_t> sort_offset, int64_t now) {
    // The number of records must equal the rows the statement was built for, since nothing here
    // checks it and fewer would leave parameters this call does not bind.
    if (auto b = bind_value(st, 1, sort_offset); !b) return b;
    if (auto b = bind_value(st, 2, now); !b) return b;
    // Starts at 3 because ?1 and ?2 are shared, and runs on through all records, which matches 3 +
    // row * fields + k in upsert_rows_sql.
    int next = 3;
    Status status;
    for (const auto& r : records)
        for_each_field(r, [&](const char*, const auto& value) {
            // The first error is kept and later values are not bound; the check after the loop
            // then stops the statement from running.
            if (status) status = bind_value(st, next, value);
            ++next;
        });
    if (!status) return status;
    return st.run();
}

// offset_min of sort_state: no row or NULL gives NULL; a value that is not a
// 32-bit integer fails the batch.
Result<std::optional<int64_t>> read_sort_offset(Connection& conn) {
    auto st = conn.prepare_cached("SELECT offset_min FROM sort_state WHERE id = 1");
    if (!st) return fail(st.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has || st->is_null(0)) return std::optional<int64_t>{};
    if (sqlite3_column_type(st->raw(), 0) != SQLITE_INTEGER)
        return fail(AppError::database(SQLITE_MISMATCH, "sort_state.offset_min is not an integer"));
    const int64_t v = st->int64(0);
    // The bound also keeps the offset times 60 in the sort key far inside 64 bits.
    if (v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max())
        return fail(AppError::database(SQLITE_RANGE,
                                       fmt::format("sort_state.offset_min {} is out of range", v)));
    return std::optional<int64_t>(v);
}

}  // namespace

// Inserts or refreshes one row per record and answers the number of records, not of rows changed,
// so a path given twice counts twice. The order of steps matters: the rows must exist before
// archived marks can be laid on them, and the text indexes catch up after both.
Result<int64_t> upsert_batch(Connection& conn, std::span<const domain::ProbeResult> records,
                             int64_t now) {
    if (records.empty()) return int64_t{0};
    return with_transaction(conn, [&]() -> Result<int64_t> {
        // Read once inside the transaction, so that every row of the batch is keyed with the same
        // offset.
        auto offset = read_sort_offset(conn);
        if (!offset) return fail(offset.error());
        // The text indexes hear of the new rows once, after the last one; a scan
        // that noted them behind already tells them at its own end.
        auto behind = note_text_indexes_behind(conn);
        if (!behind) return fail(behind.error());
        // Built on the first batch and kept for the program's life, since the SQL depends only on
        // the number of rows.
        static const std::array<std::string, std::size(kRowsAStatement)> several = [] {
            std::array<std::string, std::size(kRowsAStatement)> sqls;
            for (std::size_t i = 0; i < sqls.size(); ++i)
                sqls[i] = upsert_rows_sql(kRowsAStatement[i]);
            return sqls;
        }();
        std::span<const domain::ProbeResult> rest = records;
        // Larger statements go first and each takes as many full groups as it can: 83 records
        // become one statement of 64, two of 8 and three single rows.
        for (std::size_t i = 0; i < several.size(); ++i) {
            const std::size_t rows = kRowsAStatement[i];
            if (rest.size() < rows) continue;
            auto st = conn.prepare_cached(several[i]);
            if (!st) return fail(st.error());
            for (; rest.size() >= rows; rest = rest.subspan(rows))
                if (auto x = upsert_rows(*st, rest.first(rows), *offset, now); !x)
                    return fail(x.error());
        }
        // At most 7 records are left here. They use the named form of the same SQL, with the
        // positions resolved once for all of them.
        if (!rest.empty()) {
            static const std::string sql_1 =
                std::string(kUpsertHead) + kUpsertRow + kUpsertTail;
            auto st = conn.prepare_cached(sql_1);
            if (!st) return fail(st.error());
            std::vector<int> positions;
            for (const auto& r : rest) {
                if (auto b = bind_record(*st, positions, r, *offset, now); !b)
                    return fail(b.error());
                if (auto x = st->run(); !x) return fail(x.error());
            }
        }
        // The archive is tested once for the whole batch; when it is empty, the two statements per
        // record below are spared.
        auto any = conn.query_int64("SELECT EXISTS(SELECT 1 FROM detached_marks)");
        if (!any) return fail(any.error());
        if (any->value_or(0) != 0) {
            auto restore = conn.prepare_cached(kRestoreSql);
            if (!restore) return fail(restore.error());
            auto consume = conn.prepare_cached("DELETE FROM detached_marks WHERE path = ?1");
            if (!consume) return fail(consume.error());
            for (const auto& r : records) {
                if (auto b = restore->bind_all(r.path, now, *offset); !b) return fail(b.error());
                if (auto x = restore->run(); !x) return fail(x.error());
                // No row changed means that nothing was archived for this path, so there is
                // nothing to consume.
                if (conn.changes() == 0) continue;
                // Archived marks are used up when they are given back. If they stayed, the next
                // scan of the file would lay them over marks the user has set since.
                if (auto b = consume->bind(1, r.path); !b) return fail(b.error());
                if (auto x = consume->run(); !x) return fail(x.error());
            }
        }
        // False when the indexes were already noted behind before this batch; whoever noted them
        // catches them up.
        if (*behind) {
            if (auto c = catch_up_text_indexes(conn, false); !c) return fail(c.error());
        }
        return static_cast<int64_t>(records.size());
    });
}

// Gives a row the size, time and digest its file now has without treating that as a new version:
// file_version, content hash and recognition states stay as they were. It applies only while the
// row still shows the old size and time.
Status take_file_identity(Connection& conn, int64_t asset_id, int64_t was_size, int64_t was_mtime,
                          int64_t size, int64_t mtime, std::string_view fingerprint) {
    return with_transaction(conn, [&]() -> Status {
        auto version = conn.query_int64("SELECT file_version FROM assets WHERE id = ?1", asset_id);
        if (!version) return fail(version.error());
        // An asset without a row is no error; there is nothing to update.
        if (!*version) return {};
        // Old size and time stand in the condition so that a row refreshed in the meantime, by a
        // scan for example, is not overwritten with older facts.
        auto u = conn.execute(
            "UPDATE assets SET size = ?4, mtime = ?5, fingerprint = ?6 "
            "WHERE id = ?1 AND size = ?2 AND mtime = ?3",
            asset_id, was_size, was_mtime, size, mtime,
            Blob{fingerprint.data(), fingerprint.size()});
        if (!u) return fail(u.error());
        // Zero rows means the index already holds something else. With an equal mtime the stamp is
        // the same as before, so the thumbnails' keys need no change.
        if (*u == 0 || mtime == was_mtime) return {};
        // Only the time in the stamp moves: with version 4, {100, 4} becomes {160, 4}. Thumbnails
        // made under the old stamp are carried over to it, where otherwise they would no longer
        // match the file.
        return rekey_thumb_rows(conn, asset_id, FileStamp{was_mtime, **version},
                                FileStamp{mtime, **version});
    });
}

// Moves the version on without touching size or mtime, so the file's stamp differs from the
// earlier one even if its time is the same. An id without a row changes nothing and still
// succeeds.
Status bump_file_version(Connection& conn, int64_t asset_id) {
    if (auto u = conn.execute("UPDATE assets SET file_version = file_version + 1 WHERE id = ?1", asset_id); !u)
        return fail(u.error());
    return {};
}

}  // namespace tavrin::index
