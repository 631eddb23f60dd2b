#pragma once
// The answer forms of the asset records the index reads: the list row that
// grids, groups and search results show, the inspector's full record, and the
// keyset pages that carry them with their continuation.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "index/asset_detail.hpp"
#include "index/browse_page.hpp"
#include "index/summary.hpp"
#include "lib/json.hpp"
#include "lib/json_writer.hpp"

namespace tavrin::commands {

// The list row with its 29 keys in declared order.
Json asset_summary_json(const index::AssetSummary& row);
// The same row as JSON text, appended to a writer.
void write_asset_summary(JsonWriter& w, const index::AssetSummary& row);
Json asset_summary_rows_json(std::span<const index::AssetSummary> rows);

// The inspector's 63-key record.
Json asset_detail_json(const index::AssetDetail& record);

// A page of a keyset listing: {<items_key>: items, "nextCursor": cursor or null}.
// Callers append what else the page carries (a total) after it.
Json keyset_page(std::string_view items_key, Json items, std::optional<Json> next_cursor);

// {sort, group, groupKey, number, text, id}, absent values as null.
Json browse_cursor_json(const index::BrowseCursor& cursor);
// {rows, nextCursor, total}.
Json browse_page_json(const index::BrowsePage& page);
// The same written straight as JSON text (what browse_page_json(page).dump() gives).
std::string browse_page_text(const index::BrowsePage& page);

}  // namespace tavrin::commands
