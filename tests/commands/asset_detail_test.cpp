/*
 * Drives the asset detail commands through the command dispatcher against a fixture database, and
 * checks the date-suggestion rules and the desktop opener's argument list directly. Rows go in
 * with add(), raw SQL then sets columns or tables the helper is not used for, and the JSON reply
 * is compared with what was stored. Selections share one contract: ids are de-duplicated, unknown
 * ids dropped, results given in id order, and more than 5000 requested ids refused. Replies must
 * be checked for success before their value is read, so most tests assert ok() first.
 */
#include "commands/asset_detail.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "commands/dispatch.hpp"
#include "domain/datetime.hpp"
#include "index/date_suggestions.hpp"
#include "lib/blocking_pool.hpp"
#include "shell/opener.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/recording_app.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::RecordingApp;

namespace {

// Adds raw SQL and selection arguments to the shared command fixture, whose application and
// dispatcher the helpers use. Rows added by a test are therefore visible to the commands it calls.
class AssetDetailCommands : public testkit::CommandTest {
  protected:
    Reply call(std::string_view name, const Json& args) { return dispatcher_.invoke(name, args); }
    // Runs one or more statements as a batch. ASSERT_TRUE returns from this helper alone: a failed
    // statement marks the test failed, but the calling test body carries on with the data as it
    // was.
    void sql(const std::string& statement) {
        auto db = app_.db();
        auto r = db->execute_batch(statement);
        ASSERT_TRUE(r) << r.error().debug();
    }
    // Builds the {"assetIds": [...]} argument. Going through a vector makes an empty span an empty
    // array, which the empty-selection checks rely on.
    Json ids_json(std::span<const int64_t> ids) { return Json{{"assetIds", Json(std::vector<int64_t>(ids.begin(), ids.end()))}}; }
};

}  // namespace

