/*
 * Checks how asset rows in a library database become summaries. Tests insert assets with plain SQL
 * into a database opened fresh in a temporary directory, load them by id through
 * load_summary_rows, and compare the fields that come back; one test skips the tables and feeds a
 * handmade statement to collect_summary_rows. From there the rows go on into a map keyed by id or
 * into the JSON the commands send. Missing ids, unknown enum values and unreadable rows are
 * expected to cost a fallback or a single row, not the whole load.
 */
#include "index/summary.hpp"

#include <gtest/gtest.h>

#include <numeric>

#include "commands/asset_json.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;
using namespace tavrin::domain;

namespace {

class SummaryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
    }
    // A failed ASSERT here leaves only this helper, not the test that called it, so the SQL is
    // printed to explain the failures that follow.
    void exec(const std::string& sql) { ASSERT_TRUE(conn_.execute_batch(sql)) << sql; }
    // Uses EXPECT because the ASSERT macros need a function returning void. When the id gave no
    // row, a default summary is returned so that front() is not called on an empty list.
    AssetSummary only(int64_t id) {
        std::vector<int64_t> ids{id};
        auto rows = load_summary_rows(conn_, ids, {});
        EXPECT_TRUE(rows);
        EXPECT_EQ(rows->size(), 1u);
        return rows->empty() ? AssetSummary{} : rows->front();
    }

    // Declared before the connection, so it is destroyed after it: the database is closed before
    // its directory goes away.
    testkit::TempDir dir_;
    Connection conn_;
};

}  // namespace

TEST_F(SummaryTest, LoadsInChunksAndSkipsMissingIds) {
    // The recursive query counts from 1 to 1200 and makes one asset for each number, so id 700 has
    // the path /lib/700.jpg.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 1200) "
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at) "
        "SELECT i, '/lib/' || i || '.jpg', i || '.jpg', i, 0, 0, 0 FROM n");
    std::vector<int64_t> ids(1201);
    std::iota(ids.begin(), ids.end(), 1);  // 1201 does not exist
    auto rows = load_summary_rows(conn_, ids, {});
    ASSERT_TRUE(rows);
    EXPECT_EQ(rows->size(), 1200u);

    SummaryRowMap map;
    // The insert reports whether a row with that id was already there. All ids are new here, so
    // each call gives false. The rows are moved out, and only the map may be read for them
    // afterwards.
    for (auto& r : *rows) EXPECT_FALSE(summary_row_map_insert(map, std::move(r)));
    EXPECT_EQ(map.size(), 1200u);
    // Putting a copy of row 700 back meets the id already in the map, so the insert now reports
    // true.
    auto again = clone_summary_row(map.at(700));
    EXPECT_TRUE(summary_row_map_insert(map, again));
    // Removing hands back the row it took out, which is why its path can still be read; a second
    // removal of the same id finds nothing.
    EXPECT_EQ(summary_row_map_remove(map, 700)->path, "/lib/700.jpg");
    EXPECT_FALSE(summary_row_map_remove(map, 700));

    // Asking for no ids is a success with no rows, not an error.
    auto none = load_summary_rows(conn_, std::span<const int64_t>{}, {});
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
}

TEST_F(SummaryTest, DerivedColumns) {
    exec(
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
        "place_override, place_city, camera_model, camera_make, date_source_custom, tz_source, "
        "cull_state, gps_lat, gps_lon, live_motion_path) VALUES "
        "(1, '/a/1.jpg', '1.jpg', 1, 2, 0, 0, '', 'Paris', '', 'Canon', 'user_override', "
        "'metadata', 7, 1.0, NULL, '/a/1.mov'), "
        "(2, '/a/2.jpg', '2.jpg', 1, 2, 0, 0, NULL, '', NULL, NULL, 'someday', NULL, 3, 1.0, 2.0, "
        "NULL)");
    // The edit revision is the sidecar's updated_at, even with has_edit at 0. Asset 2 gets no
    // sidecar and so reads as revision 0.
    exec(
        "INSERT INTO sidecars (asset_id, edit_json, updated_at, has_edit) VALUES (1, '{}', "
        "1700000000, 0)");
    exec(
        "INSERT INTO faces (asset_id, bbox_json, embedding, model, model_version, created_at) "
        "VALUES (2, '[]', x'00', 'm', 1, 1)");

    auto a = only(1);
    EXPECT_EQ(a.place, "Paris");
    EXPECT_EQ(a.camera, "Canon");
    EXPECT_EQ(a.edit_revision, 1700000000);
    EXPECT_FALSE(a.has_edit);
    EXPECT_EQ(a.date_source, DateSource::UserOverride);
    EXPECT_TRUE(a.date_custom);
    EXPECT_EQ(a.tz_source, TzSource::Metadata);
    // The stored 7 is no known state and falls back to Unreviewed, while the 3 of asset 2 reads as
    // Reject.
    EXPECT_EQ(a.cull_state, CullState::Unreviewed);
    // Asset 1 has a latitude of 1.0 but a NULL longitude; a position counts only when both are
    // there.
    EXPECT_FALSE(a.has_gps);
    EXPECT_TRUE(a.has_live_motion);
    EXPECT_FALSE(a.has_faces);

    auto b = only(2);
    EXPECT_EQ(b.place, std::nullopt);
    EXPECT_EQ(b.camera, std::nullopt);
    EXPECT_EQ(b.edit_revision, 0);
    // The stored 'someday' names no known source, so the source falls back to FileModified. The
    // date still counts as custom, because that column holds a value.
    EXPECT_EQ(b.date_source, DateSource::FileModified);
    EXPECT_TRUE(b.date_custom);
    EXPECT_EQ(b.tz_source, std::nullopt);
    EXPECT_EQ(b.cull_state, CullState::Reject);
    EXPECT_TRUE(b.has_gps);
    EXPECT_TRUE(b.has_faces);
}

