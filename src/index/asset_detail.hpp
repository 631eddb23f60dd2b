#pragma once
// The full record of one asset, as the inspector shows it: every stored fact of
// the file, its dates, place, camera and exposure, video facts, edit state and
// the user's marks, and whether its volume is disconnected.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::index {

// The select list of the 61 columns the record reader takes by position.
extern const std::string_view DETAIL_COLUMNS;

// Most ids one selection may ask records for.
inline constexpr std::size_t kMaxDetailIds = 5000;

// One row of a statement selecting DETAIL_COLUMNS as the 63-key record, with
// `offline` false; a database error naming the first unreadable column.
Result<Json> build_asset_detail(const Statement& st);

// The record of one asset, whatever its status; NotFound "照片不存在".
// `offline_prefixes` end in "/". The caller holds the database lock.
Result<Json> load_asset_detail(Connection& conn, int64_t id,
                               std::span<const std::string> offline_prefixes);
// The records of the ids in ascending id order (an id given twice answers once,
// an unknown id not at all); at most 5000 ids. Unreadable rows are left out.
Result<std::vector<Json>> load_asset_details(Connection& conn, std::span<const int64_t> ids,
                                             std::span<const std::string> offline_prefixes);

// The path of an asset to hand to the system opener: NotFound "视频不存在" when the
// row cannot be read, "视频已经不在硬盘上了" when it is marked missing, and
// "视频已经不在这个位置了" when no regular file lies at its path.
Result<std::string> openable_asset_path(Connection& conn, int64_t id);

}  // namespace tavrin::index
