#pragma once
// The list row's answer form for the answers still shaped outside the command
// layer (the duplicate groups, the theme search and the theme index's covers);
// the command layer has its own (commands/asset_json.hpp), which these follow
// key for key.

#include <span>
#include <string_view>

#include "index/summary.hpp"
#include "lib/json.hpp"

namespace tavrin::index {

// The row as a JSON object with its 29 keys in declared order.
Json write_asset_summary(const AssetSummary& row);
// Sets `record[key]` to the array of rows.
void write_asset_summary_rows(Json& record, std::string_view key,
                              std::span<const AssetSummary> rows);

}  // namespace tavrin::index
