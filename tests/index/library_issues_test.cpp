#include "index/library_issues.hpp"

#include <gtest/gtest.h>

#include "index/browse_page.hpp"
#include "index/facets.hpp"
#include "index/folder_tree.hpp"
#include "index/library_queries.hpp"
#include "index/migrations.hpp"
#include "index/roots.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;

namespace {

class IssueCounts : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = index::open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
    }
    void exec(const std::string& sql) {
        auto done = conn_.execute_batch(sql);
        ASSERT_TRUE(done) << done.error().debug() << "\n" << sql;
    }

    testkit::TempDir dir_;
    index::Connection conn_;
};

}  // namespace

TEST_F(IssueCounts, CountsEachKindOfDoubtOverEveryRowAndAsListed) {
    // id: what it is                                   → columns it counts in
    exec(R"sql(
INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, kind, status,
                    captured_at_local, date_source, date_source_custom, tz_source,
                    place_city, place_override, gps_lat, gps_lon) VALUES
 (1, '/a/1', '1', 0, 0, 0, 0, 'image', 'ok', -5, 'exif_original', NULL, NULL, 'P', NULL, NULL, NULL),
 (2, '/a/2', '2', 0, 0, 0, 0, 'image', 'ok', 10, 'file_name', NULL, NULL, 'P', NULL, NULL, NULL),
 (3, '/a/3', '3', 0, 0, 0, 0, 'video', 'ok', 10, 'exif_original', NULL, 'system', 'P', NULL, NULL, NULL),
 (4, '/a/4', '4', 0, 0, 0, 0, 'image', 'ok', 10, 'file_name', 'user_override', NULL, 'P', NULL, NULL, NULL),
 (5, '/a/5', '5', 0, 0, 0, 0, 'image', 'ok', 10, 'exif_original', NULL, NULL, 'Paris', '', NULL, NULL),
 (6, '/a/6', '6', 0, 0, 0, 0, 'image', 'ok', 10, 'exif_original', NULL, NULL, '', '', 1.0, 2.0),
 (7, '/a/7', '7', 0, 0, 0, 0, 'image', 'error', 10, 'exif_original', NULL, NULL, 'P', NULL, NULL, NULL),
 (8, '/a/8', '8', 0, 0, 0, 0, 'image', 'missing', NULL, 'file_modified', NULL, NULL, NULL, NULL, NULL, NULL),
 (9, '/a/9', '9', 0, 0, 0, 0, 'image', 'ok', -7, 'file_modified', NULL, NULL, 'P', NULL, NULL, NULL),
 (10, '/a/10', '10', 0, 0, 0, 0, 'image', 'missing', 10, 'file_name', NULL, NULL, '', NULL, 1.0, 2.0)
)sql");
    struct Way {
        const char* name;
        Result<index::LibraryIssueCounts> (*count)(index::Connection&);
        index::LibraryIssueCounts want;
    };
    const Way ways[] = {
        // Over every row, missing ones included; a doubtful date before 1970
        // is doubtful too.
        {"every row", index::count_library_issues,
         {.total = 10,
          .date_missing_or_untrusted = 5,  // 1 (negative), 2 (file name), 8 (none), 9, 10
          .date_low_confidence = 4,        // 2, 3, 9 (before 1970), 10
          .place_missing = 3,              // 6, 8, 10
          .gps_without_place = 2,          // 6, 10
          .errors = 1,
          .missing = 2}},
        // As the sidebar's lists show them: a missing file (in the Trash, or
        // gone) counts only as missing, and the list of doubtful dates holds
        // none before 1970 (9).
        {"as listed", index::count_listed_library_issues,
         {.total = 10,
          .date_missing_or_untrusted = 3,  // 1, 2, 9
          .date_low_confidence = 2,        // 2, 3
          .place_missing = 1,              // 6
          .gps_without_place = 1,          // 6
          .errors = 1,
          .missing = 2}},
    };
    for (const Way& way : ways) {
        auto c = way.count(conn_);
        ASSERT_TRUE(c) << way.name << ": " << c.error().debug();
        const auto& w = way.want;
        EXPECT_EQ(c->total, w.total) << way.name;
        EXPECT_EQ(c->date_missing_or_untrusted, w.date_missing_or_untrusted) << way.name;
        EXPECT_EQ(c->date_low_confidence, w.date_low_confidence) << way.name;
        EXPECT_EQ(c->place_missing, w.place_missing) << way.name;
        EXPECT_EQ(c->gps_without_place, w.gps_without_place) << way.name;
        EXPECT_EQ(c->errors, w.errors) << way.name;
        EXPECT_EQ(c->missing, w.missing) << way.name;
    }
}