// Fills nearly the whole row with distinct values, so that a field wired to the wrong column shows
// up as a wrong number or text.
TEST_F(AssetDetailCommands, RecordCarriesEveryStoredFactInOrder) {
    int64_t id = add({.path = "/lib/trip/clip.mov",
                      .size = 12345,
                      .mtime = 1'600'000'000,
                      .captured_at_local = 1'500'000'000,
                      .captured_at_utc = 1'499'992'800,
                      .date_source = "exif_original",
                      .date_source_custom = "user_override",
                      .tz_source = "metadata",
                      .kind = "video",
                      .place_city = "Lyon",
                      .place_override = "Paris",
                      .camera_model = "X100V",
                      .camera_make = "Fujifilm",
                      .orientation = 6,
                      .duration_ms = 4200,
                      .video_playable = 1,
                      .favorite = 1,
                      .cull_state = 7});
    // SQLite reads 9e999 as infinity, which JSON cannot hold, and gps_lon gets an integer literal
    // to show that it still comes out as a float. The statement is an fmt format, so {0} is the
    // asset id in both places and the doubled braces store a plain {} as edit_json.
    sql(fmt::format(
        "UPDATE assets SET tz_offset_min = 120, gps_lat = 9e999, gps_lon = 4, place_country = 'FR', "
        "content_hash = 'abc', mime = 'video/quicktime', video_codec = 'hevc', audio_codec = 'aac', "
        "video_fps = 29.97, video_rotation = 90, has_audio = 1, lens_make = 'Fujifilm', "
        "lens_model = 'XF23', f_number = 2, exposure_time_s = 0.004, iso = 400, "
        "focal_length_mm = 23.0, focal_length_35mm = 35, exposure_bias_ev = -0.7, "
        "exposure_program = 3, metering_mode = 5, white_balance = 0, flash = 16, "
        "color_space = 1, software = 'fw 1.2', artist = 'Me', copyright = '(c) Me', "
        "body_serial = 'SN1', live_motion_path = '/lib/trip/clip.mp4', created_at = 11, "
        "updated_at = 22 WHERE id = {0};"
        "INSERT INTO sidecars (asset_id, edit_json, updated_at, has_edit) VALUES ({0}, '{{}}', 77, 1);",
        id));
    Reply r = call("asset_get", Json{{"assetId", id}});
    ASSERT_TRUE(r.ok()) << (r.error() ? r.error()->debug() : *r.rejection());
    const Json& d = r.value();
    // Collects the keys in iteration order, since the order itself is under test. The vector
    // comparison fails on a missing, extra or moved key, so a new field has to be added to the
    // expected list at its exact position.
    std::vector<std::string> keys;
    for (auto it = d.begin(); it != d.end(); ++it) keys.push_back(it.key());
    const std::vector<std::string> expected = {
        "id", "path", "filename", "size", "mtime", "capturedAtLocal", "tzOffsetMin",
        "capturedAtUtc", "dateSource", "dateCustom", "gpsLat", "gpsLon", "placeCity",
        "placeCountry", "placeOverride", "place", "placeSource", "width", "height",
        "orientation", "kind", "status", "cameraMake", "cameraModel", "camera", "contentHash",
        "errorNote", "errorCode", "errorDetail", "createdAt", "updatedAt", "hasLiveMotion",
        "offline", "editRevision", "hasEdit", "mime", "durationMs", "videoCodec", "audioCodec",
        "videoFps", "videoRotation", "hasAudio", "videoPlayable", "tzSource", "favorite",
        "cullState", "lensMake", "lensModel", "fNumber", "exposureTimeS", "iso", "focalLengthMm",
        "focalLength35mm", "exposureBiasEv", "exposureProgram", "meteringMode", "whiteBalance",
        "flash", "colorSpace", "software", "artist", "copyright", "bodySerial",
        // added after the record's own keys
        "fileVersion"};
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(d["filename"], "clip.mov");
    EXPECT_EQ(d["size"], 12345);
    EXPECT_EQ(d["tzOffsetMin"], 120);
    // The custom source wins: the row holds exif_original in date_source and user_override in
    // date_source_custom, and the latter is reported and sets dateCustom.
    EXPECT_EQ(d["dateSource"], "user_override");
    EXPECT_EQ(d["dateCustom"], true);
    EXPECT_TRUE(d["gpsLat"].is_null());  // stored infinity
    EXPECT_EQ(d["gpsLon"], 4.0);
    EXPECT_TRUE(d["gpsLon"].is_number_float());
    // The override hides the geocoded city Lyon, but placeCountry still comes from the stored
    // country.
    EXPECT_EQ(d["place"], "Paris");
    EXPECT_EQ(d["placeSource"], "override");
    EXPECT_EQ(d["placeCountry"], "FR");
    // The model stands alone when there is one; the make, Fujifilm, is not put in front of it.
    EXPECT_EQ(d["camera"], "X100V");
    EXPECT_EQ(d["kind"], "video");
    EXPECT_EQ(d["status"], "ok");
    // The reply turns the stored live_motion_path into a flag.
    EXPECT_EQ(d["hasLiveMotion"], true);
    EXPECT_EQ(d["offline"], false);
    // The revision is the sidecar's updated_at, 77, not the asset's own updated_at, 22, which is
    // checked separately below.
    EXPECT_EQ(d["editRevision"], 77);
    EXPECT_EQ(d["hasEdit"], true);
    EXPECT_EQ(d["durationMs"], 4200);
    EXPECT_EQ(d["videoCodec"], "hevc");
    EXPECT_EQ(d["audioCodec"], "aac");
    EXPECT_DOUBLE_EQ(d["videoFps"].get<double>(), 29.97);
    EXPECT_EQ(d["videoRotation"], 90);
    EXPECT_EQ(d["hasAudio"], true);
    EXPECT_EQ(d["videoPlayable"], true);
    EXPECT_EQ(d["tzSource"], "metadata");
    EXPECT_EQ(d["favorite"], true);
    // The stored cull_state is 7, and a number with no matching state reads as unreviewed instead
    // of failing the record.
    EXPECT_EQ(d["cullState"], "unreviewed");
    EXPECT_EQ(d["lensModel"], "XF23");
    EXPECT_EQ(d["fNumber"], 2.0);
    EXPECT_DOUBLE_EQ(d["exposureTimeS"].get<double>(), 0.004);
    EXPECT_EQ(d["iso"], 400);
    EXPECT_EQ(d["focalLength35mm"], 35);
    EXPECT_DOUBLE_EQ(d["exposureBiasEv"].get<double>(), -0.7);
    EXPECT_EQ(d["flash"], 16);
    EXPECT_EQ(d["bodySerial"], "SN1");
    EXPECT_EQ(d["createdAt"], 11);
    EXPECT_EQ(d["updatedAt"], 22);
}

