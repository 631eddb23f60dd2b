#pragma once
// Fills the automatic place (city and country) of located assets from the city
// table. Rows marked with an older table version, and rows the user selected,
// are looked up again; a place the user typed is never touched.

#include <cstdint>
#include <optional>
#include <span>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::geocode {

class Gazetteer;

// Version of the city table; rows whose place_version is below it are behind.
inline constexpr int64_t PLACE_TABLE_VERSION = 1;
inline constexpr int64_t kMaxGeocodeRows = 5000;
inline constexpr const char* kTooManyPlaceIds = "一次最多补 5000 个地点";

struct GeocodeCounts {
    uint64_t scanned = 0;  // rows looked up
    uint64_t changed = 0;  // rows whose city or country changed
};

// Looks up at most `limit` rows (clamped to 1..5000): with `ids` the listed rows
// first, then rows that are behind; without, only rows that are behind. Every
// row read is written in one transaction with `now` and the current version (no
// place in reach clears city and country). An empty list does nothing; more than
// 5000 ids are refused. The caller holds the database lock.
Result<GeocodeCounts> geocode_missing(index::Connection& conn,
                                      std::optional<std::span<const int64_t>> ids, int64_t limit,
                                      int64_t now);
// The same over another gazetteer (tests).
Result<GeocodeCounts> geocode_missing(index::Connection& conn, const Gazetteer& gazetteer,
                                      std::optional<std::span<const int64_t>> ids, int64_t limit,
                                      int64_t now);

}  // namespace tavrin::geocode
