// The library-wide reads that no longer scan the table (statistics and Home's
// figures from the writers' counters, day and place groups from their indexes)
// against the plain aggregates over the table, after every kind of write the
// application makes.

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "index/assets.hpp"
#include "index/home.hpp"
#include "index/library_queries.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

// A time whose local date is 13 September in every zone from UTC-11 to UTC+11;
// the rows below have trusted dates on that day in several years.
constexpr int64_t kNow = 1631534400;

// What Home counts: its figures, each year's months and each year's count on
// this day.
using HomeFigures =
    std::tuple<std::array<int64_t, 9>, std::optional<int64_t>, std::optional<int64_t>,
               std::vector<std::pair<int32_t, std::array<int64_t, 12>>>, bool,
               std::vector<std::pair<int32_t, int64_t>>>;

// Brings a summary into the shape that figures_by_scan fills. The nine numbers must stand in the
// same order as the columns of its SELECT, since the comparison goes by position alone. The
// offline figure is left out, having no counterpart in the scan.
HomeFigures figures_of(const HomeSummary& h) {
    const HomeStats& s = h.stats;
    HomeFigures f{{s.total, s.bytes, s.images, s.videos, s.live_pairs, s.with_gps, s.trusted_date,
                   s.named_place, s.missing},
                  s.earliest,
                  s.latest,
                  {},
                  h.years_truncated,
                  {}};
    for (const auto& y : h.years) {
        int64_t sum = 0;
        for (int64_t n : y.months) sum += n;
        // The year's count and its months are separate fields of the answer, so their agreement is
        // checked here, before only the months are kept.
        EXPECT_EQ(y.count, sum) << y.year;
        std::get<3>(f).emplace_back(y.year, y.months);
    }
    if (h.on_this_day)
        for (const auto& y : h.on_this_day->years) std::get<5>(f).emplace_back(y.year, y.count);
    return f;
}

// The same figures by plain passes over the table, the calendar from SQLite's.
HomeFigures figures_by_scan(Connection& c, uint32_t month, uint32_t day) {
    // The custom source is looked at first, and times before 1970 are dropped. The trusted-date
    // figure further down has no such limit on the time: a trusted source with no time, or a
    // negative one, still counts there.
    constexpr const char* kTrustedRows =
        "FROM assets WHERE status <> 'missing' AND captured_at_local >= 0 AND "
        "COALESCE(date_source_custom, date_source) IN ('exif_original', 'user_override')";
    HomeFigures f;
    // SUM over no rows is NULL in SQLite, hence the COALESCE around each one; COUNT gives 0 by
    // itself. Missing rows are counted by a subquery, as the outer WHERE excludes them.
    auto st = c.prepare(
        "SELECT COUNT(*), COALESCE(SUM(size), 0), COALESCE(SUM(kind = 'image'), 0), "
        "COALESCE(SUM(kind = 'video'), 0), COALESCE(SUM(kind = 'live_pair'), 0), "
        "COALESCE(SUM(gps_lat IS NOT NULL AND gps_lon IS NOT NULL), 0), "
        "COALESCE(SUM(COALESCE(date_source_custom, date_source) IN "
        "('exif_original', 'user_override')), 0), "
        "COALESCE(SUM(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') <> ''), "
        "0), (SELECT COUNT(*) FROM assets WHERE status = 'missing') "
        "FROM assets WHERE status <> 'missing'");
    EXPECT_TRUE(st && *st->step());
    for (int i = 0; i < 9; ++i) std::get<0>(f)[i] = st->int64(i);
    // MIN and MAX over no rows give NULL, which arrives as an empty optional, just as the summary
    // reports a library without trusted times.
    std::get<1>(f) = *c.query_int64(std::string("SELECT MIN(captured_at_local) ") + kTrustedRows);
    std::get<2>(f) = *c.query_int64(std::string("SELECT MAX(captured_at_local) ") + kTrustedRows);
    std::map<int32_t, std::array<int64_t, 12>> tree;
    auto months = c.prepare(
        "SELECT CAST(strftime('%Y', captured_at_local, 'unixepoch') AS INTEGER), "
        "CAST(strftime('%m', captured_at_local, 'unixepoch') AS INTEGER), COUNT(*) " +
        std::string(kTrustedRows) + " GROUP BY 1, 2");
    EXPECT_TRUE(months);
    // Months run from 1 to 12 in SQL and from 0 in the array. A year seen for the first time
    // starts with twelve zeros, so months without rows need no entry.
    while (*months->step())
        tree[static_cast<int32_t>(months->int64(0))][months->int64(1) - 1] = months->int64(2);
    // The map is sorted by rising year; walking it backwards keeps the newest years up to the
    // limit. Counts for this day are taken only for the years kept.
    for (auto it = tree.rbegin(); it != tree.rend() && std::get<3>(f).size() < kHomeMaxYears;
         ++it) {
        std::get<3>(f).emplace_back(it->first, it->second);
        // Comparing the date as text lets 29 February work in every year: in 2023 the text
        // "2023-02-29" simply equals no row's date.
        auto n = c.query_int64("SELECT COUNT(*) " + std::string(kTrustedRows) +
                                   " AND strftime('%Y-%m-%d', captured_at_local, 'unixepoch') = "
                                   "printf('%04d-%02d-%02d', ?1, ?2, ?3)",
                               static_cast<int64_t>(it->first), static_cast<int64_t>(month),
                               static_cast<int64_t>(day));
        // A year without rows on the day is left out rather than listed with 0.
        if (n->value_or(0) > 0) std::get<5>(f).emplace_back(it->first, **n);
    }
    // Looks at all the years found, not at the shortened list, which can never exceed the limit.
    std::get<4>(f) = tree.size() > kHomeMaxYears;
    return f;
}

