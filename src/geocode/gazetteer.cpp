#include "geocode/gazetteer.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "geocode/city_table_data.hpp"

namespace tavrin::geocode {

namespace {

// One-degree cells: rows floor(lat) + 90 in 0..180, columns floor(lon) + 180
// taken round the globe (longitude 180 and -180 share a column), so that a
// search near the antimeridian sees the places on its other side.
constexpr int kRows = 181;
constexpr int kCols = 360;
constexpr float kKmPerDegree = 111.0f;
constexpr float kMinCos = 0.01f;
constexpr int kMinLayers = 3;
constexpr int kMaxLayers = 90;
// Half the columns less one: a span of 2 * 179 + 1 cells never meets itself.
constexpr int kMaxLonSpan = 179;
constexpr std::size_t kInitialCapacity = 180'000;

int wrap_col(int col) {
    col %= kCols;
    return col < 0 ? col + kCols : col;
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
        float lat;
        float lon;
        uint32_t offset;
        uint32_t population;
        uint16_t length;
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

        uint32_t population = parse_population(line.substr(line.rfind('\t') + 1));
        int row = static_cast<int>(std::floor(lat)) + 90;
        int col = wrap_col(static_cast<int>(std::floor(lon)) + 180);
        parsed.push_back(Parsed{
            lat, lon, static_cast<uint32_t>(offset), population,
            static_cast<uint16_t>(std::min<std::size_t>(line.size(), 0xFFFF)),
            static_cast<uint32_t>(row * kCols + col)});
    }

    cell_start_.assign(static_cast<std::size_t>(kRows) * kCols + 1, 0);
    for (const auto& p : parsed) ++cell_start_[p.cell + 1];
    for (std::size_t k = 1; k < cell_start_.size(); ++k) cell_start_[k] += cell_start_[k - 1];
    std::vector<uint32_t> next(cell_start_.begin(), cell_start_.end() - 1);
    records_.resize(parsed.size());
    for (const auto& p : parsed)  // in table order, so each cell keeps it
        records_[next[p.cell]++] = Record{p.lat, p.lon, p.offset, p.population, p.length};

