#include "geocode/gazetteer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <tuple>

#include "geocode/city_table_data.hpp"
#include "lib/lower_case.hpp"

namespace tavrin::geocode {

namespace {

// Cells a quarter degree square: rows floor((lat + 90) * 4) in 0..720, columns
// floor((lon + 180) * 4) taken round the globe (longitude 180 is stored as
// -180), so that a search near the antimeridian sees the places on its other
// side. The cells of a row follow each other in the record array, in longitude
// order, so a window of longitudes is one or two runs of records.
constexpr int kCellsPerDegree = 4;
constexpr int kRows = 180 * kCellsPerDegree + 1;
constexpr int kCols = 360 * kCellsPerDegree;
constexpr int kDegreeRows = 181;
constexpr float kKmPerDegree = 111.0f;
constexpr float kMinCos = 0.01f;
// Windows are widened by this much so that rounding never leaves a record out.
constexpr float kSlackDegrees = 1e-3f;
// The nearest place is sought in growing windows; most photos find it in the first.
constexpr float kSearchRadiiKm[] = {8.0f, 32.0f, 100.0f, kPlaceReachKm};
constexpr std::size_t kInitialCapacity = 180'000;
// Relative slack on squared distances: far above float rounding, far below any
// gap between two real places.
constexpr float kSquaredMargin = 1.0001f;

int row_of(float lat) {
    return std::clamp(static_cast<int>(std::floor((lat + 90.0f) * kCellsPerDegree)), 0, kRows - 1);
}

int col_of(float lon) {
    int col = static_cast<int>(std::floor((lon + 180.0f) * kCellsPerDegree)) % kCols;
    return col < 0 ? col + kCols : col;
}

// The one-degree column of a longitude, round the globe.
int degree_col_of(float lon) {
    int col = (static_cast<int>(std::floor(lon)) + 180) % 360;
    return col < 0 ? col + 360 : col;
}

bool parse_float_field(std::string_view text, float& out) {
    if (text.empty()) return false;
    const char* first = text.data();
    const char* last = first + text.size();
    if (*first == '+') ++first;  // from_chars takes no sign but '-'
    auto [ptr, ec] = std::from_chars(first, last, out);
    return ec == std::errc() && ptr == last && std::isfinite(out);
}

uint32_t parse_population(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return 0;
    uint32_t value = 0;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return 0;
    return value;
}

}  // namespace

Gazetteer::Gazetteer(std::string_view table) : table_(table) {
    struct Parsed {
        Position position;
        Record record;
        uint32_t cell;
    };
    std::vector<Parsed> parsed;
    parsed.reserve(kInitialCapacity);
    // Offsets are 32-bit: a table beyond 4 GiB is cut there.
    if (table_.size() > std::numeric_limits<uint32_t>::max())
        table_ = table_.substr(0, std::numeric_limits<uint32_t>::max());

    std::size_t pos = 0;
    while (pos < table_.size()) {
        std::size_t end = table_.find('\n', pos);
        if (end == std::string_view::npos) end = table_.size();
        std::string_view line = table_.substr(pos, end - pos);
        std::size_t offset = pos;
        pos = end + 1;
        if (line.empty()) continue;

        std::size_t tab1 = line.find('\t');
        if (tab1 == std::string_view::npos) continue;
        float lat = 0;
        if (!parse_float_field(line.substr(0, tab1), lat)) continue;
        std::size_t tab2 = line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) continue;
        float lon = 0;
        if (!parse_float_field(line.substr(tab1 + 1, tab2 - tab1 - 1), lon)) continue;
        // A position outside the globe has no cell, so no search could reach it.
        if (std::fabs(lat) > 90.0f || std::fabs(lon) > 180.0f) continue;
        if (lon == 180.0f) lon = -180.0f;

        uint32_t population = parse_population(line.substr(line.rfind('\t') + 1));
        // Where the names and the country lie in the line, found once here rather
        // than at every lookup that chooses the line.
        Record record{};
        record.line_offset = static_cast<uint32_t>(offset);
        record.population = population;
        std::size_t field_at[5] = {};
        std::size_t field_len[5] = {};
        std::size_t start = 0;
        bool named = true;
        for (int f = 0; f < 5; ++f) {
            std::size_t tab = line.find('\t', start);
            field_at[f] = start;
            if (tab == std::string_view::npos) {
                if (f < 4) named = false;
                field_len[f] = line.size() - start;
                break;
            }
            field_len[f] = tab - start;
            start = tab + 1;
        }
        // Offsets are 16-bit: a line beyond 64 KiB names no place.
        if (line.size() > 0xFFFF) named = false;
        if (named) {
            record.named = true;
            record.name_at = static_cast<uint16_t>(field_at[2]);
            record.name_length = static_cast<uint16_t>(field_len[2]);
            record.chinese_at = static_cast<uint16_t>(field_at[3]);
            record.chinese_length = static_cast<uint16_t>(field_len[3]);
            record.country_at = static_cast<uint16_t>(field_at[4]);
            record.country_length = static_cast<uint16_t>(field_len[4]);
        }
        parsed.push_back(Parsed{Position{lat, lon}, record,
                                static_cast<uint32_t>(row_of(lat) * kCols + col_of(lon))});
    }
    // By cell, and by longitude within a cell: a row of cells is then one run of
    // records in longitude order, which a window cuts to its longitudes exactly.
    std::stable_sort(parsed.begin(), parsed.end(), [](const Parsed& a, const Parsed& b) {
        return a.cell != b.cell ? a.cell < b.cell : a.position.lon < b.position.lon;
    });

