#pragma once
// The city table that the executable carries: UTF-8 text, one place a line,
// sorted by ascending latitude, six tab-separated fields (latitude, longitude,
// name, Chinese name or empty, ISO country code, population). Built by
// tools/city-table from GeoNames' cities500 (CC BY 4.0).

#include <string_view>

namespace tavrin::geocode {

std::string_view embedded_city_table();
// SHA-256 of the table file as the build saw it (lower-case hex).
std::string_view embedded_city_table_digest();

}  // namespace tavrin::geocode
