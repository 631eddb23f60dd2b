// Settings and the library overview over the loopback bridge: the snapshot, the
// validation answers, the change event, and the keyset pages of the gallery.

#include <gtest/gtest.h>

#include "index/migrations.hpp"
#include "served.hpp"

using namespace tavrin;
using namespace std::chrono_literals;
using testkit::AppProcess;
using testkit::Served;
using testkit::error_of;

namespace {

// The snapshot when nothing has been set, compared as text, so the order of the keys matters.
// currentTzOffsetMin follows from the TZ the test starts with: Asia/Shanghai is UTC+8, and 8 * 60
// = 480.
constexpr const char* kDefaults =
    R"({"settings":{"timezoneMode":"auto","cameraTzOffsetMin":null,"currentTzOffsetMin":480,)"
    R"("appearance":{"theme":"system","language":"system"},)"
    R"("preview":{"live":{"autoplay":false,"loop":false,"muted":true},)"
    R"("video":{"autoplay":false,"loop":false},"preloadNeighbors":true,"showFilmstrip":false,)"
    R"("showFaces":true,"showFaceNames":true},)"
    R"("browse":{"view":"grid","sort":"captured","direction":"desc","group":"none","tileSize":176,)"
    R"("display":{"filename":false,"date":true,"place":false,"camera":false,"size":false}},)"
    R"("organize":{"renameTemplate":"{date:yyyy-MM-dd}_{time:HHmmss}","autoAddDestinationRoot":true},)"
    R"("updates":{"autoCheck":true},"shortcuts":{}},"explicit":[]})";

}  // namespace

