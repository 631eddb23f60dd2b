#pragma once
// Pages and id lists of a view: the browse condition, the order and the keyset
// continuation in one statement. The caller holds the database lock and passes
// the offline root prefixes and the machine's current UTC offset.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "index/browse_request.hpp"
#include "index/db.hpp"
#include "index/summary.hpp"

namespace tavrin::index {

inline constexpr int64_t kBrowsePageDefault = 120;
inline constexpr int64_t kBrowsePageMax = 500;
inline constexpr int64_t kBrowseIdsMax = 50000;

struct BrowsePage {
    std::vector<AssetSummary> rows;
    std::optional<BrowseCursor> next_cursor;
    std::optional<int64_t> total;  // only for a request without cursor
};

Result<BrowsePage> browse_page(Connection& conn, const BrowseRequest& request,
                               std::span<const std::string> offline_prefixes,
                               std::optional<int32_t> offset_min);

// Ids of the whole view in browse order from its first asset (the request's
// cursor and limit are not used); `limit` absent → 50000, clamped to 1..50000.
Result<std::vector<int64_t>> browse_ids(Connection& conn, const BrowseRequest& request,
                                        std::optional<int64_t> limit,
                                        std::span<const std::string> offline_prefixes,
                                        std::optional<int32_t> offset_min);

// The number of assets the request's scope, filters and search select.
Result<int64_t> count_browse_total(Connection& conn, const BrowseRequest& request,
                                   std::span<const std::string> offline_prefixes);

}  // namespace tavrin::index