    cell_start_.assign(static_cast<std::size_t>(kRows) * kCols + 1, 0);
    for (const auto& p : parsed) ++cell_start_[p.cell + 1];
    for (std::size_t k = 1; k < cell_start_.size(); ++k) cell_start_[k] += cell_start_[k - 1];
    positions_.reserve(parsed.size());
    records_.reserve(parsed.size());
    for (const auto& p : parsed) {
        positions_.push_back(p.position);
        records_.push_back(p.record);
    }

    // Counts per one-degree cell, summed from the south-west corner, so that an
    // empty window (at sea, mostly) is known at once.
    degree_sums_.assign(static_cast<std::size_t>(kDegreeRows + 1) * (360 + 1), 0);
    auto sum_at = [&](int r, int c) -> uint32_t& {
        return degree_sums_[static_cast<std::size_t>(r) * (360 + 1) + c];
    };
    for (const auto& rec : positions_) {
        int r = std::clamp(static_cast<int>(std::floor(rec.lat)) + 90, 0, kDegreeRows - 1);
        ++sum_at(r + 1, degree_col_of(rec.lon) + 1);
    }
    for (int r = 1; r <= kDegreeRows; ++r)
        for (int c = 1; c <= 360; ++c)
            sum_at(r, c) += sum_at(r - 1, c) + sum_at(r, c - 1) - sum_at(r - 1, c - 1);

    if (!positions_.empty()) {
        auto [lo, hi] =
            std::minmax_element(positions_.begin(), positions_.end(),
                                [](const Position& a, const Position& b) { return a.lat < b.lat; });
        min_lat_ = lo->lat;
        max_lat_ = hi->lat;
    }
}

// One lookup: the query point in 32-bit floats and the scale of a degree of
// longitude there.
struct Gazetteer::Search {
    const Gazetteer& g;
    float lat;
    float lon;
    float c;

    // The squared distance in degrees of latitude; distance() is the one that counts.
    float squared(const Position& r) const {
        float dlon = r.lon - lon;
        if (dlon > 180.0f)
            dlon -= 360.0f;
        else if (dlon < -180.0f)
            dlon += 360.0f;
        float dx = c * dlon;
        float dy = r.lat - lat;
        return dx * dx + dy * dy;
    }
    float distance(const Position& r) const { return kKmPerDegree * std::sqrt(squared(r)); }

