#include "geocode/gazetteer.hpp"

#include <algorithm>

#include <gtest/gtest.h>

#include <charconv>
#include <cmath>
#include <limits>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "geocode/city_table_data.hpp"

namespace tavrin::geocode {
namespace {

std::string city_of(const std::optional<PlaceName>& p) {
    return p ? std::string(p->city) + "/" + std::string(p->country) : "-";
}

TEST(Gazetteer, EmbeddedTableNamesKnownPlaces) {
    EXPECT_GT(embedded_city_table().size(), 1'000'000u);
    EXPECT_EQ(embedded_city_table().back(), '\n');
    EXPECT_GT(embedded_gazetteer().size(), 150'000u);

    struct Case {
        double lat, lon;
        const char* expected;
    };
    const Case cases[] = {
        {48.8566, 2.3522, "巴黎/FR"},         // Paris
        {31.2304, 121.4737, "上海/CN"},       // Shanghai
        {35.6762, 139.6503, "东京/JP"},       // Tokyo: Japanese name turned Simplified
        {40.7128, -74.0060, "纽约/US"},       // New York City over its boroughs
        {-54.8019, -68.3030, "乌斯怀亚/AR"},  // Ushuaia
        {78.2232, 15.6267, "朗伊尔城/SJ"},    // Longyearbyen, the northernmost line
        {-16.43, -179.9, "Labasa/FJ"},        // across the antimeridian, no Chinese name
        {0.0, -140.0, "-"},                   // mid Pacific
        {-40.0, -20.0, "-"},                  // South Atlantic
        {90.0, 0.0, "-"},                     // North Pole
        {-90.0, 180.0, "-"},                  // South Pole on the antimeridian
        {89.9999, -179.9999, "-"},
        {-77.8463, 166.6682, "麦克默多站/AQ"},  // the southernmost line, exactly
        {95.0, 10.0, "-"},                      // out of range
        {10.0, 180.5, "-"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(city_of(nearest_place(c.lat, c.lon)), c.expected) << c.lat << "," << c.lon;

    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double inf = std::numeric_limits<double>::infinity();
    EXPECT_FALSE(nearest_place(nan, 0));
    EXPECT_FALSE(nearest_place(0, inf));
    // Every latitude band and the antimeridian itself, without a fault.
    for (double lat = -90; lat <= 90; lat += 0.5)
        for (double lon : {-180.0, -179.99, 0.0, 179.99, 180.0}) (void)nearest_place(lat, lon);
}

// The answer by brute force over every line of the embedded table: the nearest
// place (ties: the order of a search by square layers of one-degree cells),
// nothing beyond 200 km, then the most populous within min(d + 5, 200) km.
class Exhaustive {
  public:
    Exhaustive() {
        std::string_view t = embedded_city_table();
        for (std::size_t pos = 0; pos < t.size();) {
            std::size_t end = t.find('\n', pos);
            std::string_view line = t.substr(pos, end - pos);
            std::size_t tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
            Line l{};
            std::from_chars(line.data(), line.data() + tab1, l.lat);
            std::from_chars(line.data() + tab1 + 1, line.data() + tab2, l.lon);
            if (l.lon == 180.0f) l.lon = -180.0f;
            std::string_view pop = line.substr(line.rfind('\t') + 1);
            std::from_chars(pop.data(), pop.data() + pop.size(), l.population);
            l.text = line;
            l.offset = static_cast<uint32_t>(pos);
            lines_.push_back(l);
            pos = end + 1;
        }
    }

    std::string nearest(double lat, double lon) const {
        const float latf = static_cast<float>(lat), lonf = static_cast<float>(lon);
        const float c = std::max(std::cos(latf * static_cast<float>(M_PI / 180.0)), 0.01f);
        auto dist = [&](const Line& l) {
            float dlon = l.lon - lonf;
            if (dlon > 180.0f)
                dlon -= 360.0f;
            else if (dlon < -180.0f)
                dlon += 360.0f;
            float dx = c * dlon, dy = l.lat - latf;
            return 111.0f * std::sqrt(dx * dx + dy * dy);
        };
        auto col = [](float v) {
            int k = (static_cast<int>(std::floor(v)) + 180) % 360;
            return k < 0 ? k + 360 : k;
        };
        auto rank = [&](const Line& l) {
            int dlat = static_cast<int>(std::floor(l.lat)) - static_cast<int>(std::floor(latf));
            int dlon = col(l.lon) - col(lonf);
            if (dlon >= 180) dlon -= 360;
            if (dlon < -180) dlon += 360;
            return std::make_tuple(std::max(std::abs(dlat), std::abs(dlon)), dlat, dlon, l.offset);
        };
        const Line* best = nullptr;
        float best_d = 0;
        for (const auto& l : lines_) {
            float d = dist(l);
            if (!best || d < best_d || (d == best_d && rank(l) < rank(*best))) {
                best = &l;
                best_d = d;
            }
        }
        if (!best || best_d > 200.0f) return "-";
        float limit = std::min(best_d + 5.0f, 200.0f);
        const Line* chosen = best;
        float chosen_d = best_d;
        for (const auto& l : lines_) {
            float d = dist(l);
            if (d > limit || &l == chosen) continue;
            bool better = l.population > chosen->population;
            if (l.population == chosen->population) {
                if (d < chosen_d)
                    better = true;
                else if (d == chosen_d && chosen != best) {
                    auto a = rank(l), b = rank(*chosen);
                    better = std::tie(std::get<1>(a), std::get<2>(a), std::get<3>(a)) <
                             std::tie(std::get<1>(b), std::get<2>(b), std::get<3>(b));
                }
            }
            if (better) {
                chosen = &l;
                chosen_d = d;
            }
        }
        std::vector<std::string_view> f;
        std::string_view line = chosen->text;
        for (std::size_t start = 0;;) {
            std::size_t tab = line.find('\t', start);
            f.push_back(line.substr(start, tab == std::string_view::npos ? tab : tab - start));
            if (tab == std::string_view::npos) break;
            start = tab + 1;
        }
        return std::string(f[3].empty() ? f[2] : f[3]) + "/" + std::string(f[4]);
    }

    std::pair<float, float> position(std::size_t i) const { return {lines_[i].lat, lines_[i].lon}; }
    std::size_t size() const { return lines_.size(); }

  private:
    struct Line {
        float lat, lon;
        uint32_t population;
        uint32_t offset;
        std::string_view text;
    };
    std::vector<Line> lines_;
};

TEST(Gazetteer, AgreesWithAnExhaustiveSearch) {
    Exhaustive reference;
    std::mt19937_64 rng(20261214);
    std::uniform_real_distribution<double> lat(-90, 90), lon(-180, 180), jitter(-0.4, 0.4);
    std::uniform_int_distribution<std::size_t> pick(0, reference.size() - 1);
    for (int i = 0; i < 600; ++i) {
        double a, b;
        if (i % 3 == 0) {  // anywhere
            a = lat(rng);
            b = lon(rng);
        } else {  // near a place, or exactly on one
            auto [pl, po] = reference.position(pick(rng));
            a = std::clamp(pl + (i % 3 == 1 ? jitter(rng) : 0.0), -90.0, 90.0);
            b = std::clamp(po + (i % 3 == 1 ? jitter(rng) : 0.0), -180.0, 180.0);
        }
        ASSERT_EQ(city_of(nearest_place(a, b)), reference.nearest(a, b)) << a << "," << b;
    }
}

// lat, lon, name, Chinese name, country, population
std::string line(double lat, double lon, const std::string& name, const std::string& zh,
                 int population) {
    return std::to_string(lat) + "\t" + std::to_string(lon) + "\t" + name + "\t" + zh + "\tXX\t" +
           std::to_string(population) + "\n";
}

TEST(Gazetteer, ChoosesTheMostPopulousPlaceJustAroundTheNearest) {
    // Along a meridian at the equator a degree of latitude is 111 km.
    const double km = 1.0 / 111.0;
    std::string table = line(10.0, 20.0, "Here", "", 10) +              // the point itself
                        line(10.0 + 4 * km, 20.0, "Town", "镇", 100) +  // 4 km, more people
                        line(10.0 + 6 * km, 20.0, "City", "", 100000);  // 6 km: too far
    Gazetteer g(table);
    EXPECT_EQ(city_of(g.nearest(10.0, 20.0)), "镇/XX");
    EXPECT_EQ(city_of(g.nearest(10.0 + 6 * km, 20.0)), "City/XX");

    // Equal distance and population: the one met first (same cell: table order).
    std::string tied = line(10.5, 20.4, "West", "", 5) + line(10.5, 20.6, "East", "", 5);
    Gazetteer tie(tied);
    EXPECT_EQ(city_of(tie.nearest(10.5, 20.5)), "West/XX");
}

TEST(Gazetteer, KeepsAPlaceInReachWhenAMorePopulousOneLiesJustBeyond) {
    const double km = 1.0 / 111.0;
    // 198 km north a village, 202 km south a city: within d + 5 km, but out of reach.
    std::string table = line(0.5 - 202 * km, 10.5, "City", "", 1'000'000) +
                        line(0.5 + 198 * km, 10.5, "Village", "", 10);
    Gazetteer g(table);
    EXPECT_EQ(city_of(g.nearest(0.5, 10.5)), "Village/XX");
    // Nothing within 200 km at all.
    std::string lone = line(0.5 + 203 * km, 10.5, "Far", "", 10);
    Gazetteer far(lone);
    EXPECT_EQ(city_of(far.nearest(0.5, 10.5)), "-");
}

TEST(Gazetteer, SearchesRoundTheAntimeridian) {
    std::string table = line(-17.0, -179.95, "East", "", 10) + line(-17.0, 179.0, "West", "", 10);
    Gazetteer g(table);
    // 0.1 degree east of the query across the line versus 0.95 degree west.
    EXPECT_EQ(city_of(g.nearest(-17.0, 179.85)), "East/XX");
    EXPECT_EQ(city_of(g.nearest(-17.0, -180.0)), "East/XX");
    EXPECT_EQ(city_of(g.nearest(-17.0, 180.0)), "East/XX");
}

TEST(Gazetteer, SkipsLinesThatDoNotParse) {
    std::string table =
        "no tab here\n"
        "abc\t1\tName\t\tXX\t1\n"  // latitude not a number
        "1\tabc\tName\t\tXX\t1\n"  // longitude not a number
        "1\t2\n"                   // no tab after the longitude
        "91\t2\tPole\t\tXX\t1\n"   // off the globe
        "\n"
        "5\t5\tShort\n"                        // parses, but too few fields to name
        "6\t6\t\t\tXX\t1\n"                    // parses, but has no name
        "7\t7\tOk\t\tXX\t+12\n"                // "+" population
        "7.5\t7.5\tBig\t\tXX\t99999999999\n";  // population beyond 32 bits counts as 0
    Gazetteer g(table);
    EXPECT_EQ(g.size(), 4u);
    EXPECT_EQ(city_of(g.nearest(5, 5)), "-");
    EXPECT_EQ(city_of(g.nearest(6, 6)), "-");
    EXPECT_EQ(city_of(g.nearest(7.1, 7.1)), "Ok/XX");  // 12 people beat 0
    EXPECT_EQ(city_of(Gazetteer("").nearest(7, 7)), "-");
}

TEST(Gazetteer, NamesCitiesInEnglishByTheirChineseNames) {
    // Two lines share a Chinese name: the more populous one answers.
    const std::string table =
        "10.0\t10.0\tSan Jose\t圣何塞\tCR\t300\n"
        "37.3\t-121.9\tSan Jose\t圣何塞\tUS\t1000000\n"
        "9.9\t-84.1\tSan José\t圣何塞\tCR\t\n"
        "1.0\t1.0\tArezzo\t\tIT\t99000\n"
        "2.0\t2.0\t\t空名\tXX\t5\n"
        "broken line\n";
    auto names = english_city_names(table, {"圣何塞", "空名", "Arezzo", "巴黎"});
    EXPECT_EQ(names, (std::map<std::string, std::string, std::less<>>{{"圣何塞", "San Jose"}}));
    EXPECT_TRUE(english_city_names(table, {}).empty());

    auto embedded = english_city_names({"巴黎", "东京", "悉尼", "佛罗伦萨", "不是地名"});
    EXPECT_EQ(embedded.at("巴黎"), "Paris");
    EXPECT_EQ(embedded.at("东京"), "Tokyo");
    EXPECT_EQ(embedded.at("悉尼"), "Sydney");
    EXPECT_EQ(embedded.at("佛罗伦萨"), "Florence");
    EXPECT_FALSE(embedded.contains("不是地名"));
}

TEST(Gazetteer, FindsStoredCitiesByTheirEnglishNames) {
    // The English name is the one the page shows: the most populous line's.
    const std::string table =
        "10.0\t10.0\tSan José\t圣何塞\tCR\t300\n"
        "37.3\t-121.9\tSan Jose\t圣何塞\tUS\t1000000\n"
        "48.8\t2.3\tParis\t巴黎\tFR\t2000000\n"
        "35.6\t139.6\tTokyo\t东京\tJP\t8000000\n"
        "35.7\t139.5\tNishi-Tokyo-shi\t保谷市\tJP\t195164\n"
        "1.0\t1.0\tArezzo\t\tIT\t99000\n";
    const EnglishCityNames names(table);
    using V = std::vector<std::string>;
    const std::pair<const char*, V> cases[] = {
        {"Paris", V{"巴黎"}},
        {"PARIS", V{"巴黎"}},
        {"ari", V{"巴黎"}},
        {"tokyo", V{"东京", "保谷市"}},
        {"san jose", V{"圣何塞"}},
        {"José", V{}},     // a less populous line's name is not the one shown
        {"Arezzo", V{}},   // stored under its own name already
        {"巴黎", V{}},     // the stored name is matched by the index itself
        {"", V{}},
    };
    for (const auto& [text, want] : cases) {
        V got = names.stored_names_containing(text);
        std::sort(got.begin(), got.end());
        V sorted_want = want;
        std::sort(sorted_want.begin(), sorted_want.end());
        EXPECT_EQ(got, sorted_want) << text;
    }

    const auto& embedded = embedded_english_city_names();
    for (const char* text : {"Paris", "paris"}) {
        auto found = embedded.stored_names_containing(text);
        EXPECT_NE(std::find(found.begin(), found.end(), "巴黎"), found.end()) << text;
    }
    auto tokyo = embedded.stored_names_containing("Tokyo");
    EXPECT_NE(std::find(tokyo.begin(), tokyo.end(), "东京"), tokyo.end());
}

}  // namespace
}  // namespace tavrin::geocode