// Home's counted figures equal a plain count of the rows.
void expect_home_agrees(Connection& c) {
    // The empty prefix list means that no root is offline.
    auto home = build_home_summary(c, {}, kNow);
    ASSERT_TRUE(home) << home.error().display();
    ASSERT_TRUE(home->on_this_day);
    // Takes the month and day from the summary itself, so the plain count looks at the same day
    // whatever zone the test runs in.
    EXPECT_EQ(figures_of(*home),
              figures_by_scan(c, home->on_this_day->month, home->on_this_day->day));
}

// One library file per test, opened with the full schema, so that the counters are kept up by the
// same machinery as in use.
class LibraryCounts : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().display();
        conn_ = std::move(*c);
    }

    // A failed ASSERT leaves only this helper; the calling test runs on, and the SQL in the
    // message tells which write it was.
    void exec(const std::string& sql) { ASSERT_TRUE(conn_.execute_batch(sql)) << sql; }

    // Every changed read equals its plain form. The plain day groups divide the
    // time as SQL does, which gives a time stored as a real number a day of its
    // own, so `groups` is off for libraries with such times.
    void expect_reads_agree(const std::string& after, bool groups = true) {
        SCOPED_TRACE(after);
        auto stats = query_library_stats(conn_);
        auto plain = query_library_stats_by_scan(conn_);
        ASSERT_TRUE(stats && plain);
        EXPECT_EQ(*stats, *plain);
        auto present = count_present_assets(conn_);
        ASSERT_TRUE(present);
        // Checked against a count written out here, so this read does not depend on another
        // function of the library being right.
        EXPECT_EQ(*present,
                  conn_.query_int64("SELECT COUNT(*) FROM assets WHERE status <> 'missing'")->value());
        // Limits 1 and 3 test where the list is cut and how ties are ordered; 1000 exceeds the
        // number of rows in these tests, so there every group is compared.
        for (int64_t limit : {1, 3, 1000}) {
            if (!groups) break;
            auto days = day_groups(conn_, limit);
            auto plain_days = day_groups_by_scan(conn_, limit);
            ASSERT_TRUE(days && plain_days);
            EXPECT_EQ(*days, *plain_days) << "limit " << limit;
            auto places = place_groups(conn_, limit);
            auto plain_places = place_groups_by_scan(conn_, limit);
            ASSERT_TRUE(places && plain_places);
            EXPECT_EQ(*places, *plain_places) << "limit " << limit;
        }
        // Runs whether or not the groups are compared, since Home's figures must hold for
        // real-number times too.
        expect_home_agrees(conn_);
    }

    testkit::TempDir dir_;
    // Declared after the folder, and therefore destroyed before it.
    Connection conn_;
};