// Refusals and successes are mixed on one connection while a stream records the events, so the
// test can match the announcements against the answers at the end.
TEST(SettingsOverBridge, SnapshotValidationAndChangeEvent) {
    testkit::TempDir home;
    Served s(home.path(), {"TZ=Asia/Shanghai"});
    ASSERT_TRUE(s.client);
    // Opened before the first change, since the test later counts the events from the very
    // beginning.
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto& c = *s.client;

    EXPECT_EQ(c.invoke("settings_get").dump(),
              std::string(R"({"ok":true,"result":)") + kDefaults + "}");

    // Two bad keys and a good one: nothing is stored, and the refusal names the
    // bad key that sorts first by bytes ("browse.tile_size" < "browse.view").
    const std::string range = "参数无效：设置项 browse.tile_size 必须在 96–360 之间，并以 8 为步长";
    // 97 lies within 96 to 360 but is one above the lowest value, not a multiple of 8 above it.
    // The patch names browse.view first, so the error about the tile size comes from the sorting
    // and not from the order sent.
    auto bad = parse_json_keep_duplicates(
        R"({"patch":{"browse.view":"tiles","appearance.theme":"dark","browse.tile_size":97}})");
    ASSERT_TRUE(bad);
    EXPECT_EQ(c.invoke("settings_patch", *bad), error_of("invalid_argument", range));
    EXPECT_EQ(c.invoke("settings_patch", Json{{"patch", {{"browse.tile_size", 97}}}}),
              error_of("invalid_argument", range));
    // A repeated key reaches the store as sent: its last value counts.
    auto twice =
        parse_json_keep_duplicates(R"({"patch":{"browse.tile_size":104,"browse.tile_size":97}})");
    ASSERT_TRUE(twice);
    EXPECT_EQ(c.invoke("settings_patch", *twice), error_of("invalid_argument", range));
    // Still empty after the three refusals: neither the valid theme nor the 104 that came first in
    // the repeated key was kept.
    EXPECT_EQ(c.invoke("settings_get")["result"]["explicit"], Json::array());

    // 104 is 96 + 8, the first step above the lower bound.
    Json p104 = c.invoke("settings_patch", Json{{"patch", {{"browse.tile_size", 104}}}});
    ASSERT_EQ(p104["ok"], true) << p104.dump();
    EXPECT_EQ(p104["result"]["settings"]["browse"]["tileSize"], 104);
    EXPECT_EQ(p104["result"]["explicit"], Json::array({"browse.tile_size"}));
    // 360 is 96 + 33 * 8, so the upper bound itself is accepted.
    Json p360 = c.invoke("settings_patch", Json{{"patch", {{"browse.tile_size", 360}}}});
    ASSERT_EQ(p360["ok"], true) << p360.dump();
    EXPECT_EQ(p360["result"]["settings"]["browse"]["tileSize"], 360);

    // Offsets: fixed needs one; 345 passes, 350 and 850 do not and store nothing.
    EXPECT_EQ(c.invoke("settings_update", Json{{"timezoneMode", "fixed"}}),
              error_of("invalid_argument", "参数无效：固定偏移模式需要先选择一个时区"));
    const std::string offset_text =
        "参数无效：时区偏移必须是 15 分钟的整数倍，且在 UTC-12:00 到 UTC+14:00 之间";
    // 350 is 23 * 15 + 5 and so falls between two steps.
    EXPECT_EQ(
        c.invoke("settings_update", Json{{"timezoneMode", "fixed"}, {"cameraTzOffsetMin", 350}}),
        error_of("invalid_argument", offset_text));
    // 850 is beyond the upper end of 14 * 60 = 840, and the offset is checked even though the mode
    // is auto.
    EXPECT_EQ(
        c.invoke("settings_update", Json{{"timezoneMode", "auto"}, {"cameraTzOffsetMin", 850}}),
        error_of("invalid_argument", offset_text));
    // 345 is 23 * 15, or UTC+05:45. The mode goes out as an object with a null value, a form
    // accepted like the plain string; the snapshot answers with the string.
    Json fixed = c.invoke("settings_update",
                          Json{{"timezoneMode", {{"fixed", nullptr}}}, {"cameraTzOffsetMin", 345}});
    ASSERT_EQ(fixed["ok"], true) << fixed.dump();
    EXPECT_EQ(fixed["result"]["settings"]["timezoneMode"], "fixed");
    EXPECT_EQ(fixed["result"]["settings"]["cameraTzOffsetMin"], 345);
    // The explicit list uses the stored key names, so timezoneMode shows up as sort_timezone_mode.
    // It is sorted, and it still holds the tile size from the earlier patches.
    EXPECT_EQ(fixed["result"]["explicit"],
              Json::array({"browse.tile_size", "camera_tz_offset_min", "sort_timezone_mode"}));
    // Variant names are case-sensitive. An argument that cannot be decoded gives a string as the
    // error, whereas a value the command refuses gives an object with a code.
    EXPECT_EQ(
        c.invoke("settings_update", Json{{"timezoneMode", "Fixed"}}).dump(),
        R"({"ok":false,"error":"invalid args `timezoneMode` for command `settings_update`: unknown variant `Fixed`, expected one of `auto`, `fixed`, `wall`"})");

    // Only the three successful changes were announced, each with the snapshot it
    // answered, in order: neither the reads nor the refusals sent an event.
    auto frames = testkit::frames_until(stream, [](const auto& f) {
        return testkit::app_events(f, "settings://changed").size() >= 3;
    });
    // An event sent by a refusal would take a place among these three and fail the count or the
    // comparison with the answers.
    auto changed = testkit::app_events(frames, "settings://changed");
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed[0].dump(), p104["result"].dump());
    EXPECT_EQ(changed[1].dump(), p360["result"].dump());
    EXPECT_EQ(changed[2].dump(), fixed["result"].dump());

    // A reset of every scope forgets all of it and is announced too.
    Json reset = c.invoke("settings_reset_all", Json{{"scope", nullptr}});
    ASSERT_EQ(reset["ok"], true) << reset.dump();
    // Equal to the defaults down to the empty explicit list, so the reset removes the stored
    // values and does not store the defaults in their place.
    EXPECT_EQ(reset["result"].dump(), kDefaults);
    // The stream keeps its earlier frames, so the wait is for a total of four: the three changes
    // and the reset.
    frames = testkit::frames_until(stream, [](const auto& f) {
        return testkit::app_events(f, "settings://changed").size() >= 4;
    });
    EXPECT_EQ(testkit::app_events(frames, "settings://changed").size(), 4u);
    EXPECT_EQ(c.invoke("settings_reset", Json{{"keys", {"no.such"}}}),
              error_of("invalid_argument", "参数无效：未知设置项：no.such"));
}

