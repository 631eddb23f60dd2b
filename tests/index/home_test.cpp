/*
 * Checks Home's figures, years, days and places against small libraries whose answers can be
 * worked out by hand. A test adds rows through the fixture, then asks for the summary or the
 * places as the JSON the commands would send, so the builders and their conversion to JSON are
 * checked together. Offline state comes from a root row whose folder does not exist, and it must
 * be added before the answer is asked for. Each summary is built twice, with and without one
 * index, and both must agree. The last test goes through the dispatcher by command name instead.
 */
#include "index/home.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "commands/home.hpp"
#include "diagnostics/library_issues.hpp"
#include "domain/datetime.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using testkit::AssetRow;

namespace {

// The parts must form a real calendar time, because the result of make_civil_datetime is
// dereferenced at once. Hour and minute default to midnight.
int64_t at(int y, int mo, int d, int h = 0, int mi = 0) {
    return domain::civil_to_unix_secs(*domain::make_civil_datetime(y, mo, d, h, mi, 0));
}

// Keeps the order of the array, so comparing the result checks the sorting of the covers as well
// as which rows they are.
std::vector<int64_t> ids_of(const Json& rows) {
    std::vector<int64_t> out;
    for (const auto& r : rows) out.push_back(r.at("id").get<int64_t>());
    return out;
}

// Every helper takes its own handle from app_.db() and gives it up on return, so a test can mix
// adding rows, raw SQL and answers freely.
class HomeTest : public ::testing::Test {
  protected:
    int64_t add(const AssetRow& row) {
        auto db = app_.db();
        return testkit::insert_asset(*db, row);
    }
    void sql(const std::string& statement) {
        auto db = app_.db();
        auto r = db->execute_batch(statement);
        ASSERT_TRUE(r) << r.error().debug();
    }
    // An offline root: a folder that is not there.
    std::string offline_root() {
        // The folder "Disk" is never created; the root stays enabled, so only its absence makes it
        // offline. Rows count as offline when their path starts with the returned string.
        std::string root = (tmp_.path() / "Disk").string();
        sql(fmt::format("INSERT INTO roots (path, enabled, added_at) VALUES ('{}', 1, 0)", root));
        return root;
    }
    // Returns a null Json when the build fails, so the failed expectation is reported here and the
    // error is not dereferenced.
    Json summary(int64_t now) {
        auto db = app_.db();
        auto prefixes = diagnostics::offline_root_prefixes(*db);
        EXPECT_TRUE(prefixes);
        auto s = index::build_home_summary(*db, *prefixes, now);
        EXPECT_TRUE(s) << s.error().debug();
        const Json out = s ? commands::home_summary_json(*s) : Json();
        // The same answer with the index of trusted times set aside, as a removal
        // of most of the library or a large fill leaves it for a while.
        EXPECT_TRUE(db->execute_batch("SAVEPOINT aside; DROP INDEX idx_assets_trusted_captured"));
        auto aside = index::build_home_summary(*db, *prefixes, now);
        // ROLLBACK TO brings the index back but leaves the savepoint open; RELEASE then closes it.
        // Without both, later calls in the same test would run inside a left-over transaction or
        // without the index.
        EXPECT_TRUE(db->execute_batch("ROLLBACK TO aside; RELEASE aside"));
        EXPECT_TRUE(aside) << aside.error().debug();
        // Compares the whole answer, so a slower path taken without the index may not differ even
        // in the order of covers or the choice among ties.
        if (aside) EXPECT_EQ(commands::home_summary_json(*aside), out);
        return out;
    }
    // Like summary(), gives a null Json on failure; the offline prefixes are read afresh, so a
    // root added just before is taken into account.
    Json places() {
        auto db = app_.db();
        auto prefixes = diagnostics::offline_root_prefixes(*db);
        EXPECT_TRUE(prefixes);
        auto p = index::build_home_places(*db, *prefixes);
        EXPECT_TRUE(p) << p.error().debug();
        return p ? commands::home_places_json(*p) : Json();
    }