    if (!parsed.empty()) {
        auto [lo, hi] = std::minmax_element(parsed.begin(), parsed.end(),
                                            [](const Parsed& a, const Parsed& b) { return a.lat < b.lat; });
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
    int row;
    int col;

    float distance(const Record& r) const {
        float dlon = r.lon - lon;
        if (dlon > 180.0f)
            dlon -= 360.0f;
        else if (dlon < -180.0f)
            dlon += 360.0f;
        float dx = c * dlon;
        float dy = r.lat - lat;
        return kKmPerDegree * std::sqrt(dx * dx + dy * dy);
    }

    bool row_empty(int r) const {
        return g.cell_start_[static_cast<std::size_t>(r) * kCols] ==
               g.cell_start_[static_cast<std::size_t>(r + 1) * kCols];
    }

    // Calls fn(index) for every record of `count` cells of row `r`, from column
    // `first` eastward (round the globe), in cell order.
    template <typename F>
    void visit(int r, int first, int count, F&& fn) const {
        int a = wrap_col(first);
        int run = std::min(count, kCols - a);
        std::size_t base = static_cast<std::size_t>(r) * kCols;
        for (uint32_t i = g.cell_start_[base + a], e = g.cell_start_[base + a + run]; i < e; ++i)
            fn(i);
        if (run < count)
            for (uint32_t i = g.cell_start_[base], e = g.cell_start_[base + (count - run)]; i < e; ++i)
                fn(i);
    }
};

std::optional<PlaceName> Gazetteer::nearest(double lat, double lon) const {
    if (!std::isfinite(lat) || !std::isfinite(lon) || std::fabs(lat) > 90.0 ||
        std::fabs(lon) > 180.0)
        return std::nullopt;
    if (records_.empty()) return std::nullopt;
    const float latf = static_cast<float>(lat);
    const float lonf = static_cast<float>(lon);
    // Every distance is at least the latitude gap: far from the table's band of
    // latitudes (the polar caps) nothing can be in reach.
    float gap = std::max({min_lat_ - latf, latf - max_lat_, 0.0f});
    if (gap * kKmPerDegree > kPlaceReachKm + 1.0f) return std::nullopt;

    const float c = std::max(std::cos(latf * static_cast<float>(M_PI / 180.0)), kMinCos);
    Search s{*this, latf, lonf, c, static_cast<int>(std::floor(latf)) + 90,
             wrap_col(static_cast<int>(std::floor(lonf)) + 180)};

    // Nearest record, by square layers of cells outward; equal distances keep
    // the record met first.
    const int layers = std::clamp(
        static_cast<int>(std::ceil(kPlaceReachKm / kKmPerDegree / c)) + 1, kMinLayers, kMaxLayers);
    constexpr uint32_t kNone = std::numeric_limits<uint32_t>::max();
    uint32_t best = kNone;
    float best_d = 0;
    auto consider = [&](uint32_t i) {
        float d = s.distance(records_[i]);
        if (best == kNone || d < best_d) {
            best = i;
            best_d = d;
        }
    };
    for (int r = 0; r <= layers; ++r) {
        // Every cell of layer r lies at least (r - 1) cells of the narrower
        // (longitude) kind away.
        if (best != kNone && best_d < c * static_cast<float>(r - 1) * kKmPerDegree) break;
        for (int dlat = -r; dlat <= r; ++dlat) {
            int row = s.row + dlat;
            if (row < 0 || row >= kRows || s.row_empty(row)) continue;
            if (dlat == -r || dlat == r) {
                s.visit(row, s.col - r, 2 * r + 1, consider);
            } else {
                s.visit(row, s.col - r, 1, consider);
                s.visit(row, s.col + r, 1, consider);
            }
        }
    }
    if (best == kNone || best_d > kPlaceReachKm) return std::nullopt;

    // The most populous record near the nearest one, never beyond reach: a town
    // at 198 km must not be dropped for a city at 202 km.
    const float limit = std::min(best_d + kPopulousSlackKm, kPlaceReachKm);
    uint32_t chosen = best;
    float chosen_d = best_d;
    const int lat_span = static_cast<int>(std::ceil(limit / kKmPerDegree)) + 1;
    const int lon_span =
        std::min(static_cast<int>(std::ceil(limit / kKmPerDegree / c)) + 1, kMaxLonSpan);
    for (int dlat = -lat_span; dlat <= lat_span; ++dlat) {
        int row = s.row + dlat;
        if (row < 0 || row >= kRows || s.row_empty(row)) continue;
        s.visit(row, s.col - lon_span, 2 * lon_span + 1, [&](uint32_t i) {
            const Record& rec = records_[i];
            float d = s.distance(rec);
            if (d > limit) return;
            const Record& cur = records_[chosen];
            if (rec.population > cur.population ||
                (rec.population == cur.population && d < chosen_d)) {
                chosen = i;
                chosen_d = d;
            }
        });
    }

    const Record& rec = records_[chosen];
    std::string_view line = table_.substr(rec.line_offset, rec.line_length);
    std::string_view fields[5];
    std::size_t start = 0;
    for (int f = 0; f < 5; ++f) {
        std::size_t tab = line.find('\t', start);
        if (tab == std::string_view::npos) {
            if (f < 4) return std::nullopt;  // name, Chinese name and country are all needed
            fields[f] = line.substr(start);
            break;
        }
        fields[f] = line.substr(start, tab - start);
        start = tab + 1;
    }
    PlaceName place{fields[3].empty() ? fields[2] : fields[3], fields[4]};
    if (place.city.empty()) return std::nullopt;
    return place;
}

const Gazetteer& embedded_gazetteer() {
    static const Gazetteer gazetteer(embedded_city_table());
    return gazetteer;
}

std::optional<PlaceName> nearest_place(double lat, double lon) {
    return embedded_gazetteer().nearest(lat, lon);
}

}  // namespace tavrin::geocode