TEST_F(SummaryTest, ForgivingEnumsAndUnreadableRows) {
    // Values the schema refuses still come from other readers' select lists; the
    // first row has an unknown kind, status and zone, the second a text id.
    const std::string row =
        "SELECT {id}, '/p', 'f', NULL, 'bogus', 0, 0, NULL, NULL, NULL, NULL, 5, 'weird', "
        "'weird', 7, 0, 0, 0, NULL, 0, '', NULL, 0, 9, 0, NULL, NULL, NULL, NULL, 0";
    // Builds the same row with another id by replacing the four characters of the placeholder. The
    // values have no column names, so their order must match the order in which
    // collect_summary_rows reads them.
    auto with_id = [&](const std::string& id) {
        std::string s = row;
        s.replace(s.find("{id}"), 4, id);
        return s;
    };
    // The unreadable row stands in the middle: getting id 3 after it shows that collecting skips
    // the row and goes on, rather than stopping there.
    auto st =
        conn_.prepare(with_id("1") + " UNION ALL " + with_id("'x'") + " UNION ALL " + with_id("3"));
    ASSERT_TRUE(st);
    auto rows = collect_summary_rows(*st);
    ASSERT_EQ(rows.size(), 2u);
    // The fallback differs by field: an unknown kind becomes Image, an unknown status becomes
    // Error, and an unknown zone source becomes no value at all.
    EXPECT_EQ(rows[0].kind, AssetKind::Image);
    EXPECT_EQ(rows[0].status, AssetStatus::Error);
    EXPECT_EQ(rows[0].date_source, DateSource::FileModified);
    EXPECT_EQ(rows[0].tz_source, std::nullopt);
    EXPECT_EQ(rows[0].cull_state, CullState::Unreviewed);
    EXPECT_EQ(rows[1].id, 3);
}

TEST_F(SummaryTest, OfflinePrefixAndJsonShape) {
    exec(
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, sort_key) "
        "VALUES (1, '/Volumes/Card/DCIM/1.jpg', '1.jpg', 1, 2, 0, 0, 5), "
        "(2, '/Volumes/Card2/1.jpg', '1.jpg', 1, 2, 0, 0, 5)");
    std::vector<int64_t> ids{1, 2};
    // The closing slash matters. Both paths begin with "/Volumes/Card", but the second goes on
    // with "2", so only asset 1 lies under the offline volume.
    std::vector<std::string> offline{"/Volumes/Card/"};
    auto rows = load_summary_rows(conn_, ids, offline);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    for (const auto& r : *rows) EXPECT_EQ(r.offline, r.id == 1) << r.path;

    // Both assets hold the same values in the fields checked below, so it does not matter which of
    // them comes first.
    Json j = commands::asset_summary_json(rows->front());
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    // Compares names and order together, so a field that is added, renamed or moved in the JSON
    // fails here until this list follows.
    EXPECT_EQ(keys, (std::vector<std::string>{"id",
                                              "path",
                                              "filename",
                                              "capturedAtLocal",
                                              "capturedAtUtc",
                                              "dateSource",
                                              "dateCustom",
                                              "hasGps",
                                              "place",
                                              "camera",
                                              "width",
                                              "height",
                                              "size",
                                              "kind",
                                              "status",
                                              "mtime",
                                              "hasLiveMotion",
                                              "offline",
                                              "editRevision",
                                              "hasEdit",
                                              "durationMs",
                                              "videoPlayable",
                                              "tzSource",
                                              "favorite",
                                              "cullState",
                                              "hasFaces",
                                              "errorNote",
                                              "errorCode",
                                              "errorDetail",
                                              // added after the row's own keys
                                              "fileVersion"}));
    EXPECT_EQ(j["dateSource"], "file_modified");
    EXPECT_EQ(j["cullState"], "unreviewed");
    // A missing value is written as null under its key; the key itself stays, as the list above
    // requires.
    EXPECT_TRUE(j["tzSource"].is_null());

    EXPECT_EQ(commands::asset_summary_rows_json(*rows).size(), 2u);
}