    // In UTC, the local date of a `now` made by at() is the very date it was given, which the
    // month and day of onThisDay rely on.
    testkit::ScopedTz tz_{"UTC"};
    testkit::TempDir tmp_;
    testkit::RecordingApp app_;
};

}  // namespace

TEST(HomeDayRange, CalendarDaysOnly) {
    struct Case {
        int y, m, d;
        bool some;
    };
    // Covers the leap rule (1900 is divisible by 100 but not by 400, 2000 by both), days and
    // months out of range, and real dates in years outside the accepted span: 1899 and 3000.
    const Case cases[] = {{2024, 2, 29, true}, {2023, 2, 29, false}, {1900, 2, 29, false},
                          {2000, 2, 29, true}, {2023, 4, 31, false}, {1899, 1, 1, false},
                          {3000, 1, 1, false}, {2023, 13, 1, false}, {2023, 1, 0, false}};
    for (const auto& c : cases) {
        auto r = index::day_range(c.y, c.m, c.d);
        EXPECT_EQ(r.has_value(), c.some) << c.y << "-" << c.m << "-" << c.d;
        if (r) {
            EXPECT_EQ(r->first, at(c.y, c.m, c.d));
            // The second value is the next midnight, 86400 seconds after the first, also for 29
            // February.
            EXPECT_EQ(r->second - r->first, 86400);
        }
    }
}

TEST_F(HomeTest, EmptyLibrary) {
    const int64_t now = at(2024, 6, 15, 12);
    Json s = summary(now);
    // Compares the dumped text, which pins the key order too. With no rows the sums must come out
    // as 0, while the earliest and latest times are null.
    EXPECT_EQ(s.dump(),
              fmt::format(R"({{"generatedAt":{},"stats":{{"total":0,"bytes":0,"earliest":null,)"
                          R"("latest":null,"images":0,"videos":0,"livePairs":0,"withGps":0,)"
                          R"("trustedDate":0,"namedPlace":0,"offline":0,"missing":0}},"years":[],)"
                          R"("yearsTruncated":false,"onThisDay":{{"month":6,"day":15,"years":[]}},)"
                          R"("places":[]}})",
                          now));
    EXPECT_EQ(places().dump(), "[]");
}

