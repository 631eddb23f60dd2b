/*
 * Turns rows of the assets table into full AssetDetail records, for one id or a selection, and
 * finds the path of an asset that is to be opened. Both loaders select DETAIL_COLUMNS, pass each
 * row to read_asset_detail, which takes the values by position, and then set the offline flag from
 * the caller's path prefixes. A single load reports an unreadable row as an error, while a
 * selection leaves that row out. The path look-up stands apart: it reads two columns and then asks
 * the file system whether the file is there.
 */
#include "index/asset_detail.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include <filesystem>
#include <optional>

#include "domain/asset_enums.hpp"
#include "index/row_reader.hpp"
#include "lib/text.hpp"

namespace tavrin::index {

using namespace domain;

// The order is a contract with the numbers in read_asset_detail: a column put in the middle shifts
// all later ones, so a new one belongs at the end. The subqueries name assets.id, so the table
// must be selected without an alias. The NULLIF layers make empty text count as absent: an
// override of '' with the city "Lyon" gives "Lyon", and two empty values give NULL.
const std::string_view DETAIL_COLUMNS =
    "id, path, filename, size, mtime, captured_at_local, tz_offset_min, captured_at_utc, "
    "COALESCE(date_source_custom, date_source), date_source_custom IS NOT NULL, "
    "gps_lat, gps_lon, place_city, place_country, place_override, "
    "NULLIF(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), ''), ''), "
    "width, height, orientation, kind, status, camera_make, camera_model, "
    "NULLIF(COALESCE(NULLIF(camera_model, ''), NULLIF(camera_make, ''), ''), ''), "
    "content_hash, error_note, created_at, updated_at, live_motion_path IS NOT NULL, "
    "COALESCE((SELECT updated_at FROM sidecars WHERE asset_id = assets.id), 0), "
    "COALESCE((SELECT has_edit FROM sidecars WHERE asset_id = assets.id), 0), "
    "mime, duration_ms, video_codec, audio_codec, video_fps, video_rotation, has_audio, "
    "video_playable, tz_source, favorite, cull_state, lens_make, lens_model, f_number, "
    "exposure_time_s, iso, focal_length_mm, focal_length_35mm, exposure_bias_ev, "
    "exposure_program, metering_mode, white_balance, flash, color_space, software, artist, "
    "copyright, body_serial, error_code, error_detail, file_version";

namespace {

// Absent, empty and whitespace-only text all count as nothing to show.
bool has_visible_text(const std::optional<std::string>& s) {
    if (!s) return false;
    for (unsigned char c : *s)
        if (!is_ascii_space(static_cast<char>(c))) return true;
    return false;
}

// A plain byte prefix test, which is why prefixes must end in "/": "/Volumes/A/" matches
// "/Volumes/A/x.jpg" but not "/Volumes/AB/x.jpg", while "/Volumes/A" would match both.
bool under_offline_root(std::string_view path, std::span<const std::string> prefixes) {
    for (const auto& p : prefixes)
        if (path.starts_with(p)) return true;
    return false;
}

void mark_offline(AssetDetail& record, std::span<const std::string> prefixes) {
    if (prefixes.empty()) return;
    record.offline = under_offline_root(record.path, prefixes);
}

// Reads every column in record order; the first column whose value cannot be
// read names the failure.
class DetailReader {
  public:
    explicit DetailReader(const Statement& st) : st_(st) {}
    template <typename F>
    auto at(int col, F read) {
        // A fresh reader for each column, so a failure seen by ok() belongs to this column alone.
        RowReader r(st_);
        auto v = read(r, col);
        // Columns are not read in numeric order, so the lowest bad one is kept: if 59 and 26 both
        // fail, 59 is noted first and then replaced by 26.
        if (!r.ok() && (!bad_col_ || col < *bad_col_)) bad_col_ = col;
        return v;
    }
    std::optional<int> bad_column() const { return bad_col_; }
    int type(int col) const { return RowReader(st_).type(col); }

