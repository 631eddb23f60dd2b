#include "commands/navigation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "commands/dispatch.hpp"
#include "index/roots.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::RecordingApp;
namespace fs = std::filesystem;

namespace {

class Navigation : public ::testing::Test {
  protected:
    Reply call(std::string_view name, std::string_view args) {
        auto v = parse_json_keep_duplicates(args);
        EXPECT_TRUE(v) << args;
        return dispatcher_.invoke(name, *v);
    }
    Json ok(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        EXPECT_TRUE(r.ok()) << name << " " << args << " "
                            << (r.error() ? r.error()->display() : r.rejection().value_or(""));
        return r.value();
    }
    std::string error_of(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        if (r.rejection()) return *r.rejection();
        if (!r.error()) return "no error";
        return error_to_ipc_value(*r.error()).dump();
    }
    int64_t add(const testkit::AssetRow& row) {
        auto db = app_.db();
        return testkit::insert_asset(*db, row);
    }
    void exec(const std::string& sql) {
        auto db = app_.db();
        ASSERT_TRUE(db->execute_batch(sql)) << sql;
    }
    std::optional<int64_t> int_of(const std::string& sql) {
        auto db = app_.db();
        auto v = db->query_int64(sql);
        EXPECT_TRUE(v) << sql;
        return v ? *v : std::nullopt;
    }
    static std::string id_list(int64_t first, int64_t count) {
        std::string s = "[";
        for (int64_t i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(first + i);
        return s + "]";
    }

    RecordingApp app_;
    BlockingPool pool_{2, "blocking"};
    Dispatcher dispatcher_{app_, pool_, nullptr};
};

constexpr const char* kAll = R"("request":{"scope":{"kind":"all"},"sort":"name","direction":"asc")";

}  // namespace

TEST_F(Navigation, FavouritesAreSetOncePerChangedRowAndBoundedAt5000) {
    const int64_t a = add({.path = "/lib/a.jpg"});
    const int64_t b = add({.path = "/lib/b.jpg"});
    const std::string both =
        "[" + std::to_string(a) + "," + std::to_string(b) + "," + std::to_string(a) + ",99999]";
    EXPECT_EQ(ok("assets_set_favorite", R"({"assetIds":)" + both + R"(,"favorite":true})"), 2);
    EXPECT_EQ(ok("assets_set_favorite", R"({"assetIds":)" + both + R"(,"favorite":true})"), 0);
    EXPECT_EQ(int_of("SELECT SUM(favorite) FROM assets"), 2);
    EXPECT_EQ(ok("assets_set_favorite",
                 R"({"assetIds":[)" + std::to_string(b) + R"(],"favorite":false})"),
              1);
    EXPECT_EQ(int_of("SELECT favorite FROM assets WHERE id = " + std::to_string(b)), 0);
    EXPECT_EQ(ok("assets_set_favorite", R"({"assetIds":[],"favorite":true})"), 0);

    // The bound: 5000 ids pass (through several statements), 5001 write nothing.
    EXPECT_EQ(
        ok("assets_set_favorite", R"({"assetIds":)" + id_list(1, 5000) + R"(,"favorite":false})"),
        1);
    EXPECT_EQ(error_of("assets_set_favorite",
                       R"({"assetIds":)" + id_list(1, 5001) + R"(,"favorite":true})"),
              R"({"code":"invalid_argument","message":"参数无效：一次最多修改 5000 个收藏"})");
    EXPECT_EQ(
        error_of("assets_set_cull", R"({"assetIds":)" + id_list(1, 5001) + R"(,"state":"keep"})"),
        R"({"code":"invalid_argument","message":"参数无效：一次最多修改 5000 个审片标记"})");
    EXPECT_EQ(int_of("SELECT SUM(favorite) + SUM(cull_state) FROM assets"), 0);
    EXPECT_EQ(error_of("assets_set_favorite", R"({"assetIds":[1],"favorite":1})"),
              "invalid args `favorite` for command `assets_set_favorite`: invalid type: integer "
              "`1`, expected a boolean");
}

TEST_F(Navigation, CullMarksRoundTripWithStatsAndClear) {
    const int64_t a = add({.path = "/lib/a.jpg", .size = 10});
    const int64_t b = add({.path = "/lib/b.jpg", .size = 20});
    const int64_t c = add({.path = "/lib/c.mov", .size = 300, .kind = "live_pair"});
    const int64_t gone = add({.path = "/lib/gone.jpg", .size = 5000, .status = "missing"});
    add({.path = "/lib/d.jpg"});
    auto ids = [](std::initializer_list<int64_t> l) {
        std::string s = "[";
        for (int64_t v : l) s += (s.size() > 1 ? "," : "") + std::to_string(v);
        return s + "]";
    };
    // The same id 600 places apart (two statements) changes and counts once.
    std::string spaced = "[" + std::to_string(a);
    for (int i = 0; i < 600; ++i) spaced += ",88888";
    spaced += "," + std::to_string(a) + "]";
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + spaced + R"(,"state":"keep"})"), 1);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({a, b}) + R"(,"state":"keep"})"), 1);
    EXPECT_EQ(int_of("SELECT COUNT(DISTINCT cull_state_at) FROM assets WHERE cull_state = 1"), 1);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({a, b}) + R"(,"state":"keep"})"), 0);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({b}) + R"(,"state":"maybe"})"), 1);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({c, gone}) + R"(,"state":"reject"})"),
              2);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({a}) + R"(,"state":"unreviewed"})"), 1);
    EXPECT_EQ(int_of("SELECT cull_state_at IS NULL FROM assets WHERE id = " + std::to_string(a)),
              1);
    EXPECT_EQ(
        int_of("SELECT cull_state_at IS NOT NULL FROM assets WHERE id = " + std::to_string(gone)),
        1);

    // The missing asset is marked but neither counted nor cleared.
    EXPECT_EQ(ok("cull_stats", R"({"scope":null,"filters":null,"search":null})").dump(),
              R"({"total":4,"unreviewed":2,"keep":0,"maybe":1,"reject":1,"maybeBytes":20,)"
              R"("rejectBytes":300,"rejectLive":1})");
    EXPECT_EQ(ok("cull_stats", R"({"scope":{"kind":"cull","state":"keep"}})").dump(),
              R"({"total":0,"unreviewed":0,"keep":0,"maybe":0,"reject":0,"maybeBytes":0,)"
              R"("rejectBytes":0,"rejectLive":0})");
    EXPECT_EQ(ok("cull_stats", R"({"filters":{"kinds":["live_pair"]}})").at("total"), 1);
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"cull","state":"unreviewed"}})"), 0);
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"all"},"search":"c.mov"})"), 1);
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"all"},"filters":null})"), 1);
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"all"}})"), 0);
    EXPECT_EQ(int_of("SELECT cull_state FROM assets WHERE id = " + std::to_string(gone)), 3);

    EXPECT_EQ(error_of("cull_clear", R"({"scope":null})"),
              "invalid args `scope` for command `cull_clear`: invalid type: null, expected "
              "internally tagged enum BrowseScope");
    EXPECT_NE(error_of("assets_set_cull", R"({"assetIds":[1],"state":"trash"})")
                  .find("invalid args `state`"),
              std::string::npos);
    EXPECT_EQ(
        error_of("cull_stats", R"({"scope":{"kind":"assets","ids":)" + id_list(1, 5001) + "}}"),
        error_of("assets_ids", R"({"request":{"scope":{"kind":"assets","ids":)" + id_list(1, 5001) +
                                   R"(},"sort":"name","direction":"asc"}})"));
}