// Checks the fallback order for place and camera: override, then city; model, then make; null when
// neither has text.
TEST_F(AssetDetailCommands, PlaceCameraAndDefaults) {
    struct Case {
        std::optional<std::string> override_text, city, model, make;
        Json place, source, camera;
    };
    // An empty string counts as absent. In the second case the "" override gives way to Lyon with
    // source geocode, and the "" model gives way to Canon; in the last case four empty strings
    // give the same nulls as four missing values.
    const Case cases[] = {
        {"Paris", "Lyon", "X100V", "Canon", "Paris", "override", "X100V"},
        {"", "Lyon", "", "Canon", "Lyon", "geocode", "Canon"},
        {std::nullopt, std::nullopt, std::nullopt, std::nullopt, nullptr, nullptr, nullptr},
        {"", "", "", "", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        int64_t id = add({.path = "/lib/p.jpg",
                          .place_city = c.city,
                          .place_override = c.override_text,
                          .camera_model = c.model,
                          .camera_make = c.make});
        Reply r = call("asset_get", Json{{"assetId", id}});
        ASSERT_TRUE(r.ok());
        EXPECT_EQ(r.value()["place"], c.place) << id;
        EXPECT_EQ(r.value()["placeSource"], c.source) << id;
        EXPECT_EQ(r.value()["camera"], c.camera) << id;
        // No sidecar row, no zone source.
        EXPECT_EQ(r.value()["editRevision"], 0);
        EXPECT_EQ(r.value()["hasEdit"], false);
        EXPECT_TRUE(r.value()["tzSource"].is_null());
        EXPECT_EQ(r.value()["dateCustom"], false);
        // The cases share the path /lib/p.jpg, so the row is removed before the next one is added.
        sql(fmt::format("DELETE FROM assets WHERE id = {}", id));
    }
}

TEST_F(AssetDetailCommands, GetRefusesUnknownIdsButAnswersMissingFiles) {
    Reply none = call("asset_get", Json{{"assetId", 404}});
    ASSERT_TRUE(none.error());
    EXPECT_EQ(none.error()->kind(), ErrorKind::NotFound);
    EXPECT_EQ(none.error()->text(), "照片不存在");

    // A row marked missing still has a record to show; only an id without a row is NotFound.
    int64_t id = add({.path = "/gone/a.jpg", .status = "missing"});
    Reply r = call("asset_get", Json{{"assetId", id}});
    ASSERT_TRUE(r.ok());
    EXPECT_EQ(r.value()["status"], "missing");
}

TEST_F(AssetDetailCommands, SelectionIsReadInIdOrderWithinTheBound) {
    for (int64_t id : {10, 20, 30}) add({.id = id, .path = fmt::format("/lib/{}.jpg", id)});
    // Out of order, with 10 twice and 99 unknown: the answer is 10, 20, 30, so callers cannot
    // match results to their request by position.
    const int64_t asked[] = {30, 10, 20, 10, 99};
    Reply r = call("assets_details", ids_json(asked));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 3u);
    EXPECT_EQ(r.value()[0]["id"], 10);
    EXPECT_EQ(r.value()[1]["id"], 20);
    EXPECT_EQ(r.value()[2]["id"], 30);

    Reply empty = call("assets_details", ids_json({}));
    ASSERT_TRUE(empty.ok());
    EXPECT_EQ(empty.value().dump(), "[]");

    // Ids 1 to 5000 include the three stored rows, so a request exactly at the bound must still
    // find 3. One more id, 5001, turns the whole request into an InvalidArgument error instead of
    // a shortened answer.
    std::vector<int64_t> many(5000);
    for (std::size_t i = 0; i < many.size(); ++i) many[i] = static_cast<int64_t>(i + 1);
    Reply at_bound = call("assets_details", ids_json(many));
    ASSERT_TRUE(at_bound.ok()) << at_bound.error()->debug();
    EXPECT_EQ(at_bound.value().size(), 3u);

    many.push_back(5001);
    Reply over = call("assets_details", ids_json(many));
    ASSERT_TRUE(over.error());
    EXPECT_EQ(over.error()->kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(over.error()->text(), "一次最多读取 5000 个选中项");
}

// One damaged row must not cost the user the rest of a selection, whereas asking for that row
// alone reports a Database error.
TEST_F(AssetDetailCommands, SelectionSkipsUnreadableRows) {
    add({.id = 1, .path = "/lib/1.jpg"});
    add({.id = 2, .path = "/lib/2.jpg"});
    // SQLite keeps text that is not a number as text even in an integer column, so the update
    // succeeds and the fault appears when iso is read as a number.
    sql("UPDATE assets SET iso = 'many' WHERE id = 1");
    const int64_t asked[] = {1, 2};
    Reply r = call("assets_details", ids_json(asked));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 1u);
    EXPECT_EQ(r.value()[0]["id"], 2);
    Reply one = call("asset_get", Json{{"assetId", 1}});
    ASSERT_TRUE(one.error());
    EXPECT_EQ(one.error()->kind(), ErrorKind::Database);
}

