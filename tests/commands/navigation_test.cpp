/*
 * Exercises the browsing commands (favourites, review marks, time tree, issue counts, cameras,
 * map, folder tree) against a test library in a real SQLite database. The earlier tests insert a
 * few rows, send JSON arguments through the fixture's call helpers and compare the exact JSON or
 * error text. The later ones seed thousands of generated rows and call the C++ functions directly,
 * checking them against plain SQL aggregates run on the same data. Every test shares app_ as the
 * one source of database handles, and a handle is confined to a helper or block that ends before
 * the next command is issued. Within a test the steps build on each other: many expected counts
 * depend on what earlier calls have already changed.
 */
#include "commands/navigation.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <numeric>

#include "commands/dispatch.hpp"
#include "index/browse.hpp"
#include "index/library_issues.hpp"
#include "index/roots.hpp"
#include "lib/unicode.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::RecordingApp;
namespace fs = std::filesystem;

namespace {

// Adds to the command fixture three helpers that the tests below lean on: error text in one
// comparable form, raw SQL for columns set after insertion, and long id arrays for the size
// limits.
class Navigation : public testkit::CommandTest {
  protected:
    // Folds the outcomes of a call into one string. A rejection, meaning the arguments did not
    // decode, comes back as its bare message; an error raised by the command comes back as its
    // JSON with code and message; success gives "no error", so an unexpected success shows up as a
    // readable mismatch.
    std::string error_of(std::string_view name, std::string_view args) {
        Reply r = call(name, args);
        if (r.rejection()) return *r.rejection();
        if (!r.error()) return "no error";
        return error_to_ipc_value(*r.error()).dump();
    }
    // ASSERT_TRUE leaves just this helper when it fails. The test is marked as failed but its
    // remaining steps still run, so later mismatches may merely follow from the SQL that is
    // printed here.
    void exec(const std::string& sql) {
        auto db = app_.db();
        ASSERT_TRUE(db->execute_batch(sql)) << sql;
    }
    // Builds a JSON array of consecutive ids: id_list(1, 3) gives [1,2,3], and a count of 0 gives
    // []. The ids need not exist in the table, which is what lets the limit tests send 5000 of
    // them against two rows.
    static std::string id_list(int64_t first, int64_t count) {
        std::string s = "[";
        for (int64_t i = 0; i < count; ++i) s += (i ? "," : "") + std::to_string(first + i);
        return s + "]";
    }
};

// The request object is left open on purpose. Callers put "{" in front, may add more request
// fields, then close the request with "}" and append the command's own arguments before the last
// "}".
constexpr const char* kAll = R"("request":{"scope":{"kind":"all"},"sort":"name","direction":"asc")";

}  // namespace

// The returned number is the count of rows whose value really changed, so repeating a call gives
// 0. The steps run in order on the same two rows, and each expected count depends on the flags
// left by the step before.
TEST_F(Navigation, FavouritesAreSetOncePerChangedRowAndBoundedAt5000) {
    const int64_t a = add({.path = "/lib/a.jpg"});
    const int64_t b = add({.path = "/lib/b.jpg"});
    // Four ids for two rows: a appears twice and 99999 matches nothing. The expected result of 2
    // shows that a duplicate counts once and an unknown id is passed over without an error.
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
    // Going one id over the limit refuses the whole request. It asks for favorite true while the
    // rows hold false, so a partial write before the refusal would show in the sums checked below.
    EXPECT_EQ(error_of("assets_set_favorite",
                       R"({"assetIds":)" + id_list(1, 5001) + R"(,"favorite":true})"),
              R"({"code":"invalid_argument","message":"参数无效：一次最多修改 5000 个收藏"})");
    EXPECT_EQ(
        error_of("assets_set_cull", R"({"assetIds":)" + id_list(1, 5001) + R"(,"state":"keep"})"),
        R"({"code":"invalid_argument","message":"参数无效：一次最多修改 5000 个审片标记"})");
    // Both refused calls are covered by one sum. The 5000-id call had cleared the last favourite,
    // and no review mark was set in this test, so anything but 0 means that a refused call wrote
    // something.
    EXPECT_EQ(int_of("SELECT SUM(favorite) + SUM(cull_state) FROM assets"), 0);
    // A number is not taken for a boolean, even 1. This is a rejection while decoding, so the text
    // is a plain message and not the code and message object of the limit errors above.
    EXPECT_EQ(error_of("assets_set_favorite", R"({"assetIds":[1],"favorite":1})"),
              "invalid args `favorite` for command `assets_set_favorite`: invalid type: integer "
              "`1`, expected a boolean");
}

