#pragma once
// The list row of an asset: what a grid, list, group, duplicate group or search
// result shows for one photo or video, read with SUMMARY_COLUMNS.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"

namespace tavrin::index {

struct AssetSummary {
    int64_t id = 0;
    std::string path;
    std::string filename;
    std::optional<int64_t> captured_at_local;
    std::optional<int64_t> captured_at_utc;
    domain::DateSource date_source = domain::DateSource::FileModified;
    bool date_custom = false;
    bool has_gps = false;
    std::optional<std::string> place;
    std::optional<std::string> camera;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    int64_t size = 0;
    domain::AssetKind kind = domain::AssetKind::Image;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    int64_t mtime = 0;
    int64_t file_version = 0;  // moves on with every change of the file (pictures' addresses)
    bool has_live_motion = false;
    bool offline = false;
    int64_t edit_revision = 0;
    bool has_edit = false;
    std::optional<int64_t> duration_ms;
    bool video_playable = false;
    std::optional<domain::TzSource> tz_source;
    bool favorite = false;
    domain::CullState cull_state = domain::CullState::Unreviewed;
    bool has_faces = false;
    std::optional<std::string> error_note;
    std::optional<std::string> error_code;
    std::optional<std::string> error_detail;
    // For callers that build cursors; never written to JSON.
    std::optional<int64_t> sort_key;
};

// The select list of the columns the mapper reads by position, and their number.
extern const std::string_view SUMMARY_COLUMNS;
inline constexpr int SUMMARY_COLUMN_COUNT = 30;

// One row of a statement whose select list is SUMMARY_COLUMNS; nullopt when a
// column has an unexpected type.
std::optional<AssetSummary> map_summary_row(const Statement& st);
// Steps the statement to its end; unreadable rows are left out and a stepping
// error ends the list there, neither reported.
std::vector<AssetSummary> collect_summary_rows(Statement& st);

// Rows of the given ids (in chunks of at most 500, in no particular order), with
// `offline` set on rows under one of the offline root prefixes (each ending in
// "/"). Missing ids give no row. The caller holds the database lock.
Result<std::vector<AssetSummary>> load_summary_rows(Connection& conn, std::span<const int64_t> ids,
                                                    std::span<const std::string> offline_prefixes);

// Id-keyed map helpers, with which callers put rows back in their own order.
using SummaryRowMap = std::map<int64_t, AssetSummary>;
std::optional<AssetSummary> summary_row_map_insert(SummaryRowMap& map, AssetSummary row);
std::optional<AssetSummary> summary_row_map_remove(SummaryRowMap& map, int64_t id);
AssetSummary clone_summary_row(const AssetSummary& row);

}  // namespace tavrin::index