    // Where a record stands in the order of a search by square layers of
    // one-degree cells outward from the query's cell (rows south to north, then
    // columns west to east, then table order): equal candidates are decided by it,
    // so the answer does not depend on how the records are stored.
    struct Rank {
        int layer, dlat, dlon;
        uint32_t offset;
        auto operator<=>(const Rank&) const = default;
    };
    Rank rank(uint32_t i) const {
        const Position& r = g.positions_[i];
        int dlat = static_cast<int>(std::floor(r.lat)) - static_cast<int>(std::floor(lat));
        int dlon = degree_col_of(r.lon) - degree_col_of(lon);
        if (dlon >= 180) dlon -= 360;
        if (dlon < -180) dlon += 360;
        return Rank{std::max(std::abs(dlat), std::abs(dlon)), dlat, dlon,
                    g.records_[i].line_offset};
    }

    // Calls fn(index) for every record of the cells of row `row` that longitudes
    // a to b (both within -180..180) cover.
    template <typename F>
    void run(int row, float a, float b, F& fn) const {
        std::size_t base = static_cast<std::size_t>(row) * kCols;
        auto cell = [](float v) {
            return std::clamp(static_cast<int>(std::floor((v + 180.0f) * kCellsPerDegree)), 0,
                              kCols - 1);
        };
        const Position* p = g.positions_.data();
        const Position* first = p + g.cell_start_[base + cell(a)];
        const Position* last = p + g.cell_start_[base + cell(b) + 1];
        first = std::lower_bound(first, last, a,
                                 [](const Position& r, float v) { return r.lon < v; });
        last = std::upper_bound(first, last, b,
                                [](float v, const Position& r) { return v < r.lon; });
        for (auto i = static_cast<uint32_t>(first - p), end = static_cast<uint32_t>(last - p);
             i < end; ++i)
            fn(i);
    }

    // Calls fn(index) for every record within `km` of the query in latitude and
    // in (scaled) longitude: a superset of the records within `km`.
    template <typename F>
    void window(float km, F&& fn) const {
        float half_lat = km / kKmPerDegree + kSlackDegrees;
        float half_lon = km / kKmPerDegree / c + kSlackDegrees;
        if (!g.any_in_degrees(lat - half_lat, lat + half_lat, lon - half_lon, lon + half_lon))
            return;
        int row_lo = row_of(lat - half_lat);
        int row_hi = row_of(lat + half_lat);
        for (int row = row_lo; row <= row_hi; ++row) {
            if (half_lon >= 180.0f) {
                run(row, -180.0f, 180.0f, fn);
            } else if (lon - half_lon < -180.0f) {
                run(row, lon - half_lon + 360.0f, 180.0f, fn);
                run(row, -180.0f, lon + half_lon, fn);
            } else if (lon + half_lon >= 180.0f) {
                run(row, lon - half_lon, 180.0f, fn);
                run(row, -180.0f, lon + half_lon - 360.0f, fn);
            } else {
                run(row, lon - half_lon, lon + half_lon, fn);
            }
        }
    }
};

bool Gazetteer::any_in_degrees(float lat_lo, float lat_hi, float lon_lo, float lon_hi) const {
    int r0 = std::clamp(static_cast<int>(std::floor(lat_lo)) + 90, 0, kDegreeRows - 1);
    int r1 = std::clamp(static_cast<int>(std::floor(lat_hi)) + 90, 0, kDegreeRows - 1);
    auto count = [&](int c0, int c1) {  // degree columns c0..c1 within 0..359
        auto at = [&](int r, int c) {
            return degree_sums_[static_cast<std::size_t>(r) * (360 + 1) + c];
        };
        return at(r1 + 1, c1 + 1) - at(r0, c1 + 1) - at(r1 + 1, c0) + at(r0, c0);
    };
    if (lon_hi - lon_lo >= 359.0f) return count(0, 359) > 0;
    int c0 = static_cast<int>(std::floor(lon_lo)) + 180;
    int c1 = static_cast<int>(std::floor(lon_hi)) + 180;
    if (c0 < 0) return count(c0 + 360, 359) > 0 || count(0, std::min(c1, 359)) > 0;
    if (c1 > 359) return count(c0, 359) > 0 || count(0, c1 - 360) > 0;
    return count(c0, c1) > 0;
}