TEST_F(AssetDetailCommands, AssetsUnderADisconnectedRootAreOffline) {
    testkit::TempDir tmp;
    // Disk is never created inside the temporary directory, which is what makes the root
    // disconnected.
    const std::string disk = (tmp.path() / "Disk").string();
    sql(fmt::format("INSERT INTO roots (path, enabled, added_at) VALUES ('{}', 1, 0)", disk));
    int64_t inside = add({.path = disk + "/a/b.jpg"});
    // The path continues as Disk2/c.jpg: it starts with the same characters as the root but lies
    // in a sibling directory. A plain prefix comparison without the separator would wrongly mark
    // it offline.
    int64_t beside = add({.path = disk + "2/c.jpg"});
    const int64_t asked[] = {inside, beside};
    Reply r = call("assets_details", ids_json(asked));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0]["offline"], true);
    EXPECT_EQ(r.value()[1]["offline"], false);
    Reply one = call("asset_get", Json{{"assetId", inside}});
    EXPECT_EQ(one.value()["offline"], true);
}

// The refusals are all NotFound and differ by text, so the text tells which check stopped the
// command. No case here gets as far as starting an external program.
TEST_F(AssetDetailCommands, OpenExternalRefusesWhatCannotBeOpened) {
    testkit::TempDir tmp;
    const std::string present = (tmp.path() / "clip.mov").string();
    // The temporary stream is destroyed at the end of the statement, so the file is written and
    // closed before any command looks for it.
    std::ofstream(present) << "x";
    // The file exists on disk, yet the stored status is enough to refuse, with its own text.
    int64_t marked_missing = add({.path = present, .status = "missing"});
    int64_t moved = add({.path = (tmp.path() / "moved.mov").string()});
    // A directory exists at this path, so a mere existence check would let it through; it gets the
    // same answer as a moved file.
    int64_t folder = add({.path = tmp.path().string()});
    struct Case {
        int64_t id;
        const char* text;
    };
    const Case cases[] = {
        {424242, "视频不存在"},
        {marked_missing, "视频已经不在硬盘上了"},
        {moved, "视频已经不在这个位置了"},
        {folder, "视频已经不在这个位置了"},
    };
    for (const auto& c : cases) {
        Reply r = call("asset_open_external", Json{{"assetId", c.id}});
        ASSERT_TRUE(r.error()) << c.text;
        EXPECT_EQ(r.error()->kind(), ErrorKind::NotFound);
        EXPECT_EQ(r.error()->text(), c.text);
    }
}

TEST(DefaultAppOpener, StartsTheOpenerByAbsolutePathWithAFileUri) {
    auto argv = shell::default_app_argv("/photos/a b/-x.mov");
    if (argv.empty()) GTEST_SKIP() << "no desktop opener installed";
    EXPECT_TRUE(argv.front() == "/usr/bin/xdg-open" || argv.front() == "/usr/bin/gio");
    EXPECT_EQ(argv.back(), "file:///photos/a%20b/-x.mov");
    if (argv.front() == "/usr/bin/gio") {
        // gio is a multi-command tool and needs the open subcommand before the URI; xdg-open takes
        // the URI directly.
        EXPECT_EQ(argv[1], "open");
    }
}

// ---- capture-date suggestions ----

