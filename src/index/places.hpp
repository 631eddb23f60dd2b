#pragma once
// The derived place columns of `assets` (place_city, place_country,
// place_version): which located rows need a place looked up, and the write of
// a looked-up place. A place the user typed (place_override) is never read or
// written here.

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"

namespace tavrin::index {

struct PlaceCandidate {
    int64_t id = 0;
    double lat = 0;
    double lon = 0;
};

// Located rows without a typed place, at most `limit` (at least 1): without
// `ids` the rows whose place_version is below `version`; with `ids` the listed
// rows first, whatever their version, then rows below `version` to fill the rest.
// A row whose coordinates are not numbers is skipped.
Result<std::vector<PlaceCandidate>> select_place_candidates(
    Connection& conn, std::optional<std::span<const int64_t>> ids, int64_t version, int64_t limit);

// How many of those rows are behind `version` (counted on the index that lists
// them), the rows the refresh's batches go through.
Result<int64_t> count_place_candidates_behind(Connection& conn, int64_t version);

// Stores the place of a row (city and country NULL when nothing is in reach) and
// marks it with `version`; a row with a typed place is left alone. True when the
// city or the country changed; otherwise only the version and updated_at are
// written. The caller holds the transaction.
Result<bool> store_looked_up_place(Connection& conn, int64_t id,
                                   std::optional<std::string_view> city,
                                   std::optional<std::string_view> country, int64_t version,
                                   int64_t now);

// The distinct non-empty place names the library shows: a typed place, else
// the automatic city.
Result<std::set<std::string, std::less<>>> select_place_names(Connection& conn);

// A looked-up place for one row.
struct LookedUpPlace {
    int64_t id = 0;
    std::optional<std::string_view> city;
    std::optional<std::string_view> country;
};

// The same rows and answers as store_looked_up_place for every row in order, in
// two statements for the whole list (a statement a row would make the text index
// write out what it holds each time). The answer tells for each row whether its
// city or country changed. The caller holds the transaction.
Result<std::vector<bool>> store_looked_up_places(Connection& conn,
                                                 std::span<const LookedUpPlace> places,
                                                 int64_t version, int64_t now);

}  // namespace tavrin::index
