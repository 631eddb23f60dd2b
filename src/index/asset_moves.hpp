#pragma once
// The asset rows that follow files an operation moved, renamed or copied: the
// statements organize runs, their undo and start-up's settling share. Every
// call runs under the caller's database lock, inside the caller's transaction
// when it has one.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Points an asset row at the path its file now has (path, filename, sort name,
// updated_at; the motion path too when `motion` is given). Another row holding
// that path gives way when it is a stale 'missing' row or one a scan made for the
// file while it was away (created at or after `displaced_since`); any other row
// is a refusal: InvalidArgument "那个位置已经有另一张照片的索引记录：{path}".
Status move_asset_path(Connection& conn, int64_t asset_id, std::string_view path,
                       std::string_view filename, int64_t now, int64_t displaced_since,
                       std::optional<std::string_view> motion = std::nullopt);

Status set_asset_live_motion_path(Connection& conn, int64_t asset_id,
                                  std::optional<std::string_view> path, int64_t now);

// A new asset row for a copy at `path`, taken from the source's row with the
// columns of a new file started afresh, and the source's edit. A 'missing' row at
// the path is replaced; any other row refuses with InvalidArgument
// "目标位置已经有索引记录：{path}". No transaction of its own.
Result<int64_t> clone_asset_for_copy(Connection& conn, std::string_view path,
                                     std::string_view filename, std::string_view volume,
                                     int64_t source_id, int64_t mtime,
                                     std::optional<std::string_view> motion, int64_t now);

// The row a copy created (made at `created_at` for `path`), and nothing indexed
// there since.
Status delete_copied_asset(Connection& conn, std::string_view path, int64_t created_at);

Result<std::optional<int64_t>> asset_id_at_path(Connection& conn, std::string_view path);

}  // namespace tavrin::index
