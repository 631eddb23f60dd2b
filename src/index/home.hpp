#pragma once
// The home page: library statistics, the year-by-month tree of trusted dates
// with a cover per month, the photos of this calendar day in earlier years, and
// the places with the most located photos.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "index/db.hpp"
#include "index/summary.hpp"
#include "lib/error.hpp"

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

// The library's figures; the missing rows count only in `missing`.
struct HomeStats {
    int64_t total = 0;
    int64_t bytes = 0;
    std::optional<int64_t> earliest;
    std::optional<int64_t> latest;
    int64_t images = 0;
    int64_t videos = 0;
    int64_t live_pairs = 0;
    int64_t with_gps = 0;
    int64_t trusted_date = 0;
    int64_t named_place = 0;
    int64_t offline = 0;
    int64_t missing = 0;
};
struct HomeYear {
    int32_t year = 0;
    int64_t count = 0;
    std::array<int64_t, 12> months{};
    std::array<std::optional<AssetSummary>, 12> month_covers;
};
struct OnThisDayYear {
    int32_t year = 0;
    int64_t count = 0;
    std::optional<std::string> place;
    std::vector<AssetSummary> covers;
};
struct OnThisDay {
    uint32_t month = 0;
    uint32_t day = 0;
    std::vector<OnThisDayYear> years;
};
struct HomeSummary {
    int64_t generated_at = 0;
    HomeStats stats;
    std::vector<HomeYear> years;  // newest first
    bool years_truncated = false;
    std::optional<OnThisDay> on_this_day;  // none when today's date is unknown
};
struct HomePlace {
    std::string place;
    int64_t count = 0;
    double lat = 0;
    double lon = 0;
    std::vector<AssetSummary> covers;
};

// The whole home summary at `now` (Unix seconds; today is its local date). The
// caller holds the database lock.
Result<HomeSummary> build_home_summary(Connection& conn,
                                       std::span<const std::string> offline_prefixes, int64_t now);
// The six places with the most located photos, with their mean position and
// four covers. The caller holds the database lock.
Result<std::vector<HomePlace>> build_home_places(Connection& conn,
                                                 std::span<const std::string> offline_prefixes);

}  // namespace tavrin::index
