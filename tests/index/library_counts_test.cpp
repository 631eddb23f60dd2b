// The library-wide reads that no longer scan the table (statistics from the
// writers' counters, day and place groups from their indexes) against the plain
// aggregates over the table, after every kind of write the application makes.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "index/assets.hpp"
#include "index/library_queries.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

class LibraryCounts : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().display();
        conn_ = std::move(*c);
    }

    void exec(const std::string& sql) { ASSERT_TRUE(conn_.execute_batch(sql)) << sql; }

    // Every changed read equals its plain form.
    void expect_reads_agree(const std::string& after) {
        SCOPED_TRACE(after);
        auto stats = query_library_stats(conn_);
        auto plain = query_library_stats_by_scan(conn_);
        ASSERT_TRUE(stats && plain);
        EXPECT_EQ(*stats, *plain);
        auto present = count_present_assets(conn_);
        ASSERT_TRUE(present);
        EXPECT_EQ(*present,
                  conn_.query_int64("SELECT COUNT(*) FROM assets WHERE status <> 'missing'")->value());
        for (int64_t limit : {1, 3, 1000}) {
            auto days = day_groups(conn_, limit);
            auto plain_days = day_groups_by_scan(conn_, limit);
            ASSERT_TRUE(days && plain_days);
            EXPECT_EQ(*days, *plain_days) << "limit " << limit;
            auto places = place_groups(conn_, limit);
            auto plain_places = place_groups_by_scan(conn_, limit);
            ASSERT_TRUE(places && plain_places);
            EXPECT_EQ(*places, *plain_places) << "limit " << limit;
        }
    }

    testkit::TempDir dir_;
    Connection conn_;
};

// A row of every mix of the columns the reads tell apart.
std::string random_row(std::mt19937& rng, int id) {
    auto pick = [&](std::initializer_list<const char*> v) {
        return std::string(v.begin()[rng() % v.size()]);
    };
    std::string captured = pick({"NULL", "-86400", "0", "86399", "86400", "1600000000",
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

// One of the writes the application makes to a row, chosen at random.
std::string random_change(std::mt19937& rng, int rows) {
    std::string id = std::to_string(1 + rng() % rows);
    switch (rng() % 12) {
        case 0: return "UPDATE assets SET favorite = 1 - (favorite = 1) WHERE id = " + id;
        case 1: return "UPDATE assets SET status = 'missing' WHERE id = " + id;
        case 2: return "UPDATE assets SET status = 'ok' WHERE id = " + id;
        case 3:
            return "UPDATE assets SET date_source_custom = 'user_override', captured_at_local = "
                   "1650000000 WHERE id = " + id;
        case 4: return "UPDATE assets SET gps_lat = NULL WHERE id = " + id;
        case 5: return "UPDATE assets SET gps_lat = 4.5, gps_lon = 6.5 WHERE id = " + id;
        case 6: return "UPDATE assets SET size = size + 77 WHERE id = " + id;
        case 7: return "UPDATE assets SET kind = 'video', video_playable = 0 WHERE id = " + id;
        case 8: return "UPDATE assets SET place_override = 'Rome' WHERE id = " + id;
        case 9: return "UPDATE assets SET place_city = 'Lyon', place_version = 1 WHERE id = " + id;
        case 10: return "DELETE FROM assets WHERE id = " + id;
        default: return "UPDATE assets SET captured_at_local = -5 WHERE id = " + id;
    }
}

}  // namespace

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
    for (auto& r : probed) {
        r.size += 1000;
        r.status = domain::AssetStatus::Ok;
        r.gps_lat.reset();
    }
    ASSERT_TRUE(upsert_batch(conn_, probed, 11));
    expect_reads_agree("the batch scanned again after the files changed");
    exec("DELETE FROM assets WHERE path LIKE '/scan/%'");
    expect_reads_agree("the batch deleted");
}

TEST(LibraryCountsMigration, CountsTheRowsAnOlderDatabaseHolds) {
    testkit::TempDir dir;
    auto c = Connection::open(dir / "library.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(register_natural_key(*c));
    // Every script before the one that brings the counters.
    std::size_t counted = 0;
    while (counted < migrations().size() &&
           migrations()[counted].sql.find("CREATE TABLE IF NOT EXISTS library_counts") ==
               std::string_view::npos)
        ++counted;
    ASSERT_LT(counted, migrations().size());
    auto older = migrations().first(counted);
    ASSERT_TRUE(run_migrations(*c, older));
    std::mt19937 rng(11);
    std::string rows;
    for (int id = 1; id <= 120; ++id) rows += random_row(rng, id);
    ASSERT_TRUE(c->execute_batch(rows));
    ASSERT_TRUE(run_migrations(*c));
    auto stats = query_library_stats(*c);
    auto plain = query_library_stats_by_scan(*c);
    ASSERT_TRUE(stats && plain);
    EXPECT_EQ(stats->total, 120);
    EXPECT_EQ(*stats, *plain);
}
