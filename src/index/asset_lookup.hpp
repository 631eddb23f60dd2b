#pragma once
// Single-row reads of `assets` and the thumbnail rows that follow a rewritten
// file, for the file writers.

#include <cstdint>
#include <optional>
#include <string>

#include "index/db.hpp"

namespace tavrin::index {

struct AssetFileFacts {
    std::string path;
    std::string kind;
    std::optional<int64_t> tz_offset_min;
};
// The file facts of asset `id`; nullopt when no such row.
Result<std::optional<AssetFileFacts>> asset_file_facts(Connection& conn, int64_t id);

struct AssetAtPath {
    int64_t id = 0;
    std::string status;
    int64_t created_at = 0;
};
// The row indexed at `path`, if any.
Result<std::optional<AssetAtPath>> asset_at_path(Connection& conn, const std::string& path);

// The file time recorded for asset `id`; nullopt when no such row or none recorded.
Result<std::optional<int64_t>> asset_mtime(Connection& conn, int64_t id);

// Drops the cached thumbnails' rows of an asset whose pixels changed.
Status delete_thumb_rows(Connection& conn, int64_t asset_id);
// Keys the thumbnails of an asset whose pixels did not change to its file's new time.
Status set_thumb_source_mtime(Connection& conn, int64_t asset_id, int64_t mtime);

}  // namespace tavrin::index