TEST_F(Navigation, TimeTreeAndIssueCounts) {
    EXPECT_EQ(ok("time_tree", "{}").dump(), "[]");
    EXPECT_EQ(ok("library_issues", "{}").dump(),
              R"({"total":0,"missingDate":0,"lowConfidenceDate":0,"missingPlace":0,)"
              R"("gpsWithoutPlace":0,"errors":0,"missing":0})");
    const int64_t mar21 = 1'615'000'000;  // 2021-03-06
    // 2021-12-31 23:30 wall clock stays in December whatever the zone.
    const int64_t dec21_late = 1'640'993'400;
    add({.path = "/l/1.jpg",
         .captured_at_local = mar21,
         .date_source = "exif_original",
         .place_city = "Paris"});
    add({.path = "/l/2.jpg",
         .captured_at_local = mar21 + 86400,
         .date_source = "exif_original",
         .place_override = "Home"});
    add({.path = "/l/3.jpg",
         .captured_at_local = dec21_late,
         .date_source = "exif_original",
         .place_city = "Rome",
         .place_override = ""});
    const int64_t named = add({.path = "/l/4.jpg",
                               .captured_at_local = 1'641'000'000,
                               .date_source = "file_name",
                               .place_override = ""});
    add({.path = "/l/5.mov",
         .captured_at_local = 1'642'000'000,
         .date_source = "exif_original",
         .tz_source = "system",
         .kind = "video"});
    add({.path = "/l/6.jpg",
         .captured_at_local = mar21,
         .date_source = "exif_original",
         .status = "missing"});
    add({.path = "/l/7.jpg", .status = "error"});
    exec("UPDATE assets SET gps_lat = 1, gps_lon = 2 WHERE path IN ('/l/4.jpg', '/l/1.jpg')");

    EXPECT_EQ(ok("time_tree", "{}").dump(),
              R"([{"year":2022,"month":1,"count":1},{"year":2021,"month":12,"count":1},)"
              R"({"year":2021,"month":3,"count":2}])");
    EXPECT_EQ(ok("library_issues", "{}").dump(),
              R"({"total":7,"missingDate":2,"lowConfidenceDate":2,"missingPlace":4,)"
              R"("gpsWithoutPlace":1,"errors":1,"missing":1})");
    exec("UPDATE assets SET date_source_custom = 'user_override' WHERE id = " +
         std::to_string(named));
    EXPECT_EQ(ok("time_tree", "{}")[0].dump(), R"({"year":2022,"month":1,"count":2})");
    Json issues = ok("library_issues", "{}");
    EXPECT_EQ(issues.at("missingDate"), 1);
    EXPECT_EQ(issues.at("lowConfidenceDate"), 1);
}