TEST_F(HomeTest, SummaryOverSeveralYears) {
    const std::string disk = offline_root();
    int64_t paris = add({.path = "/l/1.jpg", .size = 10, .captured_at_local = at(2019, 6, 15, 10),
                         .date_source = "exif_original", .place_city = "Paris"});
    int64_t lyon = add({.path = "/l/2.jpg", .size = 10, .captured_at_local = at(2019, 6, 15, 11),
                        .date_source = "exif_original", .place_override = "Lyon"});
    // The custom source outranks the stored one, so this row has a trusted date although
    // file_modified alone would not give it one.
    add({.path = "/l/3.jpg", .size = 10, .captured_at_local = at(2021, 3, 3, 9),
         .date_source = "file_modified", .date_source_custom = "user_override"});
    // Has the same time as the video after it, which sets up the tie for the March cover.
    add({.path = "/l/4.jpg", .size = 10, .captured_at_local = at(2021, 3, 20, 8),
         .date_source = "exif_original"});
    int64_t march_cover = add({.path = "/l/5.mov", .size = 10, .captured_at_local = at(2021, 3, 20, 8),
                               .date_source = "exif_original", .kind = "video"});
    int64_t y2023 = add({.path = "/l/6.jpg", .size = 10, .captured_at_local = at(2023, 6, 15),
                         .date_source = "exif_original"});
    sql(fmt::format("UPDATE assets SET gps_lat = 1, gps_lon = 2 WHERE id = {}", y2023));
    int64_t today = add({.path = "/l/7.jpg", .size = 10, .captured_at_local = at(2024, 6, 15, 9),
                         .date_source = "exif_original"});
    // Falls on 15 June, but its source is not trusted: 2022 must show up neither among the years
    // nor on this day.
    add({.path = "/l/8.jpg", .size = 10, .captured_at_local = at(2022, 6, 15),
         .date_source = "file_name"});
    // Ten days before 1970. It counts towards trustedDate, but it is not the earliest time and
    // gives no year.
    add({.path = "/l/9.jpg", .size = 10, .captured_at_local = -86400 * 10,
         .date_source = "exif_original"});
    // Lands on 3 January 3000. It is still the latest time, yet it adds no entry to the years.
    const int64_t far = at(2999, 12, 31) + 86400 * 3;
    add({.path = "/l/10.jpg", .size = 10, .captured_at_local = far, .date_source = "exif_original"});
    // Would be the newest of 15 June 2019 if missing rows counted; the year's count of 2 and its
    // covers show that it is left out.
    add({.path = "/l/11.jpg", .size = 10, .captured_at_local = at(2019, 6, 15, 12),
         .date_source = "exif_original", .status = "missing"});
    add({.path = disk + "/12.jpg", .size = 10});

    Json s = summary(at(2024, 6, 15, 12));
    // Twelve rows less the missing one give 11, at 10 bytes each. The nine trusted dates are those
    // of files 1 to 7, 9 and 10; file 8 has only a name date and file 12 no source given.
    EXPECT_EQ(s["stats"].dump(),
              fmt::format(R"({{"total":11,"bytes":110,"earliest":{},"latest":{},"images":10,)"
                          R"("videos":1,"livePairs":0,"withGps":1,"trustedDate":9,"namedPlace":2,)"
                          R"("offline":1,"missing":1}})",
                          at(2019, 6, 15, 10), far));
    ASSERT_EQ(s["years"].size(), 4u);
    EXPECT_EQ(s["years"][0]["year"], 2024);
    EXPECT_EQ(s["years"][1]["year"], 2023);
    EXPECT_EQ(s["years"][2]["year"], 2021);
    EXPECT_EQ(s["years"][3]["year"], 2019);
    EXPECT_FALSE(s["yearsTruncated"].get<bool>());
    const Json& y2021 = s["years"][2];
    EXPECT_EQ(y2021["count"], 3);
    EXPECT_EQ(y2021["months"].dump(), "[0,0,3,0,0,0,0,0,0,0,0,0]");
    ASSERT_EQ(y2021["monthCovers"].size(), 12u);
    EXPECT_EQ(y2021["monthCovers"][2]["id"], march_cover);  // the 20th, equal times: higher id
    EXPECT_TRUE(y2021["monthCovers"][0].is_null());
    // Index 5 is June: the 11:00 row beats the 10:00 one.
    EXPECT_EQ(s["years"][3]["monthCovers"][5]["id"], lyon);
    EXPECT_EQ(s["years"][3]["count"], 2);

    const Json& otd = s["onThisDay"];
    EXPECT_EQ(otd["month"], 6);
    EXPECT_EQ(otd["day"], 15);
    ASSERT_EQ(otd["years"].size(), 3u);
    EXPECT_EQ(otd["years"][0]["year"], 2024);
    EXPECT_EQ(ids_of(otd["years"][0]["covers"]), std::vector<int64_t>{today});
    EXPECT_EQ(otd["years"][1]["year"], 2023);
    EXPECT_TRUE(otd["years"][1]["place"].is_null());
    EXPECT_EQ(otd["years"][2]["year"], 2019);
    EXPECT_EQ(otd["years"][2]["count"], 2);
    EXPECT_EQ(otd["years"][2]["place"], "Lyon");  // one each: the smaller text
    EXPECT_EQ(ids_of(otd["years"][2]["covers"]), (std::vector<int64_t>{lyon, paris}));
    EXPECT_EQ(s["places"].dump(), "[]");
}