// Follows marks through setting, counting and clearing. The stored values seen here and in the SQL
// further down are 0 unreviewed, 1 keep, 2 maybe and 3 reject. Sizes differ per row so that a byte
// total tells which rows went into it.
TEST_F(Navigation, CullMarksRoundTripWithStatsAndClear) {
    const int64_t a = add({.path = "/lib/a.jpg", .size = 10});
    const int64_t b = add({.path = "/lib/b.jpg", .size = 20});
    const int64_t c = add({.path = "/lib/c.mov", .size = 300, .kind = "live_pair"});
    // Its large size would stand out at once if a missing file leaked into rejectBytes.
    const int64_t gone = add({.path = "/lib/gone.jpg", .size = 5000, .status = "missing"});
    add({.path = "/lib/d.jpg"});
    // Turns a short list into a JSON array. The string starts as "[", so a length above 1 means
    // that an id is already there and a comma is due.
    auto ids = [](std::initializer_list<int64_t> l) {
        std::string s = "[";
        for (int64_t v : l) s += (s.size() > 1 ? "," : "") + std::to_string(v);
        return s + "]";
    };
    // The same id 600 places apart (two statements) changes and counts once.
    std::string spaced = "[" + std::to_string(a);
    // Pads with an id that matches no row, giving 602 ids in total with a at both ends. A count
    // kept per statement would still have to give 1, because the second statement finds a already
    // marked.
    for (int i = 0; i < 600; ++i) spaced += ",88888";
    spaced += "," + std::to_string(a) + "]";
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + spaced + R"(,"state":"keep"})"), 1);
    // A photo that already holds the mark keeps the time it was marked (the
    // clock may tick between the two calls, so the time itself is compared).
    const std::string marked_at_a = "SELECT cull_state_at FROM assets WHERE id = " + std::to_string(a);
    const auto first_mark = int_of(marked_at_a);
    // Only b changes here, since a was marked keep by the call before. Returning 2 would mean that
    // rows already holding the mark are rewritten, which would also move their time.
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({a, b}) + R"(,"state":"keep"})"), 1);
    EXPECT_EQ(int_of(marked_at_a), first_mark);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({a, b}) + R"(,"state":"keep"})"), 0);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({b}) + R"(,"state":"maybe"})"), 1);
    // A missing file can still be given a mark, so both rows count as changed. The difference
    // between marking and counting such a row is tested below.
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({c, gone}) + R"(,"state":"reject"})"),
              2);
    EXPECT_EQ(ok("assets_set_cull", R"({"assetIds":)" + ids({a}) + R"(,"state":"unreviewed"})"), 1);
    // Going back to unreviewed also removes the time, so an unmarked row looks as if it had never
    // been marked.
    EXPECT_EQ(int_of("SELECT cull_state_at IS NULL FROM assets WHERE id = " + std::to_string(a)),
              1);
    EXPECT_EQ(
        int_of("SELECT cull_state_at IS NOT NULL FROM assets WHERE id = " + std::to_string(gone)),
        1);

    // The missing asset is marked but neither counted nor cleared.
    EXPECT_EQ(ok("cull_stats", R"({"scope":null,"filters":null,"search":null})").dump(),
              R"({"total":4,"unreviewed":2,"keep":0,"maybe":1,"reject":1,"maybeBytes":20,)"
              R"("rejectBytes":300,"rejectLive":1})");
    // After the steps above no photo is marked keep, so the selection is empty. The sums must then
    // come out as 0 and not as null, which is what SQL's SUM gives over no rows.
    EXPECT_EQ(ok("cull_stats", R"({"scope":{"kind":"cull","state":"keep"}})").dump(),
              R"({"total":0,"unreviewed":0,"keep":0,"maybe":0,"reject":0,"maybeBytes":0,)"
              R"("rejectBytes":0,"rejectLive":0})");
    // The filter narrows the counts to c, the one live pair, even though no scope is given.
    EXPECT_EQ(ok("cull_stats", R"({"filters":{"kinds":["live_pair"]}})").at("total"), 1);
    // Rows that are already unreviewed have nothing to clear, so clearing that very scope changes
    // nothing.
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"cull","state":"unreviewed"}})"), 0);
    // The search narrows what is cleared to c alone. That leaves b as the last marked row that is
    // not missing, hence 1 for the next call over the whole library and 0 for the one after it.
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"all"},"search":"c.mov"})"), 1);
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"all"},"filters":null})"), 1);
    EXPECT_EQ(ok("cull_clear", R"({"scope":{"kind":"all"}})"), 0);
    // Still 3, the reject mark set earlier: clearing the whole library passes over the missing
    // file, so its verdict is there if the file comes back.
    EXPECT_EQ(int_of("SELECT cull_state FROM assets WHERE id = " + std::to_string(gone)), 3);

    // cull_stats accepted a null scope above, but clearing needs one that is spelled out. A caller
    // that forgets the scope cannot wipe the marks of the whole library by accident.
    EXPECT_EQ(error_of("cull_clear", R"({"scope":null})"),
              "invalid args `scope` for command `cull_clear`: invalid type: null, expected "
              "internally tagged enum BrowseScope");
    EXPECT_NE(error_of("assets_set_cull", R"({"assetIds":[1],"state":"trash"})")
                  .find("invalid args `state`"),
              std::string::npos);
    // Compares two commands with each other instead of quoting a message: an id scope of this
    // length must be answered by cull_stats in the same way as by assets_ids.
    EXPECT_EQ(
        error_of("cull_stats", R"({"scope":{"kind":"assets","ids":)" + id_list(1, 5001) + "}}"),
        error_of("assets_ids", R"({"request":{"scope":{"kind":"assets","ids":)" + id_list(1, 5001) +
                                   R"(},"sort":"name","direction":"asc"}})"));
}

// Seven rows are chosen so that each issue count has its own set of causes. The time tree is
// checked on the same rows because it counts the photos whose date is trusted, which the
// missingDate figure mirrors.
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
    // An empty override counts as no override, so the place falls back to Rome and this row must
    // not raise missingPlace.
    add({.path = "/l/3.jpg",
         .captured_at_local = dec21_late,
         .date_source = "exif_original",
         .place_city = "Rome",
         .place_override = ""});
    // The date comes from a file name, which is not trusted: the row stays out of the time tree
    // and counts under both missingDate and lowConfidenceDate. With a position set below and no
    // place, it is also the single gpsWithoutPlace row.
    const int64_t named = add({.path = "/l/4.jpg",
                               .captured_at_local = 1'641'000'000,
                               .date_source = "file_name",
                               .place_override = ""});
    // A video whose time zone is the system's has a doubtful date but still a trusted source. It
    // therefore adds to lowConfidenceDate and yet appears in the time tree, as the one photo of
    // January 2022.
    add({.path = "/l/5.mov",
         .captured_at_local = 1'642'000'000,
         .date_source = "exif_original",
         .tz_source = "system",
         .kind = "video"});
    add({.path = "/l/6.jpg",
         .captured_at_local = mar21,
         .date_source = "exif_original",
         .status = "missing"});
    // Has neither a capture time nor a place, so it counts three times over: missingDate,
    // missingPlace and errors. The figures overlap and are not meant to add up to the total.
    add({.path = "/l/7.jpg", .status = "error"});
    exec("UPDATE assets SET gps_lat = 1, gps_lon = 2 WHERE path IN ('/l/4.jpg', '/l/1.jpg')");

    // Newest month first. March holds rows 1 and 2, since row 6 has the same date but is missing;
    // December holds row 3, and January row 5 but not row 4.
    EXPECT_EQ(ok("time_tree", "{}").dump(),
              R"([{"year":2022,"month":1,"count":1},{"year":2021,"month":12,"count":1},)"
              R"({"year":2021,"month":3,"count":2}])");
    // The missing file counts as missing alone, not as a photo without a place.
    EXPECT_EQ(ok("library_issues", "{}").dump(),
              R"({"total":7,"missingDate":2,"lowConfidenceDate":2,"missingPlace":3,)"
              R"("gpsWithoutPlace":1,"errors":1,"missing":1})");
    // The custom source takes precedence over the recorded one. Row 4 becomes trusted without any
    // change to its capture time, so January rises to 2 while missingDate keeps row 7 and
    // lowConfidenceDate keeps row 5.
    exec("UPDATE assets SET date_source_custom = 'user_override' WHERE id = " +
         std::to_string(named));
    EXPECT_EQ(ok("time_tree", "{}")[0].dump(), R"({"year":2022,"month":1,"count":2})");
    Json issues = ok("library_issues", "{}");
    EXPECT_EQ(issues.at("missingDate"), 1);
    EXPECT_EQ(issues.at("lowConfidenceDate"), 1);
}

// The group key is the model, then the make when the model is empty, then the empty string when
// neither is set. A model of one space is not empty and stays a group of its own.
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
    // The missing alpha photo is not counted, hence 2 and not 3. The rows were added one after
    // another, so alpha2 - 3 is the id of /c/5.jpg: the cover is the lowest id of the group. Equal
    // counts are ordered without regard to case, as plain byte order would put Beta first.
    EXPECT_EQ(cams[0].dump(), R"({"key":"alpha","label":"alpha","count":2,"coverAssetId":)" +
                                  std::to_string(alpha2 - 3) + "}");
    EXPECT_EQ(cams[1].at("key"), "Beta");
    // The nameless group sorts by its empty key and so comes first among the groups of one photo.
    // Its shown label plays no part in the order.
    EXPECT_EQ(cams[2].dump(), R"({"key":"","label":"未知相机","count":1,"coverAssetId":)" +
                                  std::to_string(first) + "}");
    EXPECT_EQ(cams[3].at("key"), " ");
    EXPECT_EQ(cams[4].at("key"), "Maker");
    EXPECT_EQ(cams[5].at("key"), "X100");

    // Only the 200 largest groups.
    for (int i = 0; i < 250; ++i)
        add({.path = "/m/" + std::to_string(i) + ".jpg",
             .camera_model = "Cam" + std::to_string(i)});
    // 250 new names and the 6 groups from before make 256, so the cut to 200 really takes effect.
    EXPECT_EQ(ok("assets_cameras", "{}").size(), 200u);
}

