#pragma once
// The home page: library statistics, the year-by-month tree of trusted dates
// with a cover per month, the photos of this calendar day in earlier years, and
// the places with the most located photos.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/db.hpp"
#include "index/summary.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::index {

inline constexpr std::size_t kHomeMaxYears = 24;
inline constexpr int kHomePlaceCount = 6;

// [start, end) of the local capture times of one calendar day; none outside the
// years 1900..2999 or for a day the month does not have.
std::optional<std::pair<int64_t, int64_t>> day_range(int32_t year, int32_t month, int32_t day);

// The rows of the ids in the order of the ids; unknown ids are skipped, a
// repeated id answers once, at its first place.
Result<std::vector<AssetSummary>> load_summary_rows_in_order(
    Connection& conn, std::span<const int64_t> ids, std::span<const std::string> offline_prefixes);
// The first n rows that are online; when none is, the first n of all.
std::vector<AssetSummary> first_online_rows(std::vector<AssetSummary> rows, std::size_t n);

// The whole home summary at `now` (Unix seconds; today is its local date). The
// caller holds the database lock.
Result<Json> build_home_summary(Connection& conn, std::span<const std::string> offline_prefixes,
                                int64_t now);
// The six places with the most located photos, with their mean position and
// four covers. The caller holds the database lock.
Result<Json> build_home_places(Connection& conn, std::span<const std::string> offline_prefixes);

}  // namespace tavrin::index