// A missing row under a root that is offline is listed (its disk cannot tell a
// file gone from a disk away): every count that opens a list counts it too,
// and only the missing rows elsewhere stay out. A photo moved to the Trash is
// neither listed nor counted, whether its root is offline (6) or not (7), and
// is not missing either; one brought back from the Trash before (3) is listed.
TEST_F(IssueCounts, CountsFollowTheListsOfAnOfflineRoot) {
    exec(R"sql(
INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, kind, status,
                    captured_at_local, date_source, place_city, gps_lat, gps_lon, camera_model) VALUES
 (1, '/lib/1.jpg', '1.jpg', 10, 0, 0, 0, 'image', 'ok', 1609502400, 'exif_original', '北京', 39.9, 116.4, 'X100'),
 (2, '/lib/2.jpg', '2.jpg', 10, 0, 0, 0, 'image', 'missing', 1609502400, 'exif_original', '北京', 39.9, 116.4, 'X100'),
 (3, '/disk/3.jpg', '3.jpg', 10, 0, 0, 0, 'image', 'missing', 1612180800, 'exif_original', '巴黎', 48.8, 2.3, 'X100'),
 (4, '/disk/4.jpg', '4.jpg', 10, 0, 0, 0, 'image', 'missing', NULL, 'file_modified', '', 1.0, 2.0, 'Z9'),
 (5, '/disk2/5.jpg', '5.jpg', 10, 0, 0, 0, 'image', 'missing', NULL, 'file_modified', '', NULL, NULL, 'Z9'),
 (6, '/disk/Sub/6.jpg', '6.jpg', 10, 0, 0, 0, 'image', 'missing', 1612180800, 'exif_original', '巴黎', 48.8, 2.3, 'X100'),
 (7, '/lib/7.jpg', '7.jpg', 10, 0, 0, 0, 'image', 'missing', 1609502400, 'exif_original', '北京', 39.9, 116.4, 'X100');
INSERT INTO roots (path, added_at) VALUES ('/disk', 0);
INSERT INTO trash_batches (id, created_at) VALUES (1, 0), (2, 0);
INSERT INTO trash_journal (batch_id, asset_id, role, original_path, trashed_path, trashed_at, restored_at, ok) VALUES
 (1, 3, 'still', '/disk/3.jpg', '/t/3.jpg', 0, 5, 1),
 (2, 6, 'still', '/disk/Sub/6.jpg', '/t/6.jpg', 0, NULL, 1),
 (2, 7, 'still', '/lib/7.jpg', '/t/7.jpg', 0, NULL, 1)
)sql");
    const std::vector<std::string> offline{"/disk/"};

    auto c = index::count_listed_library_issues(conn_);
    ASSERT_TRUE(c) << c.error().debug();
    ASSERT_TRUE(index::count_offline_missing_issues(conn_, offline, *c));
    EXPECT_EQ(c->total, 7);
    // 2 (its root is there), 5 (/disk2 is no offline root), 6 and 7 (in the
    // Trash): the sidebar's all items count the 3 others.
    EXPECT_EQ(c->missing, 4);
    EXPECT_EQ(c->date_missing_or_untrusted, 1);  // 4
    EXPECT_EQ(c->place_missing, 1);              // 4
    EXPECT_EQ(c->gps_without_place, 1);          // 4
    auto none = index::count_listed_library_issues(conn_);
    ASSERT_TRUE(none && index::count_offline_missing_issues(conn_, {}, *none));
    EXPECT_EQ(none->missing, 6);

    auto months = index::time_tree_counts(conn_, offline);
    ASSERT_TRUE(months) << months.error().debug();
    ASSERT_EQ(months->size(), 2u);  // February 2021 (3), then January 2021 (1)
    EXPECT_EQ((*months)[0].month, 2u);
    EXPECT_EQ((*months)[0].count, 1);
    EXPECT_EQ((*months)[1].month, 1u);
    EXPECT_EQ((*months)[1].count, 1);

    auto places = index::place_groups(conn_, 10, offline);
    ASSERT_TRUE(places) << places.error().debug();
    std::vector<std::pair<std::string, int64_t>> by_place;
    for (const auto& g : *places) by_place.emplace_back(g.place, g.count);
    EXPECT_EQ(by_place, (std::vector<std::pair<std::string, int64_t>>{{"", 1}, {"北京", 1}, {"巴黎", 1}}));

    auto cameras = index::camera_facets(conn_, offline);
    ASSERT_TRUE(cameras) << cameras.error().debug();
    ASSERT_EQ(cameras->size(), 2u);
    EXPECT_EQ((*cameras)[0].key, "X100");
    EXPECT_EQ((*cameras)[0].count, 2);  // 1 and 3
    EXPECT_EQ((*cameras)[1].count, 1);  // 4

    // The lists themselves: all items, the offline folder, its subfolders, its
    // count in the roots; and the library's statistics.
    index::BrowseRequest all;
    auto listed = index::count_browse_total(conn_, all, offline);
    ASSERT_TRUE(listed) << listed.error().debug();
    EXPECT_EQ(*listed, 3);  // 1, 3, 4
    index::BrowseRequest folder;
    folder.scope.kind = index::BrowseScopeKind::Subtree;
    folder.scope.path = "/disk";
    folder.scope.include_children = true;
    auto in_folder = index::count_browse_total(conn_, folder, offline);
    ASSERT_TRUE(in_folder) << in_folder.error().debug();
    EXPECT_EQ(*in_folder, 2);  // 3, 4
    auto children = index::folder_child_stats(conn_, "/disk", /*present_only=*/false);
    ASSERT_TRUE(children) << children.error().debug();
    EXPECT_FALSE(children->contains("Sub"));
    auto roots = index::list_roots(conn_);
    ASSERT_TRUE(roots) << roots.error().debug();
    ASSERT_EQ(roots->size(), 1u);
    EXPECT_EQ((*roots)[0].asset_count, 2);
    auto stats = index::query_library_stats(conn_);
    ASSERT_TRUE(stats) << stats.error().debug();
    EXPECT_EQ(stats->missing, 4);  // 2, 3, 4, 5
    auto scanned = index::query_library_stats_by_scan(conn_);
    ASSERT_TRUE(scanned) << scanned.error().debug();
    EXPECT_EQ(*scanned, *stats);
}
