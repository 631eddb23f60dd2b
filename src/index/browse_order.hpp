#pragma once
// The order of a view (seven sorts, two directions, nine groupings), the keyset
// condition that continues it after a cursor, and the cursor taken from a page's
// last row. Each SQL expression here is paired with a value computed from a row;
// the two must agree exactly or pages skip or repeat rows.
//
// Callers compute the machine's UTC offset and `usable` once per request and pass
// the same pair to every builder of that request.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/browse.hpp"
#include "index/browse_request.hpp"
#include "index/db.hpp"
#include "index/summary.hpp"

namespace tavrin::index {

// The offset the keys were materialised with equals `offset_min` and every dated
// row has its key. Read failures answer false: the computed key then serves.
bool sort_key_usable(Connection& conn, std::optional<int32_t> offset_min);

// The captured key K: "sort_key" when usable, else computed from the times.
std::string captured_sort_expr(std::optional<int32_t> offset_min, bool usable);

struct GroupExpr {
    std::string expr;
    std::string_view direction;  // "ASC" or "DESC", fixed by the grouping
    bool nocase = false;
};
std::optional<GroupExpr> group_key_expr(domain::BrowseGroup group);

// The whole "ORDER BY ..." clause; the id in the request's direction is last.
std::string sort_order_terms(domain::BrowseGroup group, domain::BrowseSort sort, bool descending,
                             std::optional<int32_t> offset_min, bool usable);

// The keyset condition of the sort alone; appends its values to `params`.
// InvalidArgument "文本排序缺少游标值，请重新加载" for a text sort without `text`.
Result<std::string> cursor_condition(domain::BrowseSort sort, bool descending,
                                     const BrowseCursor& cursor, std::vector<SqlValue>& params,
                                     std::optional<int32_t> offset_min, bool usable);

// The keyset condition under a grouping: later groups, or the same group after the
// cursor. The cursor must carry its group key (checked by the caller).
Result<std::string> group_cursor_condition(const GroupExpr& group, domain::BrowseSort sort,
                                           bool descending, const BrowseCursor& cursor,
                                           std::vector<SqlValue>& params,
                                           std::optional<int32_t> offset_min, bool usable);

// The cursor after `last`; nullopt when there is no row.
std::optional<BrowseCursor> next_browse_cursor(domain::BrowseGroup group, domain::BrowseSort sort,
                                               const AssetSummary* last,
                                               std::optional<int32_t> offset_min, bool usable);

// The group value of a row as group_key_expr computes it in SQL.
std::string row_group_key(domain::BrowseGroup group, const AssetSummary& row);

}  // namespace tavrin::index
