/*
 * Fills in the city and country of indexed rows by looking up their coordinates in a gazetteer.
 * The shorter overload passes the embedded table to the longer one, which reads the candidate
 * rows, looks each one up in memory and then writes the results in one transaction. The batch loop
 * of the refresh compares the returned scanned count with its limit to tell whether rows may be
 * left.
 */
#include "geocode/places.hpp"

#include <algorithm>

#include "geocode/gazetteer.hpp"
#include "index/places.hpp"

namespace tavrin::geocode {

Result<GeocodeCounts> geocode_missing(index::Connection& conn,
                                      std::optional<std::span<const int64_t>> ids, int64_t limit,
                                      int64_t now) {
    return geocode_missing(conn, embedded_gazetteer(), ids, limit, now);
}

Result<GeocodeCounts> geocode_missing(index::Connection& conn, const Gazetteer& gazetteer,
                                      std::optional<std::span<const int64_t>> ids, int64_t limit,
                                      int64_t now) {
    limit = std::clamp<int64_t>(limit, 1, kMaxGeocodeRows);
    if (ids) {
        if (ids->empty()) return GeocodeCounts{};
        if (ids->size() > static_cast<std::size_t>(kMaxGeocodeRows))
            return fail(AppError::invalid_argument(kTooManyPlaceIds));
    }
    auto rows = index::select_place_candidates(conn, ids, PLACE_TABLE_VERSION, limit);
    if (!rows) return fail(rows.error());
    if (rows->empty()) return GeocodeCounts{};

    std::vector<index::LookedUpPlace> places;
    places.reserve(rows->size());
    for (const auto& row : *rows) {
        // City and country stay empty when nothing is in reach. The row is stored all the same, or
        // it would still be behind and come back in every batch.
        index::LookedUpPlace p{row.id, std::nullopt, std::nullopt};
        if (auto place = gazetteer.nearest(row.lat, row.lon)) {
            p.city = place->city;
            p.country = place->country;
        }
        places.push_back(p);
    }
    return index::with_transaction(conn, [&]() -> Result<GeocodeCounts> {
        GeocodeCounts counts{rows->size(), 0};
        auto changed = index::store_looked_up_places(conn, places, PLACE_TABLE_VERSION, now);
        if (!changed) return fail(changed.error());
        for (bool c : *changed)
            if (c) ++counts.changed;
        return counts;
    });
}

}  // namespace tavrin::geocode