  private:
    // Held by reference: the statement must outlive the reader and stay on the same row while it
    // is used.
    const Statement& st_;
    std::optional<int> bad_col_;
};

}  // namespace

// Reads on past a bad column and checks once at the end, so the assignments need no error handling
// of their own; a record with a bad column is discarded whole. The statement must already stand on
// a row.
Result<AssetDetail> read_asset_detail(const Statement& st) {
    DetailReader d(st);
    // Each lambda picks one RowReader conversion; those starting with "o" return an optional, so a
    // NULL there can stay absent in the record.
    auto i64 = [](RowReader& r, int c) { return r.i64(c); };
    auto oi64 = [](RowReader& r, int c) { return r.opt_i64(c); };
    auto oi32 = [](RowReader& r, int c) { return r.opt_i32(c); };
    auto ofl = [](RowReader& r, int c) { return r.opt_real(c); };
    auto txt = [](RowReader& r, int c) { return r.text(c); };
    auto otxt = [](RowReader& r, int c) { return r.opt_text(c); };
    auto flag = [](RowReader& r, int c) { return r.flag(c); };
    auto etxt = [](RowReader& r, int c) { return r.enum_text(c); };

    AssetDetail o;
    o.id = d.at(0, i64);
    o.path = d.at(1, txt);
    o.filename = d.at(2, txt);
    o.size = d.at(3, i64);
    o.mtime = d.at(4, i64);
    o.captured_at_local = d.at(5, oi64);
    o.tz_offset_min = d.at(6, oi32);
    o.captured_at_utc = d.at(7, oi64);
    // The query has already put the user's own date source before the detected one; column 9 tells
    // which of the two it was.
    o.date_source = parse_date_source(d.at(8, etxt));
    o.date_custom = d.at(9, flag);
    o.gps_lat = d.at(10, ofl);
    o.gps_lon = d.at(11, ofl);
    o.place_city = d.at(12, otxt);
    o.place_country = d.at(13, otxt);
    o.place_override = d.at(14, otxt);
    o.place = d.at(15, otxt);
    // The user's text is tested before the looked-up city; with neither visible, place_source
    // stays empty.
    if (has_visible_text(o.place_override))
        o.place_source = PlaceSource::Override;
    else if (has_visible_text(o.place_city))
        o.place_source = PlaceSource::Geocode;
    o.width = d.at(16, oi64);
    o.height = d.at(17, oi64);
    o.orientation = d.at(18, oi64);
    o.kind = parse_asset_kind(d.at(19, etxt));
    o.status = parse_asset_status(d.at(20, etxt));
    o.camera_make = d.at(21, otxt);
    o.camera_model = d.at(22, otxt);
    o.camera = d.at(23, otxt);
    o.content_hash = d.at(24, otxt);
    o.error_note = d.at(25, otxt);
    o.error_code = d.at(59, otxt);
    o.error_detail = d.at(60, otxt);
    o.file_version = d.at(61, i64);
    o.created_at = d.at(26, i64);
    o.updated_at = d.at(27, i64);
    o.has_live_motion = d.at(28, flag);
    // A row does not know whether its volume is connected; the loaders set this afterwards through
    // mark_offline.
    o.offline = false;
    // An asset without a sidecar row reads as revision 0 and has_edit false, through the COALESCE
    // in the select list.
    o.edit_revision = d.at(29, i64);
    o.has_edit = d.at(30, flag);
    o.mime = d.at(31, otxt);
    o.duration_ms = d.at(32, oi64);
    o.video_codec = d.at(33, otxt);
    o.audio_codec = d.at(34, otxt);
    o.video_fps = d.at(35, ofl);
    o.video_rotation = d.at(36, oi64);
    o.has_audio = d.at(37, flag);
    o.video_playable = d.at(38, flag);
    auto tz = d.at(39, etxt);
    // With no stored text the field stays empty instead of being parsed into some time zone
    // source.
    if (!tz.empty()) o.tz_source = parse_tz_source(tz);
    o.favorite = d.at(40, flag);
    // The type is checked first, so NULL or a value of another type becomes Unreviewed and does
    // not count as a bad column.
    o.cull_state = d.type(41) == SQLITE_INTEGER ? cull_state_from_int(st.int64(41))
                                                : CullState::Unreviewed;
    o.lens_make = d.at(42, otxt);
    o.lens_model = d.at(43, otxt);
    o.f_number = d.at(44, ofl);
    o.exposure_time_s = d.at(45, ofl);
    o.iso = d.at(46, oi64);
    o.focal_length_mm = d.at(47, ofl);
    o.focal_length_35mm = d.at(48, oi64);
    o.exposure_bias_ev = d.at(49, ofl);
    o.exposure_program = d.at(50, oi64);
    o.metering_mode = d.at(51, oi64);
    o.white_balance = d.at(52, oi64);
    o.flash = d.at(53, oi64);
    o.color_space = d.at(54, oi64);
    o.software = d.at(55, otxt);
    o.artist = d.at(56, otxt);
    o.copyright = d.at(57, otxt);
    o.body_serial = d.at(58, otxt);
    // The number in the message is the zero-based position in DETAIL_COLUMNS.
    if (auto col = d.bad_column())
        return fail(AppError::database(
            SQLITE_MISMATCH, fmt::format("照片详情第 {} 列的值读不出来", *col)));
    return o;
}

Result<AssetDetail> load_asset_detail(Connection& conn, int64_t id,
                                      std::span<const std::string> offline_prefixes) {
    auto st = conn.prepare(fmt::format("SELECT {} FROM assets WHERE id = ?1", DETAIL_COLUMNS));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return fail(AppError::not_found("照片不存在"));
    auto record = read_asset_detail(*st);
    if (!record) return fail(record.error());
    mark_offline(*record, offline_prefixes);
    return record;
}

Result<std::vector<AssetDetail>> load_asset_details(Connection& conn,
                                                    std::span<const int64_t> ids,
                                                    std::span<const std::string> offline_prefixes) {
    std::vector<AssetDetail> out;
    if (ids.empty()) return out;
    // Checked before any SQL is built, as each id takes a bound parameter of its own. Duplicates
    // count towards the limit.
    if (ids.size() > kMaxDetailIds)
        return fail(AppError::invalid_argument("一次最多读取 5000 个选中项"));
    std::string placeholders;
    for (std::size_t i = 1; i <= ids.size(); ++i) {
        if (i > 1) placeholders += ", ";
        // Three ids give "?1, ?2, ?3". The statement text changes with the number of ids, so it is
        // prepared afresh and not through the cache.
        placeholders += fmt::format("?{}", i);
    }
    auto st = conn.prepare(fmt::format("SELECT {} FROM assets WHERE id IN ({}) ORDER BY id",
                                       DETAIL_COLUMNS, placeholders));
    if (!st) return fail(st.error());
    for (std::size_t i = 0; i < ids.size(); ++i)
        if (auto b = st->bind(static_cast<int>(i + 1), ids[i]); !b) return fail(b.error());
    for (;;) {
        auto has = st->step();
        if (!has || !*has) break;
        // A row that cannot be read is skipped, so the result may be shorter than the list of ids;
        // callers must match records by id, not by position.
        if (auto record = read_asset_detail(*st)) out.push_back(std::move(*record));
    }
    // Runs after the reading loop, on the finished records only; with no prefixes each call
    // returns at once.
    for (auto& record : out) mark_offline(record, offline_prefixes);
    return out;
}

// Database failures are folded into the same not-found answer as an unknown id. The inner block
// lets go of the statement before the disk is touched, so a slow volume does not keep it in use.
Result<std::string> openable_asset_path(Connection& conn, int64_t id) {
    std::string path;
    std::string status;
    {
        auto st = conn.prepare_cached("SELECT path, status FROM assets WHERE id = ?1");
        if (!st) return fail(AppError::not_found("视频不存在"));
        if (auto b = st->bind(1, id); !b) return fail(AppError::not_found("视频不存在"));
        auto has = st->step();
        if (!has || !*has) return fail(AppError::not_found("视频不存在"));
        RowReader r(*st);
        path = r.text(0);
        status = r.text(1);
        if (!r.ok()) return fail(AppError::not_found("视频不存在"));
    }
    if (status == "missing") return fail(AppError::not_found("视频已经不在硬盘上了"));
    std::error_code ec;
    // The overload with an error code answers false instead of throwing, for example when a folder
    // on the way cannot be read. Symbolic links are followed, so a link to a regular file passes.
    if (!std::filesystem::is_regular_file(path, ec))
        return fail(AppError::not_found("视频已经不在这个位置了"));
    return path;
}

}  // namespace tavrin::index
