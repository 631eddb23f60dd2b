#include "geocode/gazetteer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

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
        {48.8566, 2.3522, "巴黎/FR"},           // Paris
        {31.2304, 121.4737, "上海/CN"},         // Shanghai
        {35.6762, 139.6503, "东京/JP"},         // Tokyo: Japanese name turned Simplified
        {40.7128, -74.0060, "纽约/US"},         // New York City over its boroughs
        {-54.8019, -68.3030, "乌斯怀亚/AR"},    // Ushuaia
        {78.2232, 15.6267, "朗伊尔城/SJ"},      // Longyearbyen, the northernmost line
        {-16.43, -179.9, "Labasa/FJ"},          // across the antimeridian, no Chinese name
        {0.0, -140.0, "-"},                     // mid Pacific
        {-40.0, -20.0, "-"},                    // South Atlantic
        {90.0, 0.0, "-"},                       // North Pole
        {-90.0, 180.0, "-"},                    // South Pole on the antimeridian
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

// lat, lon, name, Chinese name, country, population
std::string line(double lat, double lon, const std::string& name, const std::string& zh,
                 int population) {
    return std::to_string(lat) + "\t" + std::to_string(lon) + "\t" + name + "\t" + zh + "\tXX\t" +
           std::to_string(population) + "\n";
}

TEST(Gazetteer, ChoosesTheMostPopulousPlaceJustAroundTheNearest) {
    // Along a meridian at the equator a degree of latitude is 111 km.
    const double km = 1.0 / 111.0;
    std::string table = line(10.0, 20.0, "Here", "", 10) +               // the point itself
                        line(10.0 + 4 * km, 20.0, "Town", "镇", 100) +   // 4 km, more people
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
        "abc\t1\tName\t\tXX\t1\n"         // latitude not a number
        "1\tabc\tName\t\tXX\t1\n"         // longitude not a number
        "1\t2\n"                          // no tab after the longitude
        "91\t2\tPole\t\tXX\t1\n"          // off the globe
        "\n"
        "5\t5\tShort\n"                   // parses, but too few fields to name
        "6\t6\t\t\tXX\t1\n"               // parses, but has no name
        "7\t7\tOk\t\tXX\t+12\n"           // "+" population
        "7.5\t7.5\tBig\t\tXX\t99999999999\n";  // population beyond 32 bits counts as 0
    Gazetteer g(table);
    EXPECT_EQ(g.size(), 4u);
    EXPECT_EQ(city_of(g.nearest(5, 5)), "-");
    EXPECT_EQ(city_of(g.nearest(6, 6)), "-");
    EXPECT_EQ(city_of(g.nearest(7.1, 7.1)), "Ok/XX");  // 12 people beat 0
    EXPECT_EQ(city_of(Gazetteer("").nearest(7, 7)), "-");
}

}  // namespace
}  // namespace tavrin::geocode