// A row of every mix of the columns the reads tell apart; with `odd_times`, times
// stored as real numbers and fractions below zero too.
std::string random_row(std::mt19937& rng, int id, bool odd_times = false) {
    // A value listed twice is drawn twice as often: 'ok' makes up about half the statuses, and the
    // custom source is NULL in about two rows of three.
    auto pick = [&](std::initializer_list<const char*> v) {
        return std::string(v.begin()[rng() % v.size()]);
    };
    // The values sit on the edges: 86399 and 86400 lie on either side of a midnight, and -0.5 is
    // negative although dropping its fraction gives 0. 1568376000 and 1600000000 are both 13
    // September, in 2019 and 2020, so this day has rows in more than one year.
    std::string captured =
        odd_times ? pick({"NULL", "-86400", "-0.5", "0", "86399", "86399.5", "86400",
                          "1568376000", "1600000000", "1600000000.5", "1600003600", "1600090000",
                          "1700000000"})
                  : pick({"NULL", "-86400", "0", "86399", "86400", "1568376000", "1600000000",
                          "1600003600", "1600090000", "1700000000"});
    return "INSERT INTO assets (id, path, filename, size, mtime, captured_at_local, date_source, "
           "date_source_custom, kind, status, favorite, video_playable, gps_lat, gps_lon, "
           "place_city, place_override, created_at, updated_at) VALUES (" +
           std::to_string(id) + ", '/lib/" + std::to_string(id) + ".jpg', '" +
           std::to_string(id) + ".jpg', " + std::to_string(rng() % 5000) + ", 1, " + captured +
           ", " + pick({"'exif_original'", "'exif_digitized'", "'file_name'", "'file_modified'"}) +
           ", " + pick({"NULL", "NULL", "'user_override'"}) + ", " +
           pick({"'image'", "'video'", "'live_pair'"}) + ", " +
           pick({"'ok'", "'ok'", "'error'", "'missing'"}) + ", " + pick({"0", "1", "2"}) + ", " +
           pick({"0", "1"}) + ", " + pick({"NULL", "1.5", "-3.25"}) + ", " +
           pick({"NULL", "2.5", "100.0"}) + ", " + pick({"NULL", "''", "'Lyon'", "'Paris'"}) +
           ", " + pick({"NULL", "''", "'Home'"}) + ", 0, 0);";
}

// One of the writes the application makes to a row, chosen at random; with
// `odd_times`, also dates and sources set back, real-number times and the other
// classes' changes back.
std::string random_change(std::mt19937& rng, int rows, bool odd_times = false) {
    // Ids run from 1 to `rows`. One that was deleted earlier matches nothing, and the statement
    // then changes no row.
    std::string id = std::to_string(1 + rng() % rows);
    // The plain form draws 0 to 11 and the wider one 0 to 19. Number 11 has no case of its own and
    // falls to the default, so a new case must raise these bounds to be reached.
    switch (rng() % (odd_times ? 20 : 12)) {
        // Any value other than 1 turns into 1: a favorite of 2 becomes 1, not -1, and 1 becomes 0.
        case 0: return "UPDATE assets SET favorite = 1 - (favorite = 1) WHERE id = " + id;
        case 1: return "UPDATE assets SET status = 'missing' WHERE id = " + id;
        case 2: return "UPDATE assets SET status = 'ok' WHERE id = " + id;
        case 3:
            // Sets the source and the time in one statement, so a row can become trusted and
            // change its day at once.
            return "UPDATE assets SET date_source_custom = 'user_override', captured_at_local = "
                   "1650000000 WHERE id = " + id;
        // Leaves the longitude as it is; half a position must not count as one.
        case 4: return "UPDATE assets SET gps_lat = NULL WHERE id = " + id;
        case 5: return "UPDATE assets SET gps_lat = 4.5, gps_lon = 6.5 WHERE id = " + id;
        case 6: return "UPDATE assets SET size = size + 77 WHERE id = " + id;
        case 7: return "UPDATE assets SET kind = 'video', video_playable = 0 WHERE id = " + id;
        case 8: return "UPDATE assets SET place_override = 'Rome' WHERE id = " + id;
        case 9: return "UPDATE assets SET place_city = 'Lyon', place_version = 1 WHERE id = " + id;
        case 10: return "DELETE FROM assets WHERE id = " + id;
        case 12: return "UPDATE assets SET date_source_custom = NULL WHERE id = " + id;
        case 13:
            return "UPDATE assets SET date_source = 'exif_original', captured_at_local = "
                   "1568376000.25 WHERE id = " + id;
        case 14: return "UPDATE assets SET date_source = 'file_modified' WHERE id = " + id;
        // Moves the row on by a day and half a second, which turns a whole-number time into a real
        // one. A NULL time stays NULL.
        case 15:
            return "UPDATE assets SET captured_at_local = captured_at_local + 86400.5 "
                   "WHERE id = " + id;
        // An empty override falls through to the city, which is NULL here, so the row loses its
        // place name.
        case 16: return "UPDATE assets SET place_override = '', place_city = NULL WHERE id = " + id;
        case 17: return "UPDATE assets SET kind = 'live_pair', video_playable = 1 WHERE id = " + id;
        case 18: return "UPDATE assets SET kind = 'image', status = 'error' WHERE id = " + id;
        case 19: return "UPDATE assets SET captured_at_local = NULL WHERE id = " + id;
        // Moves the time below zero while the source stays: a trusted row leaves the years and the
        // earliest time but keeps its trusted date.
        default: return "UPDATE assets SET captured_at_local = -5 WHERE id = " + id;
    }
}

}  // namespace