TEST_F(Navigation, CamerasGroupByShownNameWithCovers) {
    EXPECT_EQ(ok("assets_cameras", "{}").dump(), "[]");
    const int64_t first = add({.path = "/c/0.jpg"});
    add({.path = "/c/1.jpg", .camera_model = "", .camera_make = "Maker"});
    add({.path = "/c/2.jpg", .camera_model = "X100", .camera_make = "Maker"});
    add({.path = "/c/3.jpg", .camera_model = " "});
    add({.path = "/c/4.jpg", .camera_model = "Beta"});
    add({.path = "/c/5.jpg", .camera_model = "alpha"});
    add({.path = "/c/6.jpg", .status = "missing", .camera_model = "alpha"});
    const int64_t beta2 = add({.path = "/c/7.jpg", .camera_model = "Beta"});
    const int64_t alpha2 = add({.path = "/c/8.jpg", .camera_model = "alpha"});
    (void)beta2;
    Json cams = ok("assets_cameras", "{}");
    ASSERT_EQ(cams.size(), 6u);
    EXPECT_EQ(cams[0].dump(), R"({"key":"alpha","label":"alpha","count":2,"coverAssetId":)" +
                                  std::to_string(alpha2 - 3) + "}");
    EXPECT_EQ(cams[1].at("key"), "Beta");
    EXPECT_EQ(cams[2].dump(), R"({"key":"","label":"未知相机","count":1,"coverAssetId":)" +
                                  std::to_string(first) + "}");
    EXPECT_EQ(cams[3].at("key"), " ");
    EXPECT_EQ(cams[4].at("key"), "Maker");
    EXPECT_EQ(cams[5].at("key"), "X100");

    // Only the 200 largest groups.
    for (int i = 0; i < 250; ++i)
        add({.path = "/m/" + std::to_string(i) + ".jpg",
             .camera_model = "Cam" + std::to_string(i)});
    EXPECT_EQ(ok("assets_cameras", "{}").size(), 200u);
}