// Walks the gallery in pages of two over rows chosen for the awkward cases: a tie in capture time,
// photos without one, a file with an error and a missing file.
TEST(LibraryOverBridge, GalleryPagesAndStatistics) {
    testkit::TempDir home;
    {
        auto db_path = AppProcess::data_dir(home.path()) / "library.sqlite";
        // The application has not run in this home yet, so the test makes the directory and the
        // database itself.
        std::filesystem::create_directories(db_path.parent_path());
        auto db = index::open_library_db(db_path);
        ASSERT_TRUE(db) << db.error().debug();
        // Rows 1 and 2 share the capture time 100, rows 3 and 5 have none, and row 6 would come
        // first by its time but is missing.
        ASSERT_TRUE(db->execute_batch(
            "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
            "captured_at_local, kind, status, favorite, date_source) VALUES "
            "(1, '/p/1.jpg', '1.jpg', 10, 1, 0, 0, 100, 'image', 'ok', 1, 'exif_original'), "
            "(2, '/p/2.jpg', '2.jpg', 10, 2, 0, 0, 100, 'image', 'ok', 0, 'file_modified'), "
            "(3, '/p/3.mov', '3.mov', 300, 3, 0, 0, NULL, 'video', 'ok', 0, 'file_modified'), "
            "(4, '/p/4.heic', '4.heic', 10, 4, 0, 0, 50, 'live_pair', 'ok', 0, 'exif_original'), "
            "(5, '/p/5.jpg', '5.jpg', 10, 5, 0, 0, NULL, 'image', 'error', 0, 'file_modified'), "
            "(6, '/p/6.jpg', '6.jpg', 10, 6, 0, 0, 200, 'image', 'missing', 1, 'exif_original')"));
    }
    Served s(home.path(), {"TZ=Asia/Shanghai"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;

    auto ids = [](const Json& page) {
        std::vector<int64_t> out;
        for (const auto& r : page["rows"]) out.push_back(r["id"].get<int64_t>());
        return out;
    };
    Json first = c.invoke("assets_query", Json{{"cursor", nullptr}, {"limit", 2}});
    ASSERT_EQ(first["ok"], true) << first.dump();
    // Newest first, and the higher id first within a tie, so 2 comes before 1. Row 6 is left out.
    EXPECT_EQ(ids(first["result"]), (std::vector<int64_t>{2, 1}));
    // The cursor carries the id as well because the time alone could not tell row 1 from row 2,
    // which share it.
    EXPECT_EQ(first["result"]["nextCursor"].dump(), R"({"capturedAtLocal":100,"id":1})");
    // Five of the six rows: the one with an error counts, the missing one does not.
    EXPECT_EQ(first["result"]["total"], 5);
    EXPECT_EQ(first["result"]["rows"][0].dump(),
              R"({"id":2,"filename":"2.jpg","path":"/p/2.jpg","capturedAtLocal":100,)"
              R"("dateSource":"file_modified","kind":"image","status":"ok","mtime":2})");

    // The cursor goes back as the page gave it, and in its two-element form.
    Json second =
        c.invoke("assets_query", Json{{"cursor", first["result"]["nextCursor"]}, {"limit", 2}});
    ASSERT_EQ(second["ok"], true) << second.dump();
    // After (100, 1) comes row 4 with 50, then the undated rows, again by falling id. The page
    // ends between 5 and 3, so the next cursor has to carry a null time.
    EXPECT_EQ(ids(second["result"]), (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(second["result"]["nextCursor"].dump(), R"({"capturedAtLocal":null,"id":5})");
    // The total comes with the first page only; a page asked for with a cursor answers null.
    EXPECT_TRUE(second["result"]["total"].is_null());
    Json third =
        c.invoke("assets_query", Json{{"cursor", Json::array({nullptr, 5})}, {"limit", 2}});
    ASSERT_EQ(third["ok"], true) << third.dump();
    EXPECT_EQ(ids(third["result"]), (std::vector<int64_t>{3}));
    // One row for a limit of 2 means the end is reached, so there is no further cursor.
    EXPECT_TRUE(third["result"]["nextCursor"].is_null());

    // Without arguments the default limit holds all five rows, in the same order as the three
    // pages put together.
    Json all = c.invoke("assets_query");
    EXPECT_EQ(ids(all["result"]), (std::vector<int64_t>{2, 1, 4, 5, 3}));

    EXPECT_EQ(
        c.invoke("assets_query", Json{{"cursor", {{"capturedAtLocal", 1}}}}).dump(),
        R"({"ok":false,"error":"invalid args `cursor` for command `assets_query`: missing field `id`"})");
    // The parser keeps both ids so that the repeat reaches the application. A cursor refuses it,
    // while a settings patch takes the last value.
    auto dup = parse_json_keep_duplicates(R"({"cursor":{"id":1,"id":2}})");
    ASSERT_TRUE(dup);
    EXPECT_EQ(
        c.invoke("assets_query", *dup).dump(),
        R"({"ok":false,"error":"invalid args `cursor` for command `assets_query`: duplicate field `id`"})");
    EXPECT_EQ(
        c.invoke("assets_query", Json{{"limit", 1.5}}).dump(),
        R"({"ok":false,"error":"invalid args `limit` for command `assets_query`: invalid type: floating point `1.5`, expected i64"})");

    // The figures differ in whether they count the missing row 6. It is in total, in images (1, 2,
    // 5, 6) and in trustedDate (1, 4, 6), but not in favorites, which gives 1 though rows 1 and 6
    // are both marked, nor in byDateSource, which counts only 1 and 4 for exif_original. Rows
    // dated by file_modified do not appear in byDateSource at all.
    EXPECT_EQ(c.invoke("library_stats").dump(),
              R"({"ok":true,"result":{"total":6,"ok":4,"error":1,"missing":1,"images":4,)"
              R"("videos":1,"livePairs":1,"videoBytes":300,"unplayableVideos":1,"withGps":0,)"
              R"("trustedDate":3,"favorites":1,)"
              R"("byDateSource":[{"source":"exif_original","count":2}],)"
              R"("listedVideos":1,"listedVideoBytes":300,"listedUnplayableVideos":1}})");
}