// The seeds are fixed, and the reads are compared at intervals rather than once at the end, so the
// trace narrows a disagreement down to the last 40 changes.
TEST_F(LibraryCounts, FollowEveryWrite) {
    expect_reads_agree("an empty library");
    std::mt19937 rng(7);
    constexpr int kRows = 300;
    std::string rows;
    for (int id = 1; id <= kRows; ++id) rows += random_row(rng, id);
    exec(rows);
    expect_reads_agree("rows inserted");
    for (int step = 0; step < 400; ++step) {
        exec(random_change(rng, kRows));
        // True at steps 39, 79 and so on up to 399, so the last change is covered as well.
        if (step % 40 == 39) expect_reads_agree("change " + std::to_string(step));
    }

    // The scan's writer: new rows, then the same paths changed on disk.
    std::vector<domain::ProbeResult> probed;
    for (int i = 0; i < 20; ++i) {
        domain::ProbeResult r;
        r.path = "/scan/" + std::to_string(i) + ".jpg";
        r.filename = std::to_string(i) + ".jpg";
        r.size = 100 + i;
        r.mtime = 5;
        r.kind = i % 3 ? domain::AssetKind::Image : domain::AssetKind::Video;
        // Only odd rows get a time and only multiples of four the EXIF source, so no row has both:
        // here trusted sources come without a time.
        if (i % 2) r.captured_at_local = 1600000000 + i * 3600;
        if (i % 4 == 0) r.date_source = domain::DateSource::ExifOriginal;
        if (i % 5 == 0) {
            r.gps_lat = 1.0;
            r.gps_lon = 2.0;
        }
        if (i % 7 == 0) r.status = domain::AssetStatus::Error;
        probed.push_back(r);
    }
    ASSERT_TRUE(upsert_batch(conn_, probed, 10));
    expect_reads_agree("a scan batch");
    // The paths stay the same, so the second batch meets rows that exist. Sizes grow, errors turn
    // to ok, and the positions lose only their latitude.
    for (auto& r : probed) {
        r.size += 1000;
        r.status = domain::AssetStatus::Ok;
        r.gps_lat.reset();
    }
    ASSERT_TRUE(upsert_batch(conn_, probed, 11));
    expect_reads_agree("the batch scanned again after the files changed");
    // One statement removes many rows, and the counters must give up the share of each.
    exec("DELETE FROM assets WHERE path LIKE '/scan/%'");
    expect_reads_agree("the batch deleted");
}

// The group reads are left out here. Trusted rows also lose their dates and sources again, which
// the plain mix of changes does not do, so the day counts must go down as well as up.
TEST_F(LibraryCounts, HomeFollowsDatesStoredAsRealNumbersAndSetBack) {
    std::mt19937 rng(5);
    constexpr int kRows = 300;
    std::string rows;
    for (int id = 1; id <= kRows; ++id) rows += random_row(rng, id, true);
    exec(rows);
    expect_reads_agree("rows inserted", false);
    for (int step = 0; step < 600; ++step) {
        exec(random_change(rng, kRows, true));
        if (step % 30 == 29) expect_reads_agree("change " + std::to_string(step), false);
    }
}

// The counters must start from the rows already there, not from zero. Each round stops just before
// one script, fills the table and then brings the database up to date.
TEST(LibraryCountsMigration, CountsTheRowsAnOlderDatabaseHolds) {
    // Databases from before the counters, and from before Home's day counts.
    for (std::string_view script :
         {"CREATE TABLE IF NOT EXISTS library_counts", "CREATE TABLE IF NOT EXISTS trusted_days"}) {
        SCOPED_TRACE(script);
        testkit::TempDir dir;
        // Opened bare rather than through open_library_db, so that the test decides which scripts
        // run and when.
        auto c = Connection::open(dir / "library.sqlite");
        ASSERT_TRUE(c);
        ASSERT_TRUE(register_natural_key(*c));
        // Every script before the one that brings them.
        std::size_t counted = 0;
        while (counted < migrations().size() &&
               migrations()[counted].sql.find(script) == std::string_view::npos)
            ++counted;
        // If no script held the text, all of them would run before the rows went in, and the test
        // would prove nothing about older databases.
        ASSERT_LT(counted, migrations().size());
        auto older = migrations().first(counted);
        ASSERT_TRUE(run_migrations(*c, older));
        std::mt19937 rng(11);
        std::string rows;
        for (int id = 1; id <= 120; ++id) rows += random_row(rng, id);
        // The rows go in while the tables that the script creates do not exist yet, so only the
        // migration itself can count them.
        ASSERT_TRUE(c->execute_batch(rows));
        ASSERT_TRUE(run_migrations(*c));
        auto stats = query_library_stats(*c);
        auto plain = query_library_stats_by_scan(*c);
        ASSERT_TRUE(stats && plain);
        // All 120 rows, those marked missing included, unlike Home's total, which leaves them out.
        // The fixed number also shows that the two reads do not agree merely by both being empty.
        EXPECT_EQ(stats->total, 120);
        EXPECT_EQ(*stats, *plain);
        expect_home_agrees(*c);
    }
}
