#pragma once
// Offline reverse geocoding over the city table: the table stays one text blob,
// each line becomes a small record (position, population, where its names are),
// and the records are grouped by cell so that a lookup visits only the cells
// around the point. Names are views into the line of the chosen record.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tavrin::geocode {

// Views into the table the gazetteer was built from.
struct PlaceName {
    std::string_view city;     // the Chinese name when the line has one, else the name
    std::string_view country;  // ISO 3166-1 alpha-2
};

inline constexpr float kPlaceReachKm = 200.0f;
// A more populous place this much farther than the nearest one is preferred.
inline constexpr float kPopulousSlackKm = 5.0f;

class Gazetteer {
  public:
    // `table` must outlive the gazetteer. Lines that do not parse are skipped.
    explicit Gazetteer(std::string_view table);

    // The best place within 200 km: the most populous record within 5 km of the
    // nearest one (and never beyond 200 km), or nothing.
    std::optional<PlaceName> nearest(double lat, double lon) const;

    std::size_t size() const { return records_.size(); }

  private:
    // One line of the table, split in two arrays of the same order: the
    // positions that every search scans, and the rest.
    struct Position {
        float lat;
        float lon;
    };
    struct Record {
        uint32_t line_offset;
        uint32_t population;
        // The name, the Chinese name and the country within the line.
        uint16_t name_at, name_length;
        uint16_t chinese_at, chinese_length;
        uint16_t country_at, country_length;
        bool named;  // the line has all three
    };
    struct Search;

    std::string_view table_;
    std::vector<Position> positions_;    // grouped by cell, table order within a cell
    std::vector<Record> records_;        // in the order of positions_
    std::vector<uint32_t> cell_start_;   // records of cell k: [cell_start_[k], cell_start_[k + 1])
    std::vector<uint32_t> degree_sums_;  // records south-west of each one-degree corner
    bool any_in_degrees(float lat_lo, float lat_hi, float lon_lo, float lon_hi) const;
    float min_lat_ = 0;
    float max_lat_ = 0;
};

// The gazetteer of the embedded table, parsed once per process on first use
// (concurrent first callers wait for the one parse).
const Gazetteer& embedded_gazetteer();

// embedded_gazetteer().nearest(lat, lon).
std::optional<PlaceName> nearest_place(double lat, double lon);

// The stored city of a place is its Chinese name when the table has one; the
// English page shows the table's own name instead. For each of `chinese` that
// some line of `table` carries as its Chinese name, that line's name (the most
// populous line when several carry it, the first of equals); other names are
// left out.
std::map<std::string, std::string, std::less<>> english_city_names(
    std::string_view table, const std::set<std::string, std::less<>>& chinese);
// The same over the embedded table.
std::map<std::string, std::string, std::less<>> english_city_names(
    const std::set<std::string, std::less<>>& chinese);

// The other way round, for searching: the English page names a place stored
// under a Chinese name by the table's own name (as english_city_names picks it),
// so a search in either language must find it. Built once from a table.
class EnglishCityNames {
  public:
    explicit EnglishCityNames(std::string_view table);
    // The stored (Chinese) names whose English name contains `text` in any
    // letter case, in the order of their Chinese names; none for an empty text.
    std::vector<std::string> stored_names_containing(std::string_view text) const;
    std::size_t size() const { return entries_.size(); }

  private:
    struct Entry {
        std::string english_lower;
        std::string chinese;
    };
    std::vector<Entry> entries_;
};

// The names of the embedded table, built once per process on first use.
const EnglishCityNames& embedded_english_city_names();

}  // namespace tavrin::geocode