// The years 1990 to 2013 fill the list exactly, so nothing is cut yet. Adding 2014 makes 25: the
// oldest, 1990, drops out, and the list ends at 1991 with the flag set.
TEST_F(HomeTest, AtMostTwentyFourYears) {
    for (int y = 1990; y < 2014; ++y)
        add({.path = fmt::format("/l/{}.jpg", y), .captured_at_local = at(y, 1, 1),
             .date_source = "exif_original"});
    Json s = summary(at(2024, 6, 15));
    EXPECT_EQ(s["years"].size(), 24u);
    EXPECT_FALSE(s["yearsTruncated"].get<bool>());
    add({.path = "/l/2014.jpg", .captured_at_local = at(2014, 1, 1), .date_source = "exif_original"});
    s = summary(at(2024, 6, 15));
    ASSERT_EQ(s["years"].size(), 24u);
    EXPECT_TRUE(s["yearsTruncated"].get<bool>());
    EXPECT_EQ(s["years"][0]["year"], 2014);
    EXPECT_EQ(s["years"][23]["year"], 1991);
}

// On 29 February a row of 28 February 2023 must not stand in for the missing day.
TEST_F(HomeTest, LeapDayListsLeapYearsOnly) {
    add({.path = "/l/a.jpg", .captured_at_local = at(2020, 2, 29, 8), .date_source = "exif_original"});
    add({.path = "/l/b.jpg", .captured_at_local = at(2023, 2, 28, 8), .date_source = "exif_original"});
    Json s = summary(at(2024, 2, 29, 12));
    ASSERT_EQ(s["onThisDay"]["years"].size(), 1u);
    EXPECT_EQ(s["onThisDay"]["years"][0]["year"], 2020);
}

TEST_F(HomeTest, OnThisDayCoversPreferOnlineRows) {
    const std::string disk = offline_root();
    std::vector<int64_t> offline_ids;
    for (int i = 0; i < 12; ++i)
        offline_ids.push_back(add({.path = fmt::format("{}/{}.jpg", disk, i),
                                   .captured_at_local = at(2020, 5, 1, 10, i),
                                   .date_source = "exif_original"}));
    Json s = summary(at(2024, 5, 1));
    // The rows were added in order of time, minutes 0 to 11, so walking back from the end gives
    // minutes 11 down to 6, newest first.
    std::vector<int64_t> newest_six(offline_ids.rbegin(), offline_ids.rbegin() + 6);
    EXPECT_EQ(ids_of(s["onThisDay"]["years"][0]["covers"]), newest_six);

    // One online row among the twelve newest: it alone is shown.
    int64_t online = add({.path = "/l/on.jpg", .captured_at_local = at(2020, 5, 1, 9),
                          .date_source = "exif_original"});
    // Dropping the oldest offline row leaves eleven, all later than the online one at 9:00, which
    // makes it the twelfth newest.
    sql(fmt::format("DELETE FROM assets WHERE id = {}", offline_ids.front()));
    s = summary(at(2024, 5, 1));
    EXPECT_EQ(ids_of(s["onThisDay"]["years"][0]["covers"]), std::vector<int64_t>{online});
}

