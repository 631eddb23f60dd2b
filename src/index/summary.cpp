/*
 * Reads the list rows of assets by column position. SUMMARY_COLUMNS fixes the order,
 * map_summary_row turns one result row into a record, collect_summary_rows does so until the
 * statement ends, and load_summary_rows builds the queries for a set of ids. Whether a row is
 * offline is not in the database: it is worked out from the path after the rows are read. The map
 * helpers then let a caller look rows up by id, as the query promises no order.
 */
#include "index/summary.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

#include "index/row_reader.hpp"

namespace tavrin::index {

using namespace domain;

// The position of each expression is its index in map_summary_row, so a column added in the middle
// shifts all the later reads. The subqueries name assets.id, so the statement must select from
// assets without an alias. Empty strings count as missing: an override of '' with the city 'Oslo'
// gives 'Oslo', and two empty strings give null. An asset without a sidecar gets revision 0 and no
// edit.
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
    "error_code, error_detail, file_version";

namespace {

// Each id takes one bound parameter, and SQLite limits how many a statement may have. 1200 ids are
// read as 500, 500 and 200.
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
    // A placeholder value: load_summary_rows sets it, and other users of this mapper must do so
    // themselves.
    row.offline = false;
    row.edit_revision = r.i64(16);
    row.has_edit = r.flag(17);
    row.duration_ms = r.opt_i64(18);
    row.video_playable = r.flag(19);
    // An empty text leaves the zone source unset instead of being parsed.
    if (auto tz = r.enum_text(20); !tz.empty()) row.tz_source = parse_tz_source(tz);
    row.captured_at_utc = r.opt_i64(21);
    row.favorite = r.flag(22);
    // Read past the RowReader, so a value that is not an integer becomes Unreviewed and does not
    // cost the whole row.
    row.cull_state = sqlite3_column_type(st.raw(), 23) == SQLITE_INTEGER
                         ? cull_state_from_int(st.int64(23))
                         : CullState::Unreviewed;
    row.has_faces = r.flag(24);
    row.error_note = r.opt_text(25);
    row.sort_key = r.opt_i64(26);
    row.error_code = r.opt_text(27);
    row.error_detail = r.opt_text(28);
    row.file_version = r.i64(29);
    // Asked once after all the reads, so a row with one bad column is dropped whole and never
    // returned half filled.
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

// An id given twice within one chunk yields one row, but two rows when its copies fall into
// different chunks.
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
    // The closing slash of a prefix matters: "/a/" matches "/a/x.jpg" but not "/ab/x.jpg".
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

// Replaces a row already held under the same id and returns the old one; nullopt means the id was
// new. The id is copied first because the row is moved from afterwards.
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

// Moves the row out of the map, so asking a second time for the same id gives nullopt.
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

}  // namespace tavrin::index