TEST(CaptureDateSuggestion, RulesInOrder) {
    // In UTC a local wall-clock count of seconds equals the instant, so the file-time case can
    // expect mtime itself whatever zone the machine uses.
    testkit::ScopedTz tz("UTC");
    // Dereferences the result of make_civil_datetime unchecked, so it must be given real calendar
    // dates.
    auto secs = [](int y, int mo, int d, int h, int mi, int s) {
        return domain::civil_to_unix_secs(*domain::make_civil_datetime(y, mo, d, h, mi, s));
    };
    const int64_t stored = secs(2020, 1, 2, 3, 4, 5);
    const int64_t mtime = secs(2021, 6, 7, 8, 9, 10);
    struct Case {
        const char* path;
        std::optional<int64_t> current;
        const char* source;
        std::optional<int64_t> suggested;
        const char* suggested_source;
        const char* reason;
    };
    // A trusted source such as EXIF or a manual fix keeps the current date even when the file name
    // holds another. With file_modified, a date in the file name replaces the current one,
    // 2020-01-02 becoming 2024-03-15 12:34:56. A folder date gives midnight, and only when there
    // is no current date; otherwise the current date stays. The file time comes last, and the
    // unknown source "bogus" is treated as file_modified.
    const Case cases[] = {
        {"/p/IMG_20240315_123456.jpg", stored, "exif_original", stored, "exif_original",
         "当前日期来自EXIF 拍摄时间"},
        {"/p/IMG_20240315_123456.jpg", stored, "file_modified", secs(2024, 3, 15, 12, 34, 56),
         "file_name", "文件名里的日期"},
        {"/p/2019-07-04 Trip/IMG_0001.jpg", std::nullopt, "file_modified",
         secs(2019, 7, 4, 0, 0, 0), "file_name", "文件夹名里的日期"},
        {"/p/2019-07-04 Trip/IMG_0001.jpg", stored, "file_modified", stored, "file_modified",
         "当前日期来自文件修改时间，可以手动确认"},
        {"/p/2019-07-04/IMG_20240315_123456.jpg", stored, "user_override", stored,
         "user_override", "当前日期来自手动修正"},
        {"/p/IMG_0001.jpg", std::nullopt, "file_modified", mtime, "file_modified", "文件修改时间"},
        {"/p/IMG_0002.jpg", stored, "bogus", stored, "file_modified",
         "当前日期来自文件修改时间，可以手动确认"},
    };
    for (const auto& c : cases) {
        std::string path = c.path;
        // The file name is whatever follows the last slash, so the sample paths must contain one.
        index::SuggestionRow row{1, path, path.substr(path.rfind('/') + 1), c.current, c.source,
                                 mtime};
        auto s = index::suggest_capture_date(row);
        EXPECT_EQ(s.suggested, c.suggested) << c.path << " " << c.source;
        EXPECT_EQ(domain::to_str(s.suggested_source), c.suggested_source) << c.path;
        EXPECT_EQ(s.reason, c.reason) << c.path;
    }
    // Not even the file time gives a date (year 3000).
    index::SuggestionRow nothing{1, "/IMG_0003.jpg", "IMG_0003.jpg", std::nullopt, "file_name",
                                 secs(2999, 12, 31, 23, 0, 0) + 86400 * 2};
    // 2999-12-31 23:00 plus two days is 3000-01-02, past the accepted range, and IMG_0003 holds no
    // date. The suggestion is then empty with source UserOverride, as only the user can supply a
    // date.
    auto s = index::suggest_capture_date(nothing);
    EXPECT_FALSE(s.suggested);
    EXPECT_EQ(s.suggested_source, domain::DateSource::UserOverride);
    EXPECT_EQ(s.reason, "没有可推断的日期");
    EXPECT_EQ(commands::date_suggestion_json(s).dump(),
              R"({"assetId":1,"current":null,"currentSource":"file_name","suggested":null,)"
              R"("suggestedSource":"user_override","reason":"没有可推断的日期"})");
}

TEST_F(AssetDetailCommands, SuggestionsForASelection) {
    add({.id = 3, .path = "/p/IMG_20240315_123456.jpg"});
    add({.id = 7, .path = "/p/IMG_0001.jpg", .captured_at_local = 5, .date_source = "exif_original"});
    // Out of order, with 7 repeated and 99 unknown: two suggestions come back, 3 then 7. Asset 3
    // has no capture date and takes the one in its file name; asset 7 keeps its stored EXIF value,
    // 5.
    const int64_t asked[] = {7, 3, 7, 99};
    Reply r = call("assets_date_suggestions", ids_json(asked));
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().size(), 2u);
    EXPECT_EQ(r.value()[0]["assetId"], 3);
    EXPECT_EQ(r.value()[0]["reason"], "文件名里的日期");
    EXPECT_EQ(r.value()[1]["assetId"], 7);
    EXPECT_EQ(r.value()[1]["suggested"], 5);

    Reply empty = call("assets_date_suggestions", ids_json({}));
    EXPECT_EQ(empty.value().dump(), "[]");
    // The bound counts requested ids before duplicates are removed: 5000 copies of id 3 pass and
    // 5001 are refused, though both name a single asset.
    std::vector<int64_t> many(5000, 3);
    EXPECT_TRUE(call("assets_date_suggestions", ids_json(many)).ok());
    many.push_back(3);
    Reply over = call("assets_date_suggestions", ids_json(many));
    ASSERT_TRUE(over.error());
    EXPECT_EQ(over.error()->kind(), ErrorKind::InvalidArgument);
    EXPECT_EQ(over.error()->text(), "一次最多处理 5000 个选中项");
}