TEST_F(HomeTest, TopPlacesWithCovers) {
    const std::string disk = offline_root();
    // Gives a row its position after the insert. Only rows with a position add to a place's count
    // and centre.
    auto located = [&](AssetRow row, double lat, double lon) {
        int64_t id = add(row);
        sql(fmt::format("UPDATE assets SET gps_lat = {}, gps_lon = {} WHERE id = {}", lat, lon, id));
        return id;
    };
    // Berlin: three located, one of them through an empty override.
    located({.path = "/l/b1.jpg", .captured_at_local = 100, .place_city = "Berlin"}, 52, 13);
    located({.path = "/l/b2.jpg", .captured_at_local = 200, .place_city = "Berlin"}, 54, 13);
    located({.path = "/l/b3.jpg", .place_city = "Berlin", .place_override = ""}, 53, 16);
    // Lyon: all offline.
    std::vector<int64_t> lyon;
    // With no online row to prefer, the offline ones serve as covers, newest first.
    for (int i = 0; i < 3; ++i)
        lyon.push_back(located({.path = fmt::format("{}/l{}.jpg", disk, i),
                                .captured_at_local = 10 + i, .place_city = "Lyon"}, 45, 4));
    // Paris: three offline located, one online without a position or a date.
    for (int i = 0; i < 3; ++i)
        located({.path = fmt::format("{}/p{}.jpg", disk, i), .captured_at_local = 10 + i,
                 .place_city = "Paris"}, 48, 2);
    // Adds nothing to the count of 3, as it has no position, but being online it is the place's
    // only cover.
    int64_t paris_online = add({.path = "/l/p.jpg", .place_city = "Paris"});
    // The override wins over the city.
    located({.path = "/l/n.jpg", .place_city = "Lyon", .place_override = "Nice"}, 43, 7);
    // These tie with Nice at one row each, and only six places are listed, so the last by label,
    // P3, falls off.
    for (const char* p : {"P1", "P2", "P3"})
        located({.path = fmt::format("/l/{}.jpg", p), .place_city = p}, 1, 1);
    // If missing rows counted, Nice would have 2.
    located({.path = "/l/m.jpg", .status = "missing", .place_city = "Nice"}, 1, 1);
    located({.path = "/l/none.jpg"}, 1, 1);

    Json p = places();
    ASSERT_EQ(p.size(), 6u);
    std::vector<std::string> labels;
    for (const auto& e : p) {
        labels.push_back(e["label"].get<std::string>());
        EXPECT_EQ(e["key"], e["label"]);
    }
    // Larger counts come first and equal counts go by label. Lyon stays at 3 because the row
    // overridden to Nice left it.
    EXPECT_EQ(labels, (std::vector<std::string>{"Berlin", "Lyon", "Paris", "Nice", "P1", "P2"}));
    EXPECT_EQ(p[0]["count"], 3);
    // The centre is the mean of the positions: (52 + 54 + 53) / 3 = 53 and (13 + 13 + 16) / 3 =
    // 14.
    EXPECT_DOUBLE_EQ(p[0]["lat"].get<double>(), 53.0);
    EXPECT_DOUBLE_EQ(p[0]["lon"].get<double>(), 14.0);
    EXPECT_EQ(p[0]["covers"].size(), 3u);
    EXPECT_TRUE(p[0]["covers"][2]["capturedAtLocal"].is_null());  // undated last
    EXPECT_EQ(ids_of(p[1]["covers"]), (std::vector<int64_t>{lyon[2], lyon[1], lyon[0]}));
    EXPECT_EQ(p[2]["count"], 3);
    EXPECT_EQ(ids_of(p[2]["covers"]), std::vector<int64_t>{paris_online});
    EXPECT_EQ(p[3]["count"], 1);
}

TEST_F(HomeTest, CommandsAnswer) {
    // Declared before the dispatcher that is given it, so it is destroyed after it.
    BlockingPool pool{2, "blocking"};
    commands::Dispatcher dispatcher{app_, app_.jobs, pool, nullptr};
    add({.path = "/l/a.jpg", .captured_at_local = at(2020, 1, 1), .date_source = "exif_original"});
    auto s = dispatcher.invoke("home_summary", Json::object());
    ASSERT_TRUE(s.ok());
    EXPECT_EQ(s.value()["stats"]["total"], 1);
    auto p = dispatcher.invoke("home_places", Json::object());
    ASSERT_TRUE(p.ok());
    // The only row has neither a place name nor a position.
    EXPECT_EQ(p.value().dump(), "[]");
}