TEST_F(Navigation, MapClustersOnTheGridAndOneCellsIds) {
    const std::string online = (app_.dir() / "photos").string();
    fs::create_directories(online);
    int64_t offline_root = 0;
    {
        auto db = app_.db();
        ASSERT_TRUE(index::add_root(*db, online, 1));
        // A root whose disk is unplugged (add_root wants the folder to exist).
        ASSERT_TRUE(db->execute_batch("INSERT INTO roots (path, added_at) VALUES ('" +
                                      (app_.dir() / "unplugged").string() + "', 1)"));
        offline_root = db->last_insert_rowid();
    }
    (void)offline_root;
    const std::string unplugged = (app_.dir() / "unplugged").string();
    auto at = [&](std::string path, double lat, double lon, std::string status = "ok") {
        int64_t id = add({.path = std::move(path), .mtime = 1'700'000'000, .status = status});
        exec("UPDATE assets SET gps_lat = " + std::to_string(lat) +
             ", gps_lon = " + std::to_string(lon) + " WHERE id = " + std::to_string(id));
        return id;
    };
    Json empty = ok("assets_map", std::string("{") + kAll + "}}");
    EXPECT_EQ(empty.dump(),
              R"({"clusters":[],"located":0,"total":0,"truncated":false,"precision":0.1})");

    const int64_t up = at(online + "/up.jpg", 0.25, 0);
    const int64_t down = at(online + "/down.jpg", -0.25, 0);
    const int64_t mid = at(online + "/mid.jpg", 0.2, 0);
    const int64_t mid2 = at(online + "/mid2.jpg", 0.1, 0.1);
    at(online + "/gone.jpg", 0.1, 0.1, "missing");
    const int64_t away = at(unplugged + "/away.jpg", 0.1, 0.1, "missing");
    add({.path = online + "/nowhere.jpg"});
    exec("UPDATE assets SET place_override = '', place_city = 'Paris' WHERE id = " +
         std::to_string(up));

    Json m =
        ok("assets_map", std::string("{") + kAll + R"(,"limit":1,"cursor":null},"precision":0.5})");
    ASSERT_EQ(m.at("clusters").size(), 3u);
    const Json& top = m.at("clusters")[0];
    EXPECT_EQ(top.at("count"), 3);  // mid, mid2 and the missing asset of the offline root
    EXPECT_EQ(top.at("cellLat"), 0);
    EXPECT_EQ(top.at("coverAssetId"), mid);
    EXPECT_EQ(top.at("coverMtime"), 1'700'000'000);
    EXPECT_NEAR(top.at("lat").get<double>(), (0.2 + 0.1 + 0.1) / 3, 1e-9);
    EXPECT_TRUE(top.at("place").is_null());
    EXPECT_EQ(m.at("clusters")[1].dump(),
              R"({"lat":-0.25,"lon":0.0,"count":1,"coverAssetId":)" + std::to_string(down) +
                  R"(,"coverMtime":1700000000,"place":null,"cellLat":-1,"cellLon":0})");
    EXPECT_EQ(m.at("clusters")[2].at("place"), "Paris");
    EXPECT_EQ(m.at("clusters")[2].at("cellLat"), 1);
    EXPECT_EQ(m.at("located"), 5);
    EXPECT_EQ(m.at("total"), 6);
    EXPECT_EQ(m.at("truncated"), false);

    // Bounds are inclusive and used as given.
    Json boxed = ok("assets_map",
                    std::string("{") + kAll + R"(},"precision":0.5,"bounds":[0.1,0,0.25,0.05]})");
    EXPECT_EQ(boxed.at("located"), 2);
    EXPECT_EQ(boxed.at("total"), 6);

    const std::pair<const char*, double> clamps[] = {
        {"null", 0.1}, {"0", 0.0005}, {"-3", 0.0005}, {"0.0001", 0.0005}, {"90", 45}};
    for (const auto& [given, used] : clamps)
        EXPECT_EQ(ok("assets_map", std::string("{") + kAll + R"(},"precision":)" + given + "}")
                      .at("precision")
                      .get<double>(),
                  used)
            << given;

    auto cell = [&](std::string extra) {
        return ok(
            "assets_map_cluster",
            std::string("{") + kAll + R"(},"precision":0.5,"cellLat":0,"cellLon":0)" + extra + "}");
    };
    EXPECT_EQ(cell("").dump(), "[" + std::to_string(mid) + "," + std::to_string(mid2) + "," +
                                   std::to_string(away) + "]");
    EXPECT_EQ(cell(R"(,"limit":0)").size(), 1u);
    EXPECT_EQ(cell(R"(,"limit":-5)").size(), 1u);
    EXPECT_EQ(
        error_of("assets_map_cluster", std::string("{") + kAll + R"(},"cellLat":0,"cellLon":0})"),
        "invalid args `precision` for command `assets_map_cluster`: command "
        "assets_map_cluster missing required key precision");
    EXPECT_NE(error_of("assets_map", std::string("{") + kAll + R"(},"bounds":[1,2,3]})")
                  .find("an array of length 4"),
              std::string::npos);
    EXPECT_NE(error_of("assets_map_cluster",
                       std::string("{") + kAll + R"(},"precision":1,"cellLat":0.5,"cellLon":0})")
                  .find("invalid args `cellLat`"),
              std::string::npos);

    // More than 4000 occupied cells: the 4000 fullest are kept.
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4001) "
        "INSERT INTO assets (path, filename, size, mtime, date_source, kind, status, sort_name, "
        "created_at, updated_at, gps_lat, gps_lon) SELECT '" +
        online +
        "/g/' || i || '.jpg', i || '.jpg', 1, 0, 'file_modified', 'image', 'ok', i || '.jpg', 0, "
        "0, 10 + i * 0.01, 50 FROM n");
    Json many = ok("assets_map", std::string("{") + kAll + R"(},"precision":0.001})");
    EXPECT_EQ(many.at("clusters").size(), 4000u);
    EXPECT_EQ(many.at("truncated"), true);
    EXPECT_EQ(many.at("precision"), 0.001);
}

TEST_F(Navigation, FolderChildrenFromDiskAndIndex) {
    const fs::path lib = app_.dir() / "lib";
    const std::string L = lib.string();
    for (const char* d : {"A", "b", "deep/sub", "covers", ".cache", "node_modules",
                          "Old.photoslibrary", "empty", "made", "flat"})
        fs::create_directories(lib / d);
    fs::create_directories(app_.dir() / "outside" / "secret");
    fs::create_directory_symlink(lib / "deep", lib / "link");
    fs::create_directory_symlink(app_.dir() / "outside", lib / "out");
    int64_t root = 0;
    {
        auto db = app_.db();
        auto r = index::add_root(*db, L, 1);
        ASSERT_TRUE(r);
        root = r->id;
    }
    for (const char* p : {"A/1.jpg", "A/2.jpg", "b/1.jpg", "deep/sub/1.jpg", "deep/sub/2.jpg",
                          ".cache/1.jpg", "node_modules/1.jpg", "Old.photoslibrary/x/1.jpg",
                          "link/sub/1.jpg", "gone/1.jpg", "flat.jpg", "out/secret/1.jpg"})
        add({.path = L + "/" + p});
    add({.path = L + "/b/missing.jpg", .status = "missing"});
    std::vector<int64_t> covers;
    for (int i = 0; i < 10; ++i) {
        std::optional<int64_t> when;
        if (i >= 3) when = 1'600'000'000 + i;
        covers.push_back(
            add({.path = L + "/covers/" + std::to_string(i) + ".jpg", .captured_at_local = when}));
    }
    exec("INSERT INTO managed_folders (path, created_at) VALUES ('" + L + "/made', 0)");

    auto list = [&](std::string parent) {
        return ok("folders_children", R"({"rootId":)" + std::to_string(root) + parent + "}");
    };
    Json top = list("");
    std::vector<std::string> names;
    for (const auto& c : top) names.push_back(c.at("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "covers", "deep", "made"}));
    EXPECT_EQ(
        top[0].dump(),
        R"({"rootId":)" + std::to_string(root) + R"(,"path":")" + L +
            R"(/A","name":"A","count":2,"coverIds":[2,1],"hasChildren":false,"offline":false})");
    EXPECT_EQ(top[1].at("count"), 1);  // the missing file is not counted while online
    EXPECT_EQ(top[2].at("coverIds").dump(),
              "[" + std::to_string(covers[9]) + "," + std::to_string(covers[8]) + "," +
                  std::to_string(covers[7]) + "," + std::to_string(covers[6]) + "]");
    EXPECT_EQ(top[3].at("count"), 2);
    EXPECT_EQ(top[3].at("hasChildren"), true);
    EXPECT_EQ(
        top[4].dump(),
        R"({"rootId":)" + std::to_string(root) + R"(,"path":")" + L +
            R"(/made","name":"made","count":0,"coverIds":[],"hasChildren":false,"offline":false})");
    exec("INSERT INTO managed_folders (path, created_at) VALUES ('" + L + "/made/inner', 0)");
    EXPECT_EQ(list("")[4].at("hasChildren"), true);

    for (const char* same : {R"(,"parentPath":null)", R"(,"parentPath":"  ")"})
        EXPECT_EQ(list(same), list("")) << same;
    EXPECT_EQ(list(R"(,"parentPath":")" + L + R"(/")"), list(""));
    EXPECT_EQ(list(R"(,"parentPath":")" + L + R"(/flat")").dump(), "[]");
    EXPECT_EQ(list(R"(,"parentPath":")" + L + R"(/deep")")[0].at("path"), L + "/deep/sub");

    // A link inside the root is not followed: its level comes from the index, offline.
    Json through = list(R"(,"parentPath":")" + L + R"(/out")");
    ASSERT_EQ(through.size(), 1u);
    EXPECT_EQ(through[0].at("name"), "secret");
    EXPECT_EQ(through[0].at("offline"), true);

    const std::string id = std::to_string(root);
    EXPECT_EQ(error_of("folders_children", R"({"rootId":999,"parentPath":")" + L + R"("})"),
              R"({"code":"not_found","message":"找不到：来源目录不存在"})");
    EXPECT_EQ(
        error_of("folders_children", R"({"rootId":)" + id + R"(,"parentPath":")" + L + R"(2/x"})"),
        R"({"code":"invalid_argument","message":"参数无效：文件夹不在这个来源目录里"})");
    EXPECT_EQ(error_of("folders_children",
                       R"({"rootId":)" + id + R"(,"parentPath":")" + L + R"(/A/../b"})"),
              R"({"code":"invalid_argument","message":"参数无效：文件夹路径里不能有 . 或 .."})");

    // The volume is gone: the level is rebuilt from the index, missing files counted.
    fs::rename(lib, app_.dir() / "elsewhere");
    Json gone = list("");
    names.clear();
    for (const auto& c : gone) {
        names.push_back(c.at("name"));
        EXPECT_EQ(c.at("offline"), true);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".cache", "A", "b", "covers", "deep", "gone", "link",
                                               "node_modules", "Old.photoslibrary", "out"}));
    EXPECT_EQ(gone[2].at("count"), 2);
}