// Positions fall into cells numbered round(degrees / precision). The rows are picked so that cell
// edges, missing files under present and absent roots, and photos without a position each move a
// different figure.
TEST_F(Navigation, MapClustersOnTheGridAndOneCellsIds) {
    const std::string online = (app_.dir() / "photos").string();
    // The folder must exist on disk: it stands for a connected root, under which a missing file is
    // really gone. The second root below has no folder, and its missing files stay selected.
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
    // Inserts a row and then sets its position by SQL. The fixed mtime lets the test recognise
    // coverMtime in the reply.
    auto at = [&](std::string path, double lat, double lon, std::string status = "ok") {
        int64_t id = add({.path = std::move(path), .mtime = 1'700'000'000, .status = status});
        exec("UPDATE assets SET gps_lat = " + std::to_string(lat) +
             ", gps_lon = " + std::to_string(lon) + " WHERE id = " + std::to_string(id));
        return id;
    };
    // With no rows and no precision given, the reply still carries the precision in use, here the
    // default of 0.1.
    Json empty = ok("assets_map", std::string("{") + kAll + "}}");
    EXPECT_EQ(empty.dump(),
              R"({"clusters":[],"located":0,"total":0,"truncated":false,"precision":0.1})");

    // At precision 0.5 these two lie exactly half-way: 0.25 / 0.5 = 0.5 goes to cell 1 and -0.25 /
    // 0.5 = -0.5 to cell -1, so halves round away from zero. The next two, at 0.4 and 0.2 of a
    // cell, land in cell 0.
    const int64_t up = at(online + "/up.jpg", 0.25, 0);
    const int64_t down = at(online + "/down.jpg", -0.25, 0);
    const int64_t mid = at(online + "/mid.jpg", 0.2, 0);
    const int64_t mid2 = at(online + "/mid2.jpg", 0.1, 0.1);
    at(online + "/gone.jpg", 0.1, 0.1, "missing");
    const int64_t away = at(unplugged + "/away.jpg", 0.1, 0.1, "missing");
    // Has no position, so it adds to total but not to located, giving 6 against 5 below.
    add({.path = online + "/nowhere.jpg"});
    // The empty override must not hide the city, which is why this cluster is expected to be named
    // Paris.
    exec("UPDATE assets SET place_override = '', place_city = 'Paris' WHERE id = " +
         std::to_string(up));

    // The request carries a page limit of 1, yet three clusters come back: paging belongs to lists
    // and does not cut the map.
    Json m =
        ok("assets_map", std::string("{") + kAll + R"(,"limit":1,"cursor":null},"precision":0.5})");
    ASSERT_EQ(m.at("clusters").size(), 3u);
    const Json& top = m.at("clusters")[0];
    EXPECT_EQ(top.at("count"), 3);  // mid, mid2 and the missing asset of the offline root
    EXPECT_EQ(top.at("cellLat"), 0);
    // The cover is the lowest id in the cell. Its place names the cluster too, and as mid has none
    // the place is null.
    EXPECT_EQ(top.at("coverAssetId"), mid);
    EXPECT_EQ(top.at("coverMtime"), 1'700'000'000);
    EXPECT_NEAR(top.at("lat").get<double>(), (0.2 + 0.1 + 0.1) / 3, 1e-9);
    EXPECT_TRUE(top.at("place").is_null());
    // Clusters of equal size follow in order of cell latitude, so -1 comes before 1.
    EXPECT_EQ(m.at("clusters")[1].dump(),
              R"({"lat":-0.25,"lon":0.0,"count":1,"coverAssetId":)" + std::to_string(down) +
                  R"(,"coverMtime":1700000000,"place":null,"cellLat":-1,"cellLon":0,"coverVersion":0})");
    EXPECT_EQ(m.at("clusters")[2].at("place"), "Paris");
    EXPECT_EQ(m.at("clusters")[2].at("cellLat"), 1);
    EXPECT_EQ(m.at("located"), 5);
    EXPECT_EQ(m.at("total"), 6);
    EXPECT_EQ(m.at("truncated"), false);

    // Bounds are inclusive and used as given.
    Json boxed = ok("assets_map",
                    std::string("{") + kAll + R"(},"precision":0.5,"bounds":[0.1,0,0.25,0.05]})");
    // The box reads as lowest latitude, lowest longitude, highest latitude, highest longitude. up
    // lies on its edge and still counts, together with mid, while mid2 and away fall outside at
    // longitude 0.1. The total ignores the box and stays 6.
    EXPECT_EQ(boxed.at("located"), 2);
    EXPECT_EQ(boxed.at("total"), 6);

    // Pairs of the precision sent and the one reported back. Null takes the default, anything
    // below 0.0005 is raised to it, including zero and negatives that would break the division,
    // and 90 is lowered to 45.
    const std::pair<const char*, double> clamps[] = {
        {"null", 0.1}, {"0", 0.0005}, {"-3", 0.0005}, {"0.0001", 0.0005}, {"90", 45}};
    for (const auto& [given, used] : clamps)
        EXPECT_EQ(ok("assets_map", std::string("{") + kAll + R"(},"precision":)" + given + "}")
                      .at("precision")
                      .get<double>(),
                  used)
            << given;

    // Asks for the photos of cell 0, 0 at the same precision as the map call above, because a cell
    // number has a meaning only together with its precision.
    auto cell = [&](std::string extra) {
        return ok(
            "assets_map_cluster",
            std::string("{") + kAll + R"(},"precision":0.5,"cellLat":0,"cellLon":0)" + extra + "}");
    };
    // The same three photos that the cluster counted, so opening a cluster shows what its number
    // promised. They come in ascending id order, although the request sorts by name.
    EXPECT_EQ(cell("").dump(), "[" + std::to_string(mid) + "," + std::to_string(mid2) + "," +
                                   std::to_string(away) + "]");
    // A limit of zero or less is raised to 1. It neither empties the result nor lifts the limit.
    EXPECT_EQ(cell(R"(,"limit":0)").size(), 1u);
    EXPECT_EQ(cell(R"(,"limit":-5)").size(), 1u);
    // Precision is optional for the whole map but required here, as falling back to a default
    // could silently pick another cell than the one that was clicked.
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
    // The 4001 rows lie 0.01 degrees apart, ten cells at this precision, so none share a cell.
    // With the cells of the earlier photos there are more than the limit, and truncated must say
    // so.
    Json many = ok("assets_map", std::string("{") + kAll + R"(},"precision":0.001})");
    EXPECT_EQ(many.at("clusters").size(), 4000u);
    EXPECT_EQ(many.at("truncated"), true);
    EXPECT_EQ(many.at("precision"), 0.001);
}

// A level is listed from disk while the root is there and from the index when it is not, and the
// two follow different rules. The same rows are therefore listed twice, before and after the root
// folder is moved away.
TEST_F(Navigation, FolderChildrenFromDiskAndIndex) {
    const fs::path lib = app_.dir() / "lib";
    const std::string L = lib.string();
    // Kinds of folder a listing must tell apart: ordinary ones, one with photos a level deeper, a
    // hidden one, two with special names, and ones without photos, of which "made" is later
    // registered by hand.
    for (const char* d : {"A", "b", "deep/sub", "covers", ".cache", "node_modules",
                          "Old.photoslibrary", "empty", "made", "flat"})
        fs::create_directories(lib / d);
    fs::create_directories(app_.dir() / "outside" / "secret");
    // One link points inside the root and one outside it. Index rows exist beneath both, so
    // leaving them out of the listing cannot be explained by a lack of photos.
    fs::create_directory_symlink(lib / "deep", lib / "link");
    fs::create_directory_symlink(app_.dir() / "outside", lib / "out");
    int64_t root = 0;
    {
        auto db = app_.db();
        auto r = index::add_root(*db, L, 1);
        ASSERT_TRUE(r);
        root = r->id;
    }
    // The rows need no files behind them, as counts come from the index. "gone" has a row but no
    // folder, and flat.jpg begins like the folder "flat" without lying in it, which catches prefix
    // matching that forgets the slash.
    for (const char* p : {"A/1.jpg", "A/2.jpg", "b/1.jpg", "deep/sub/1.jpg", "deep/sub/2.jpg",
                          ".cache/1.jpg", "node_modules/1.jpg", "Old.photoslibrary/x/1.jpg",
                          "link/sub/1.jpg", "gone/1.jpg", "flat.jpg", "out/secret/1.jpg"})
        add({.path = L + "/" + p});
    add({.path = L + "/b/missing.jpg", .status = "missing"});
    std::vector<int64_t> covers;
    for (int i = 0; i < 10; ++i) {
        std::optional<int64_t> when;
        // The first three stay undated, so that the cover order has to place photos with a date
        // ahead of those without.
        if (i >= 3) when = 1'600'000'000 + i;
        covers.push_back(
            add({.path = L + "/covers/" + std::to_string(i) + ".jpg", .captured_at_local = when}));
    }
    // A registered folder is listed even with no photos in it, unlike "empty" and "flat", which
    // exist on disk just the same.
    exec("INSERT INTO managed_folders (path, created_at) VALUES ('" + L + "/made', 0)");

    auto list = [&](std::string parent) {
        return ok("folders_children", R"({"rootId":)" + std::to_string(root) + parent + "}");
    };
    Json top = list("");
    std::vector<std::string> names;
    for (const auto& c : top) names.push_back(c.at("name"));
    // Left out are hidden and special folders, links, folders with nothing in them and "gone",
    // which is not on disk. The order ignores case: "A", "b", "covers" and so on.
    EXPECT_EQ(names, (std::vector<std::string>{"A", "b", "covers", "deep", "made"}));
    // The ids 2 and 1 are fixed because these are the first rows of a fresh database. Neither has
    // a date, so the higher id leads.
    EXPECT_EQ(
        top[0].dump(),
        R"({"rootId":)" + std::to_string(root) + R"(,"path":")" + L +
            R"(/A","name":"A","count":2,"coverIds":[2,1],"hasChildren":false,"offline":false})");
    EXPECT_EQ(top[1].at("count"), 1);  // the missing file is not counted while online
    // Four covers at most, latest capture first: photos 9 to 6 of the ten.
    EXPECT_EQ(top[2].at("coverIds").dump(),
              "[" + std::to_string(covers[9]) + "," + std::to_string(covers[8]) + "," +
                  std::to_string(covers[7]) + "," + std::to_string(covers[6]) + "]");
    EXPECT_EQ(top[3].at("count"), 2);
    EXPECT_EQ(top[3].at("hasChildren"), true);
    EXPECT_EQ(
        top[4].dump(),
        R"({"rootId":)" + std::to_string(root) + R"(,"path":")" + L +
            R"(/made","name":"made","count":0,"coverIds":[],"hasChildren":false,"offline":false})");
    // Only registered, never created on disk, yet it is enough to give "made" children.
    exec("INSERT INTO managed_folders (path, created_at) VALUES ('" + L + "/made/inner', 0)");
    EXPECT_EQ(list("")[4].at("hasChildren"), true);

    // Null and blank both mean the root itself, and so does the root's own path with a slash at
    // the end, checked next.
    for (const char* same : {R"(,"parentPath":null)", R"(,"parentPath":"  ")"})
        EXPECT_EQ(list(same), list("")) << same;
    EXPECT_EQ(list(R"(,"parentPath":")" + L + R"(/")"), list(""));
    EXPECT_EQ(list(R"(,"parentPath":")" + L + R"(/flat")").dump(), "[]");
    EXPECT_EQ(list(R"(,"parentPath":")" + L + R"(/deep")")[0].at("path"), L + "/deep/sub");

    // A link inside the root is not followed: its level comes from the index, offline.
    Json through = list(R"(,"parentPath":")" + L + R"(/out")");
    // The root is present, but this level is still marked offline, because its content is known
    // from the index alone.
    ASSERT_EQ(through.size(), 1u);
    EXPECT_EQ(through[0].at("name"), "secret");
    EXPECT_EQ(through[0].at("offline"), true);

    const std::string id = std::to_string(root);
    EXPECT_EQ(error_of("folders_children", R"({"rootId":999,"parentPath":")" + L + R"("})"),
              R"({"code":"not_found","message":"找不到：来源目录不存在"})");
    // The folder "lib2" begins with the text of "lib" but is not inside it, so the check has to
    // compare up to a slash.
    EXPECT_EQ(
        error_of("folders_children", R"({"rootId":)" + id + R"(,"parentPath":")" + L + R"(2/x"})"),
        R"({"code":"invalid_argument","message":"参数无效：文件夹不在这个来源目录里"})");
    // The path would resolve to a folder inside the root, but dots are refused before any such
    // reasoning, as they cannot be compared with stored paths.
    EXPECT_EQ(error_of("folders_children",
                       R"({"rootId":)" + id + R"(,"parentPath":")" + L + R"(/A/../b"})"),
              R"({"code":"invalid_argument","message":"参数无效：文件夹路径里不能有 . 或 .."})");

    // The volume is gone: the level is rebuilt from the index, missing files counted.
    fs::rename(lib, app_.dir() / "elsewhere");
    // The same call as at the start now has no disk to ask. Hidden, special and linked folders and
    // "gone" appear because the index has rows for them, and "made" disappears because it has
    // none.
    Json gone = list("");
    names.clear();
    for (const auto& c : gone) {
        names.push_back(c.at("name"));
        EXPECT_EQ(c.at("offline"), true);
    }
    EXPECT_EQ(names, (std::vector<std::string>{".cache", "A", "b", "covers", "deep", "gone", "link",
                                               "node_modules", "Old.photoslibrary", "out"}));
    // This is "b", which showed 1 while online. With the root away the missing file can't be told
    // from an unplugged one, so both rows count.
    EXPECT_EQ(gone[2].at("count"), 2);
}