std::optional<PlaceName> Gazetteer::nearest(double lat, double lon) const {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 ||
        std::fabs(lon) > 180.0)
        return std::nullopt;
    if (positions_.empty()) return std::nullopt;
    const float latf = static_cast<float>(lat);
    const float lonf = static_cast<float>(lon);
    // Every distance is at least the latitude gap: far from the table's band of
    // latitudes (the polar caps) nothing can be in reach.
    float gap = std::max({min_lat_ - latf, latf - max_lat_, 0.0f});
    if (gap * kKmPerDegree > kPlaceReachKm + 1.0f) return std::nullopt;

    const float c = std::max(std::cos(latf * static_cast<float>(M_PI / 180.0)), kMinCos);
    const Search s{*this, latf, lonf, c};

    // The nearest record. A window of radius r holds every record within r, so
    // a nearest record found within r is the nearest of all. The records of the
    // window within r are kept: when the populous choice below (within 5 km of the
    // nearest) stays inside r, it reads them from here instead of walking the
    // cells again.
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    struct Near {
        uint32_t index;
        float sq;
    };
    constexpr std::size_t kKept = 384;
    Near kept[kKept];
    std::size_t kept_count = 0;
    bool kept_all = false;
    float kept_km = 0;
    uint32_t best = kNone;
    float best_d = 0;
    for (float radius : kSearchRadiiKm) {
        best = kNone;
        // Records clearly beyond the radius, or clearly farther than the best so
        // far, are passed over without a square root; the margin keeps every
        // record whose rounded distance could still tie.
        const float reach = radius / kKmPerDegree;
        float bound = reach * reach * kSquaredMargin;
        const float keep_bound = bound;
        kept_count = 0;
        kept_all = true;
        s.window(radius, [&](uint32_t i) {
            float sq = s.squared(positions_[i]);
            if (sq > keep_bound) return;
            if (kept_count < kKept)
                kept[kept_count++] = Near{i, sq};
            else
                kept_all = false;
            if (sq > bound) return;
            float d = kKmPerDegree * std::sqrt(sq);
            if (best == kNone || d < best_d || (d == best_d && s.rank(i) < s.rank(best))) {
                best = i;
                best_d = d;
                bound = std::min(bound, sq * kSquaredMargin);
            }
        });
        kept_km = radius;
        if (best != kNone && best_d <= radius) break;
    }
    if (best == kNone || best_d > kPlaceReachKm) return std::nullopt;

    // The most populous record near the nearest one, never beyond reach: a town
    // at 198 km must not be dropped for a city at 202 km. Equal candidates keep
    // the nearest record, then the one first in search order (so the choice does
    // not depend on the order records are visited in).
    const float limit = std::min(best_d + kPopulousSlackKm, kPlaceReachKm);
    uint32_t chosen = best;
    float chosen_d = best_d;
    const float limit_sq = (limit / kKmPerDegree) * (limit / kKmPerDegree) * kSquaredMargin;
    auto consider = [&](uint32_t i, float sq) {
        if (sq > limit_sq || i == chosen) return;
        float d = kKmPerDegree * std::sqrt(sq);
        if (d > limit) return;
        const Record& rec = records_[i];
        const Record& cur = records_[chosen];
        bool better = rec.population > cur.population;
        if (rec.population == cur.population) {
            if (d < chosen_d)
                better = true;
            else if (d == chosen_d && chosen != best) {
                Search::Rank a = s.rank(i), b = s.rank(chosen);
                better = std::tie(a.dlat, a.dlon, a.offset) < std::tie(b.dlat, b.dlon, b.offset);
            }
        }
        if (better) {
            chosen = i;
            chosen_d = d;
        }
    };
    if (kept_all && limit <= kept_km) {
        for (std::size_t k = 0; k < kept_count; ++k) consider(kept[k].index, kept[k].sq);
    } else {
        s.window(limit, [&](uint32_t i) { consider(i, s.squared(positions_[i])); });
    }

    const Record& rec = records_[chosen];
    if (!rec.named) return std::nullopt;  // name, Chinese name and country are all needed
    const char* line = table_.data() + rec.line_offset;
    std::string_view city = rec.chinese_length
                                ? std::string_view(line + rec.chinese_at, rec.chinese_length)
                                : std::string_view(line + rec.name_at, rec.name_length);
    PlaceName place{city, std::string_view(line + rec.country_at, rec.country_length)};
    if (place.city.empty()) return std::nullopt;
    return place;
}