namespace {

// Rows of a statement, every column as its SQLite text (NULL as "null").
std::vector<std::vector<std::string>> rows_of(index::Connection& conn, const std::string& sql,
                                              const std::vector<index::SqlValue>& params = {}) {
    // Values are kept as text so that a SQL result and a C++ struct can be compared as two lists
    // of strings. A statement that fails to prepare records a failure and returns no rows, while
    // an error during stepping merely ends the loop.
    std::vector<std::vector<std::string>> out;
    auto st = conn.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return out;
    EXPECT_TRUE(index::bind_sql_values(*st, params));
    while (st->step().value_or(false)) {
        std::vector<std::string> row;
        for (int i = 0; i < st->column_count(); ++i)
            row.push_back(st->is_null(i) ? "null" : st->text(i));
        out.push_back(std::move(row));
    }
    return out;
}

// A library of every mix of the columns the counts read: verdicts (one out of
// range), kinds, sizes, statuses, capture times (none, negative, month ends,
// the last second SQLite can date), date sources and corrections, time zone
// sources, places (empty, NULL, set) and positions.
void seed_mixed_library(index::Connection& conn, int64_t n) {
    // Different divisors per column make the combinations vary from row to row. A latitude is set
    // when i % 10 is below 4 and a longitude when it is below 3, so some rows have half a position
    // and must not count as located. The month-end branch is reached with i % 3 = 0 and so gives
    // 951868799, the last second of 29 February 2000.
    ASSERT_TRUE(conn.execute_batch(fmt::format(R"sql(
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < {})
INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, sort_name, cull_state,
                    kind, status, captured_at_local, date_source, date_source_custom, tz_source,
                    place_city, place_override, gps_lat, gps_lon, camera_model)
SELECT '/mix/' || (i % 7) || '/' || i || '.jpg', i || '.jpg', (i * 7919) % 100000, 0, 0, 0, '',
       CASE WHEN i % 53 = 0 THEN 7 ELSE i % 4 END,
       CASE i % 3 WHEN 0 THEN 'video' WHEN 1 THEN 'live_pair' ELSE 'image' END,
       CASE i % 11 WHEN 0 THEN 'missing' WHEN 1 THEN 'error' ELSE 'ok' END,
       CASE i % 9 WHEN 0 THEN NULL WHEN 1 THEN -86400 * (i % 5) - 1
         WHEN 2 THEN 253402300799 - (i % 3)
         WHEN 3 THEN 951868800 - 1 + (i % 3)
         ELSE (i * 2654435761) % 4102444800 END,
       CASE i % 4 WHEN 0 THEN 'file_modified' WHEN 1 THEN 'exif_digitized'
         WHEN 2 THEN 'file_name' ELSE 'exif_original' END,
       CASE i % 5 WHEN 0 THEN 'user_override' WHEN 1 THEN 'exif_original' WHEN 2 THEN 'file_name'
         ELSE NULL END,
       CASE i % 6 WHEN 0 THEN 'system' WHEN 1 THEN 'metadata' ELSE NULL END,
       CASE i % 7 WHEN 0 THEN '' WHEN 1 THEN NULL ELSE 'City ' || (i % 13) END,
       CASE i % 8 WHEN 0 THEN '' WHEN 1 THEN 'Override' ELSE NULL END,
       CASE WHEN i % 10 < 4 THEN (i % 180) - 90 + (i % 7) * 0.25 END,
       CASE WHEN i % 10 < 3 THEN (i % 360) - 180 + (i % 5) * 0.05 END,
       CASE WHEN i % 3 = 0 THEN NULL ELSE 'Model ' || (i % 9) END
FROM n)sql",
                                                   n)));
}

}  // namespace