const Gazetteer& embedded_gazetteer() {
    // Never destroyed: a refresh thread may still be looking places up while the
    // process exits.
    static const Gazetteer* gazetteer = new Gazetteer(embedded_city_table());
    return *gazetteer;
}

std::optional<PlaceName> nearest_place(double lat, double lon) {
    return embedded_gazetteer().nearest(lat, lon);
}

namespace {

// Calls `seen(name, chinese name, population)` for every line of `table` that
// carries both names, in table order.
template <typename Seen>
void for_each_named_in_both(std::string_view table, Seen&& seen) {
    std::size_t start = 0;
    while (start < table.size()) {
        std::size_t end = table.find('\n', start);
        if (end == std::string_view::npos) end = table.size();
        std::string_view line = table.substr(start, end - start);
        start = end + 1;
        // Fields: latitude, longitude, name, Chinese name, country, population.
        std::string_view fields[6];
        std::size_t from = 0;
        int count = 0;
        for (; count < 6; ++count) {
            std::size_t tab = line.find('\t', from);
            fields[count] = line.substr(from, tab == std::string_view::npos ? tab : tab - from);
            if (tab == std::string_view::npos) {
                ++count;
                break;
            }
            from = tab + 1;
        }
        if (count < 4 || fields[3].empty() || fields[2].empty()) continue;
        seen(fields[2], fields[3], count >= 6 ? parse_population(fields[5]) : 0);
    }
}

struct EnglishOfChinese {
    std::string_view name;
    uint32_t population = 0;
};

// Chinese name -> the name of the most populous line carrying it (the first of
// equals); with `wanted`, only the Chinese names it holds.
std::map<std::string_view, EnglishOfChinese, std::less<>> english_of_chinese(
    std::string_view table, const std::set<std::string, std::less<>>* wanted) {
    std::map<std::string_view, EnglishOfChinese, std::less<>> best;
    for_each_named_in_both(table, [&](std::string_view name, std::string_view chinese,
                                      uint32_t population) {
        if (wanted && !wanted->contains(chinese)) return;
        auto [it, fresh] = best.try_emplace(chinese, EnglishOfChinese{name, population});
        if (!fresh && population > it->second.population)
            it->second = EnglishOfChinese{name, population};
    });
    return best;
}

}  // namespace

std::map<std::string, std::string, std::less<>> english_city_names(
    std::string_view table, const std::set<std::string, std::less<>>& chinese) {
    std::map<std::string, std::string, std::less<>> out;
    if (chinese.empty()) return out;
    for (const auto& [zh, found] : english_of_chinese(table, &chinese))
        out.emplace(std::string(zh), std::string(found.name));
    return out;
}

EnglishCityNames::EnglishCityNames(std::string_view table) {
    auto best = english_of_chinese(table, nullptr);
    entries_.reserve(best.size());
    for (const auto& [zh, found] : best)
        entries_.push_back({to_lower_full(found.name), std::string(zh)});
}

std::vector<std::string> EnglishCityNames::stored_names_containing(std::string_view text) const {
    std::vector<std::string> out;
    const std::string needle = to_lower_full(text);
    if (needle.empty()) return out;
    for (const Entry& e : entries_)
        if (e.english_lower.find(needle) != std::string::npos) out.push_back(e.chinese);
    return out;
}

const EnglishCityNames& embedded_english_city_names() {
    // Never destroyed, like the gazetteer: a search may still run while the
    // process exits.
    static const EnglishCityNames* names = new EnglishCityNames(embedded_city_table());
    return *names;
}

std::map<std::string, std::string, std::less<>> english_city_names(
    const std::set<std::string, std::less<>>& chinese) {
    return english_city_names(embedded_city_table(), chinese);
}

}  // namespace tavrin::geocode