// The counts are read from narrow indexes and summed in code; they must be
// those of the single aggregate statements they replace (the sidebar's issue
// counts, those of the lists they open), over any mix of rows.
TEST_F(Navigation, CountsMatchTheAggregateStatementsTheyReplace) {
    {
        auto db = app_.db();
        seed_mixed_library(*db, 5000);
    }
    // Takes a fresh handle for each query, so none is held when the function under test asks for
    // its own.
    auto db_rows = [&](const std::string& sql, const std::vector<index::SqlValue>& params = {}) {
        auto db = app_.db();
        return rows_of(*db, sql, params);
    };
    // The braces receive the scope's condition. A verdict outside 0 to 3, such as the seeded 7,
    // adds to COUNT(*) but to none of the four verdict sums, so the total may exceed their sum.
    const char* kCull =
        "SELECT COUNT(*), COALESCE(SUM(cull_state = 0), 0), COALESCE(SUM(cull_state = 1), 0), "
        "COALESCE(SUM(cull_state = 2), 0), COALESCE(SUM(cull_state = 3), 0), "
        "COALESCE(SUM(CASE WHEN cull_state = 2 THEN size ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN cull_state = 3 THEN size ELSE 0 END), 0), "
        "COALESCE(SUM(CASE WHEN cull_state = 3 AND kind = 'live_pair' THEN 1 ELSE 0 END), 0) "
        "FROM assets WHERE {} AND status <> 'missing'";
    // Four selections: the default scope, favourites, rejected photos and one folder with its
    // subfolders. The seed sets no favourites itself, and the rejected scope makes the other
    // verdict counts fall to zero.
    std::vector<index::BrowseScope> scopes(4);
    scopes[1].kind = index::BrowseScopeKind::Favorites;
    scopes[2].kind = index::BrowseScopeKind::Cull;
    scopes[2].state = domain::CullState::Reject;
    scopes[3].kind = index::BrowseScopeKind::Subtree;
    scopes[3].path = "/mix/3";
    scopes[3].include_children = true;
    for (std::size_t k = 0; k < scopes.size(); ++k) {
        // The reference statement uses the same condition that the browsing lists are built on, so
        // a difference points at the counting and not at the selection.
        auto where = index::browse_where_clause(scopes[k], std::nullopt, {}, std::nullopt);
        ASSERT_TRUE(where);
        auto want = db_rows(fmt::format(fmt::runtime(kCull), where->sql), where->params);
        auto got = cull_counts(*app_.state(), scopes[k], std::nullopt, std::nullopt);
        ASSERT_TRUE(got) << got.error().debug();
        EXPECT_EQ(want[0], (std::vector<std::string>{
                               std::to_string(got->total), std::to_string(got->unreviewed),
                               std::to_string(got->keep), std::to_string(got->maybe),
                               std::to_string(got->reject), std::to_string(got->maybe_bytes),
                               std::to_string(got->reject_bytes), std::to_string(got->reject_live)}))
            << "scope " << k;
    }

    {
        // Each count of a list's photos is the number of photos that list shows.
        auto listed = [&](index::BrowseScopeKind kind) {
            index::BrowseScope scope;
            scope.kind = kind;
            auto where = index::browse_where_clause(scope, std::nullopt, {}, std::nullopt);
            EXPECT_TRUE(where);
            return std::stoll(db_rows("SELECT COUNT(*) FROM assets WHERE " + where->sql, where->params)[0][0]);
        };
        using K = index::BrowseScopeKind;
        // These counts open their own handles and are therefore finished before the handle below
        // is taken.
        const int64_t all = listed(K::All), undated = listed(K::MissingDate),
                      doubtful = listed(K::LowConfidenceDate), placeless = listed(K::MissingPlace),
                      errors = listed(K::Errors);
        auto db = app_.db();
        auto plain = rows_of(
            *db,
            "SELECT COUNT(*), COALESCE(SUM(status = 'missing'), 0), COALESCE(SUM(status <> "
            "'missing' AND gps_lat IS NOT NULL AND gps_lon IS NOT NULL AND "
            "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''), 0) FROM assets");
        auto got = index::count_listed_library_issues(*db);
        ASSERT_TRUE(got) << got.error().debug();
        // The total includes missing files while the plain list does not show them, so they are
        // subtracted before comparing.
        EXPECT_EQ(got->total - got->missing, all);
        EXPECT_EQ(got->date_missing_or_untrusted, undated);
        EXPECT_EQ(got->date_low_confidence, doubtful);
        EXPECT_EQ(got->place_missing, placeless);
        EXPECT_EQ(got->errors, errors);
        EXPECT_EQ(plain[0], (std::vector<std::string>{std::to_string(got->total),
                                                      std::to_string(got->missing),
                                                      std::to_string(got->gps_without_place)}));
        // Guards against a hollow success: if the seed produced no such rows, equal zeros would
        // prove nothing.
        EXPECT_GT(doubtful, 0);
        EXPECT_GT(got->missing, 0);
        // The grouped count reads its own index, never the table: the key of
        // the statement and of the index must stay one expression.
        std::string plan;
        // The last column of a query plan row is its readable text. A temporary B-tree there would
        // mean that SQLite sorts the rows itself instead of reading them in index order.
        for (const auto& r : rows_of(*db, "EXPLAIN QUERY PLAN " + index::library_issue_sql()))
            plan += r.back() + "\n";
        EXPECT_NE(plan.find("idx_assets_issue_key"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }

    {
        // The issue counts over every row (the diagnostics report's): one
        // aggregate over the whole table, no filter on status, a doubtful date
        // before 1970 doubtful too.
        auto db = app_.db();
        // COALESCE puts the corrected date source ahead of the recorded one, and NULLIF turns an
        // empty place into none. These are the same precedence rules as in the lists, here applied
        // to missing files as well.
        auto want = rows_of(
            *db,
            "SELECT COUNT(*), COALESCE(SUM(captured_at_local IS NULL OR captured_at_local < 0 OR "
            "COALESCE(date_source_custom, date_source) IS NULL OR "
            "COALESCE(date_source_custom, date_source) NOT IN ('exif_original', 'user_override')), "
            "0), COALESCE(SUM(captured_at_local IS NOT NULL AND "
            "(COALESCE(date_source_custom, date_source) IN ('exif_digitized', 'file_name', "
            "'file_modified') OR (kind = 'video' AND tz_source = 'system'))), 0), "
            "COALESCE(SUM(COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''), "
            "0), COALESCE(SUM(gps_lat IS NOT NULL AND gps_lon IS NOT NULL AND "
            "COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') = ''), 0), "
            "COALESCE(SUM(status = 'error'), 0), COALESCE(SUM(status = 'missing'), 0) FROM assets");
        auto got = index::count_library_issues(*db);
        ASSERT_TRUE(got) << got.error().debug();
        EXPECT_EQ(want[0], (std::vector<std::string>{
                               std::to_string(got->total),
                               std::to_string(got->date_missing_or_untrusted),
                               std::to_string(got->date_low_confidence),
                               std::to_string(got->place_missing),
                               std::to_string(got->gps_without_place),
                               std::to_string(got->errors), std::to_string(got->missing)}));
        auto listed = index::count_listed_library_issues(*db);
        ASSERT_TRUE(listed);
        // The mix holds what tells the two apart.
        EXPECT_GT(got->date_low_confidence, listed->date_low_confidence);
        EXPECT_GT(got->place_missing, listed->place_missing);
        // Two index reads, no pass over the table.
        std::string plan;
        for (const auto& r : rows_of(*db, "EXPLAIN QUERY PLAN " + index::every_row_issue_sql()))
            plan += r.back() + "\n";
        EXPECT_NE(plan.find("idx_assets_issue_key"), std::string::npos) << plan;
        // The second of the two reads is a range on the capture time with an upper bound, and the
        // plan must show it as such and not as a filter over a scan.
        EXPECT_NE(plan.find("captured_at_local<?"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    }

    // Year and month come from SQLite's own calendar in UTC, which makes it the reference for the
    // month arithmetic done in code. The trusted-date condition is shared with the program so both
    // sides select the same rows.
    const std::string tree_sql = fmt::format(
        "SELECT CAST(strftime('%Y', captured_at_local, 'unixepoch') AS INTEGER) AS year, "
        "CAST(strftime('%m', captured_at_local, 'unixepoch') AS INTEGER) AS month, COUNT(*) "
        "FROM assets WHERE status <> 'missing' AND {} "
        "GROUP BY year, month ORDER BY year DESC, month DESC",
        index::trusted_date_sql());
    auto want_tree = db_rows(tree_sql);
    auto tree = time_tree_counts(*app_.state());
    ASSERT_TRUE(tree) << tree.error().debug();
    std::vector<std::vector<std::string>> got_tree;
    for (const auto& e : *tree)
        got_tree.push_back(
            {std::to_string(e.year), std::to_string(e.month), std::to_string(e.count)});
    // Makes sure that the comparison spans many months, among them ones before 1970 and in the
    // year 9999, and not just a few common ones.
    EXPECT_GT(want_tree.size(), 100u);
    EXPECT_EQ(got_tree, want_tree);

    // Every day of a stretch of years, at its first and last second, falls in
    // the month SQLite's calendar gives it.
    exec("DELETE FROM assets");
    // Day 10957 is 1 January 2000, and days 2931000 to 2932500 lie near the end of the year 9998.
    // The 3001 days with two seconds each give 6002 rows, and being off by one second at midnight
    // would move a photo into the wrong month.
    exec(R"sql(
WITH RECURSIVE d(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM d WHERE i < 3000)
INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, sort_name,
                    captured_at_local, date_source)
SELECT '/days/' || i || '-' || s, 'x', 0, 0, 0, 0, '',
       (CASE WHEN i < 1500 THEN 10957 + i ELSE 2931000 + i - 1500 END) * 86400 + s, 'exif_original'
FROM d, (SELECT 0 AS s UNION ALL SELECT 86399))sql");
    want_tree = db_rows(tree_sql);
    tree = time_tree_counts(*app_.state());
    ASSERT_TRUE(tree);
    got_tree.clear();
    for (const auto& e : *tree)
        got_tree.push_back(
            {std::to_string(e.year), std::to_string(e.month), std::to_string(e.count)});
    EXPECT_EQ(got_tree, want_tree);
    // Past the last second SQLite can date the month is not a number: refused.
    exec("UPDATE assets SET captured_at_local = 253402300800 WHERE rowid = 1");
    tree = time_tree_counts(*app_.state());
    // One undatable row fails the whole tree. It is not dropped quietly, as the months would then
    // no longer add up to the photos.
    ASSERT_FALSE(tree);
    EXPECT_EQ(tree.error().code(), "database");
}

// The map groups the positions in code, rounding as SQLite rounds; its cells,
// counts, covers and totals must be those of the grouped statement it
// replaces (the means may differ in the last bits, the sums' order being the
// walk's), with and without a root whose missing assets stay selected, for
// scopes that narrow the selection by other columns than the position.
TEST_F(Navigation, MapMatchesTheGroupedStatementItReplaces) {
    {
        auto db = app_.db();
        seed_mixed_library(*db, 6000);
        // Quotients exactly half-way between two cells, on both sides of zero.
        ASSERT_TRUE(db->execute_batch(
            "UPDATE assets SET mtime = id * 3, gps_lat = (id % 40 - 20) * 0.25, "
            "gps_lon = (id % 30 - 15) * 0.05 WHERE id % 17 = 0"));
    }
    // Takes its parameters in the order of its question marks: the precision twice, the scope's
    // own, the four bounds if a box is used, then the limit. MIN(id) picks the cover, and the join
    // then reads that photo's time and place.
    const char* kOld =
        "WITH grouped AS (\nSELECT CAST(ROUND(gps_lat / ?) AS INTEGER) AS cell_lat,\n"
        "CAST(ROUND(gps_lon / ?) AS INTEGER) AS cell_lon,\nCOUNT(*) AS count,\n"
        "AVG(gps_lat) AS lat,\nAVG(gps_lon) AS lon,\nMIN(id) AS cover_id\nFROM assets\n"
        "WHERE {}\nAND gps_lat IS NOT NULL AND gps_lon IS NOT NULL{}\nGROUP BY cell_lat, "
        "cell_lon\n)\nSELECT g.cell_lat, g.cell_lon, g.count, g.lat, g.lon, g.cover_id,\n"
        "a.mtime,\nNULLIF(COALESCE(NULLIF(a.place_override, ''),\nNULLIF(a.place_city, ''), ''), "
        "'')\nFROM grouped g\nJOIN assets a ON a.id = g.cover_id\n"
        "ORDER BY g.count DESC, g.cell_lat, g.cell_lon\nLIMIT ?";
    using K = index::BrowseScopeKind;
    // The default scope, then a verdict, a folder, a place and failed files, so that the selection
    // depends on columns other than the position.
    std::vector<index::BrowseScope> scopes(5);
    scopes[1].kind = K::Cull;
    scopes[1].state = domain::CullState::Keep;
    scopes[2].kind = K::Subtree;
    scopes[2].path = "/mix/3";
    scopes[2].include_children = true;
    scopes[3].kind = K::Place;
    scopes[3].place = "City 5";
    scopes[4].kind = K::Errors;
    index::BrowseRequest request;
    // The order matters: the root inserted in the second round stays in the database, so the round
    // without it has to come first.
    for (bool offline : {false, true}) {
        if (offline) exec("INSERT INTO roots (path, added_at) VALUES ('/mix', 0)");
        // The reference gets by hand the path prefix that map_clusters has to work out from the
        // roots table. It ends in a slash so that it covers what lies in the folder and no
        // neighbour with a longer name.
        const std::vector<std::string> prefixes =
            offline ? std::vector<std::string>{"/mix/"} : std::vector<std::string>{};
        for (const auto& scope : scopes)
            for (double p : {0.5, 0.25, 0.1, 0.05, 3.0, 45.0})
                for (bool boxed : {false, true}) {
                    request.scope = scope;
                    const std::array<double, 4> box{-30, -100, 45.5, 20};
                    auto where = index::browse_where_clause(request.scope, std::nullopt, prefixes,
                                                            std::nullopt);
                    ASSERT_TRUE(where);
                    std::vector<index::SqlValue> params{p, p};
                    params.insert(params.end(), where->params.begin(), where->params.end());
                    // The box is stored as two corners, whereas BETWEEN wants the latitude pair
                    // and then the longitude pair, hence the order 0, 2, 1, 3.
                    if (boxed) params.insert(params.end(), {box[0], box[2], box[1], box[3]});
                    // One more than the 4000 clusters the map keeps. Had a case more cells than
                    // that, the sizes compared below would differ.
                    params.emplace_back(int64_t{4001});
                    std::vector<std::vector<std::string>> want, want_total;
                    {
                        auto db = app_.db();
                        want = rows_of(
                            *db,
                            fmt::format(fmt::runtime(kOld), where->sql,
                                        boxed
                                            ? " AND gps_lat BETWEEN ? AND ? AND gps_lon BETWEEN ? "
                                              "AND ?"
                                            : ""),
                            params);
                        // Counted without the box, because the reported total covers the whole
                        // selection wherever the map is looking.
                        want_total = rows_of(*db, "SELECT COUNT(*) FROM assets WHERE " + where->sql,
                                             where->params);
                    }
                    auto got = map_clusters(*app_.state(), request, p,
                                            boxed ? std::optional(box) : std::nullopt);
                    ASSERT_TRUE(got) << got.error().debug();
                    const std::string what =
                        fmt::format("scope {} p {} boxed {} offline {}", index::to_str(scope.kind),
                                    p, boxed, offline);
                    EXPECT_EQ(std::to_string(got->total), want_total[0][0]) << what;
                    ASSERT_EQ(got->clusters.size(), want.size()) << what;
                    EXPECT_GT(want.size(), 1u);
                    for (std::size_t i = 0; i < want.size(); ++i) {
                        const auto& c = got->clusters[i];
                        // Columns 3 and 4, the means, are left out of the exact match and compared
                        // with a tolerance below. The row index takes part, so the order of the
                        // clusters is tested too. A cluster without a place gives "null", the same
                        // text rows_of uses for NULL.
                        EXPECT_EQ((std::vector<std::string>{
                                      std::to_string(c.cell_lat), std::to_string(c.cell_lon),
                                      std::to_string(c.count), std::to_string(*c.cover_asset_id),
                                      std::to_string(*c.cover_mtime), c.place.value_or("null")}),
                                  (std::vector<std::string>{want[i][0], want[i][1], want[i][2],
                                                            want[i][5], want[i][6], want[i][7]}))
                            << what << " row " << i;
                        EXPECT_NEAR(c.lat, std::stod(want[i][3]), 1e-9) << what;
                        EXPECT_NEAR(c.lon, std::stod(want[i][4]), 1e-9) << what;
                    }
                }
    }
}

// The folder tree gathers counts, depth and covers in one walk, splitting
// paths as SQLite's substr and instr split them; its children must be those of
// the grouped statements it replaces, broken UTF-8 and case twins included.
TEST_F(Navigation, FolderChildrenMatchTheGroupedStatementsTheyReplace) {
    // This folder is never created, so the listing has to come from the index alone and missing
    // files are counted.
    const std::string L = (app_.dir() / "unplugged").string();
    int64_t root = 0;
    {
        auto db = app_.db();
        ASSERT_TRUE(db->execute_batch("INSERT INTO roots (path, added_at) VALUES ('" + L + "', 0)"));
        root = db->last_insert_rowid();
        // Names: case twins, accents, CJK, a stray continuation byte after an
        // ASCII letter, a lead byte right before the slash, a truncated sequence.
        ASSERT_TRUE(db->execute_batch(fmt::format(R"sql(
CREATE TEMP TABLE names(k INTEGER PRIMARY KEY, name TEXT);
INSERT INTO names(name) VALUES ('a'), ('A'), ('b'), ('B'), ('aB'), ('Ab'), ('été'), ('Été'),
  ('中文'), (CAST(X'6180' AS TEXT)), (CAST(X'62C3' AS TEXT)), (CAST(X'E4B8' AS TEXT)),
  (CAST(X'C3A9C3' AS TEXT)), ('z z'), ('.hidden');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)
INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, sort_name, status,
                    captured_at_local)
SELECT '{0}/' || (SELECT name FROM names WHERE k = 1 + i % 15)
       || CASE i % 4 WHEN 0 THEN '/deep/' WHEN 1 THEN CAST(X'2FC32F' AS TEXT) ELSE '/' END
       || i || '.jpg', 'x', 0, 0, 0, 0, '',
       CASE WHEN i % 13 = 0 THEN 'missing' ELSE 'ok' END,
       CASE WHEN i % 5 = 0 THEN NULL ELSE 1600000000 + (i % 37) * 1000 END
FROM n;
INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, sort_name)
VALUES ('{0}/flat.jpg', 'x', 0, 0, 0, 0, ''), ('{0}//lead.jpg', 'x', 0, 0, 0, 0, '');
)sql",
                                                      L)));
    }
    // The first bound is the folder with its slash, and the second is the exclusive end of the
    // paths that start with it. Comparing against both selects the subtree without LIKE.
    const auto range = index::folder_prefix_range(L);
    auto want_rows = [&](const std::string& sql) {
        auto db = app_.db();
        return rows_of(*db, sql, {range.first, range.second});
    };
    // A slash at position 1 or none at all is left out, which excludes the two rows "//lead.jpg"
    // and "flat.jpg": neither lies in a named child folder.
    auto names = want_rows(
        "WITH rel AS (\nSELECT substr(path, length(?1) + 1) AS rest\nFROM assets\n"
        "WHERE path >= ?1 AND path < ?2\n)\n"
        "SELECT substr(rest, 1, instr(rest, '/') - 1) AS name, COUNT(*) AS count\n"
        "FROM rel\nWHERE instr(rest, '/') > 1\nGROUP BY name\nORDER BY name COLLATE NOCASE");
    // A child has folders of its own when what follows its first slash contains another slash. For
    // "a/deep/4.jpg" the remainder "deep/4.jpg" does, for "a/2.jpg" it does not.
    auto deeper = want_rows(
        "WITH rel AS (\nSELECT substr(path, length(?1) + 1) AS rest\nFROM assets\n"
        "WHERE path >= ?1 AND path < ?2\n)\n"
        "SELECT substr(rest, 1, instr(rest, '/') - 1) AS child,\nCOUNT(*) AS count,\n"
        "MAX(CASE WHEN instr(substr(rest, instr(rest, '/') + 1), '/') > 0\n"
        "THEN 1 ELSE 0 END) AS deeper\nFROM rel\nWHERE instr(rest, '/') > 1\nGROUP BY child");
    // The four covers are those with a date first, then the latest capture, then the highest id.
    // Capture times repeat every 37 steps, so the id often has to decide.
    auto covers = want_rows(
        "WITH rel AS (\nSELECT id, substr(path, length(?1) + 1) AS rest, captured_at_local\n"
        "FROM assets\nWHERE path >= ?1 AND path < ?2\n),\n"
        "ranked AS (\nSELECT substr(rest, 1, instr(rest, '/') - 1) AS child, id,\n"
        "ROW_NUMBER() OVER (\nPARTITION BY substr(rest, 1, instr(rest, '/') - 1)\n"
        "ORDER BY (captured_at_local IS NULL) ASC,\ncaptured_at_local DESC, id DESC\n"
        ") AS rn\nFROM rel\nWHERE instr(rest, '/') > 1\n)\n"
        "SELECT child, id FROM ranked WHERE rn <= 4 ORDER BY child, rn");
    // Keyed by the raw bytes of the name, so case twins and names with broken UTF-8 stay separate
    // folders.
    std::map<std::string, std::pair<std::string, std::string>> figures;
    for (const auto& r : deeper) figures[r[0]] = {r[1], r[2] == "1" ? "true" : "false"};
    std::map<std::string, std::string> cover_ids;
    for (const auto& r : covers) cover_ids[r[0]] += (cover_ids[r[0]].empty() ? "" : ",") + r[1];
    std::vector<std::string> want;
    // Packs a child into one line of name, count, has children and covers, so that a mismatch
    // prints everything about it. The listing is packed the same way below.
    for (const auto& r : names)
        want.push_back(r[0] + "|" + r[1] + "|" + figures[r[0]].second + "|" + cover_ids[r[0]]);
    // The listing is then sorted by the Unicode lower case, stably.
    std::stable_sort(want.begin(), want.end(), [](const std::string& a, const std::string& b) {
        // No seeded name contains a bar, so cutting at the first one gives back the name. Names
        // such as "a" and "A" compare equal here and keep the order that the query gave them.
        return to_lower_unicode(a.substr(0, a.find('|'))) <
               to_lower_unicode(b.substr(0, b.find('|')));
    });

    auto got = folder_children(*app_.state(), root, std::nullopt);
    ASSERT_TRUE(got) << got.error().debug();
    std::vector<std::string> listed;
    for (const auto& c : *got) {
        std::string ids;
        for (int64_t id : c.cover_ids) ids += (ids.empty() ? "" : ",") + std::to_string(id);
        listed.push_back(c.name + "|" + std::to_string(c.count) + "|" +
                         (c.has_children ? "true" : "false") + "|" + ids);
        EXPECT_TRUE(c.offline);
        // The child's path must be the stored prefix plus the unchanged name, even where the name
        // isn't valid UTF-8, or opening that folder would find no rows.
        EXPECT_EQ(c.path, range.first + c.name);
    }
    EXPECT_GT(want.size(), 10u);
    // Compares lists and not sets, so the order of the folders and of their covers counts as much
    // as the figures.
    EXPECT_EQ(listed, want);
}
