/*
 * Checks the settings commands: reading, patching, resetting and the older timezone update. Each
 * successful change is expected to answer a full snapshot of the settings and to send that
 * snapshot out as one event, while a refused one leaves rows and events as they were. The tests
 * look at three places for this: the returned JSON, the events the RecordingApp collects, and the
 * raw rows of app_settings. Helpers that open the database themselves are called outside the
 * blocks that hold it.
 */
#include "index/app_state.hpp"
#include "commands/settings.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"
#include "support/scoped_tz.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using tavrin::testkit::RecordingApp;
using tavrin::testkit::ScopedTz;

namespace {

// Uses the parser that keeps repeated keys, so a patch reaches the command with its duplicates
// still visible. Text that does not parse is recorded as a failure and becomes a null Json.
Json parse_patch(const std::string& text) {
    auto v = parse_json_keep_duplicates(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

// Lists the settings the snapshot reports as set by the user, as opposed to those that show a
// default.
std::vector<std::string> explicit_of(const Json& snapshot) {
    std::vector<std::string> out;
    for (const auto& k : snapshot.at("explicit")) out.push_back(k.get<std::string>());
    return out;
}

// The ASSERT returns from this helper alone; the calling test goes on after a failure.
void patch_ok(RecordingApp& app, const std::string& patch) {
    auto r = settings_patch(app.context(), parse_patch(patch));
    ASSERT_TRUE(r) << r.error().debug();
}

// Reads the table and not the snapshot, so it also shows rows whose key the program does not know.
// Sorting by key makes the result comparable with a fixed list.
std::vector<std::string> stored_keys(RecordingApp& app) {
    auto db = app.db();
    auto st = db->prepare("SELECT key FROM app_settings ORDER BY key");
    std::vector<std::string> out;
    while (*st->step()) out.push_back(st->text(0));
    return out;
}

// Compared as text, so the order of the keys is checked along with the values. The 480 is 8 × 60
// minutes and holds only while the process runs in a UTC+8 zone.
const char* kDefaultsAtUtc8 =
    R"({"settings":{"timezoneMode":"auto","cameraTzOffsetMin":null,"currentTzOffsetMin":480,)"
    R"("appearance":{"theme":"system","language":"system"},)"
    R"("preview":{"live":{"autoplay":false,"loop":false,"muted":true},)"
    R"("video":{"autoplay":false,"loop":false},"preloadNeighbors":true,"showFilmstrip":false,)"
    R"("showFaces":true,"showFaceNames":true},)"
    R"("browse":{"view":"grid","sort":"captured","direction":"desc","group":"none",)"
    R"("tileSize":176,"display":{"filename":false,"date":true,"place":false,"camera":false,)"
    R"("size":false}},)"
    R"("organize":{"renameTemplate":"{date:yyyy-MM-dd}_{time:HHmmss}",)"
    R"("autoAddDestinationRoot":true},"updates":{"autoCheck":true},"shortcuts":{}},)"
    R"("explicit":[]})";

}  // namespace

TEST(SettingsCommands, GetAnswersTheDefaultsWithoutAnEvent) {
    // Shanghai keeps UTC+8 all year, so the expected offset does not depend on the date of the
    // run.
    ScopedTz tz("Asia/Shanghai");
    RecordingApp app;
    auto r = settings_get(app.context());
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->dump(), kDefaultsAtUtc8);
    EXPECT_TRUE(app.events().empty());
}

TEST(SettingsCommands, PatchEmitsTheAnsweredSnapshot) {
    RecordingApp app;
    auto r = settings_patch(app.context(), parse_patch(R"({"appearance.theme":"dark"})"));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->at("settings").at("appearance").at("theme"), "dark");
    EXPECT_EQ(explicit_of(*r), std::vector<std::string>{"appearance.theme"});
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, "settings://changed");
    // Event and answer carry the same snapshot, so a listener needs no second request.
    EXPECT_EQ(events[0].payload.dump(), r->dump());

    // An empty patch still reloads, emits and answers.
    app.clear_events();
    auto same = settings_patch(app.context(), Json::object());
    ASSERT_TRUE(same);
    EXPECT_EQ(same->dump(), r->dump());
    EXPECT_EQ(app.events().size(), 1u);

    // A refused patch answers the error, stores nothing and emits nothing.
    app.clear_events();
    // 97 is within the range but not on a step of 8 from 96. The theme in the same patch is valid
    // and still must not be stored: a patch is taken whole or not at all.
    auto bad = settings_patch(app.context(),
                              parse_patch(R"({"browse.tile_size":97,"appearance.theme":"light"})"));
    ASSERT_FALSE(bad);
    EXPECT_EQ(
        bad.error().display(),
        AppError::invalid_argument("设置项 browse.tile_size 必须在 96–360 之间，并以 8 为步长")
            .display());
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(settings_get(app.context())->at("settings").at("appearance").at("theme"), "dark");
}

TEST(SettingsCommands, ResetKeepsWhatItIsNotAskedToDelete) {
    RecordingApp app;
    // Stores two rows at once, the mode and the offset of 330 minutes (UTC+5:30).
    ASSERT_TRUE(settings_update(app.context(), domain::TimezoneMode::Auto, 330));
    patch_ok(app, R"({"browse.view":"list","appearance.theme":"dark"})");

    // Naming one legacy key resets both.
    auto r = settings_reset(app.context(), {"camera_tz_offset_min"});
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("settings").at("timezoneMode"), "auto");
    EXPECT_TRUE(r->at("settings").at("cameraTzOffsetMin").is_null());
    EXPECT_EQ(stored_keys(app), (std::vector<std::string>{"appearance.theme", "browse.view"}));

    // One unknown key: nothing deleted, no event.
    app.clear_events();
    // The known key comes first, so a reset that deleted while it checked would already have lost
    // browse.view when it met the unknown one.
    auto bad = settings_reset(app.context(), {"browse.view", "browse.nope"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().text(), "未知设置项：browse.nope");
    EXPECT_EQ(stored_keys(app).size(), 2u);
    EXPECT_TRUE(app.events().empty());

    // An empty list answers and emits.
    ASSERT_TRUE(settings_reset(app.context(), {}));
    EXPECT_EQ(app.events().size(), 1u);

    // Naming a key twice is no error; it is deleted once.
    ASSERT_TRUE(settings_reset(app.context(), {"browse.view", "browse.view"}));
    EXPECT_EQ(stored_keys(app), std::vector<std::string>{"appearance.theme"});
}

TEST(SettingsCommands, ResetAllByScope) {
    // Stores settings of both scopes and sends two events, one for the update and one for the
    // patch. The row written directly to the table sends none.
    auto seed = [](RecordingApp& app) {
        ASSERT_TRUE(settings_update(app.context(), domain::TimezoneMode::Fixed, 60));
        patch_ok(app, R"({"appearance.theme":"dark","browse.display":[true,true,true,true,true],
            "updates.auto_check":false,"shortcuts":{"a":"A"},
            "organize.rename_template":"x","organize.auto_add_destination_root":false})");
        auto db = app.db();
        // A key the program does not know, as a newer release might leave behind. It is stored
        // with scope 'app', yet it must survive all three resets below, the one for that scope
        // included.
        ASSERT_TRUE(db->execute(
            "INSERT INTO app_settings (key, value, updated_at, scope) VALUES ('future.key', '1', "
            "1, 'app')"));
    };
    {
        RecordingApp app;
        seed(app);
        ASSERT_TRUE(settings_reset_all(app.context(), domain::SettingScope::App));
        EXPECT_EQ(stored_keys(app),
                  (std::vector<std::string>{"camera_tz_offset_min", "future.key",
                                            "organize.auto_add_destination_root",
                                            "organize.rename_template", "sort_timezone_mode"}));
    }
    {
        RecordingApp app;
        seed(app);
        ASSERT_TRUE(settings_reset_all(app.context(), domain::SettingScope::Library));
        EXPECT_EQ(stored_keys(app),
                  (std::vector<std::string>{"appearance.theme", "browse.display", "future.key",
                                            "shortcuts", "updates.auto_check"}));
    }
    {
        RecordingApp app;
        seed(app);
        auto r = settings_reset_all(app.context(), std::nullopt);
        ASSERT_TRUE(r);
        // No setting counts as explicit although the row of future.key is still there: unknown
        // keys are not reported.
        EXPECT_TRUE(explicit_of(*r).empty());
        EXPECT_EQ(stored_keys(app), std::vector<std::string>{"future.key"});
        EXPECT_EQ(app.events().size(), 3u);  // two from the seed, one from the reset
    }
}

TEST(SettingsCommands, UpdateValidatesTheOffset) {
    RecordingApp app;
    const std::string offset_msg =
        "时区偏移必须是 15 分钟的整数倍，且在 UTC-12:00 到 UTC+14:00 之间";
    using M = domain::TimezoneMode;

    // A missing offset has its own message, distinct from the one for an offset out of range.
    auto fixed_none = settings_update(app.context(), M::Fixed, std::nullopt);
    ASSERT_FALSE(fixed_none);
    EXPECT_EQ(fixed_none.error().text(), "固定偏移模式需要先选择一个时区");
    // 350 is not a multiple of 15, and 850 is neither that nor within 840. -735 and 855 are
    // multiples but lie one step beyond the ends, so each half of the rule is tested by itself.
    for (int32_t bad : {350, 850, -735, 855}) {
        auto r = settings_update(app.context(), M::Fixed, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(r.error().text(), offset_msg);
    }
    EXPECT_TRUE(app.events().empty());
    EXPECT_TRUE(stored_keys(app).empty());

    // -720 and 840 are the two ends, 12 and 14 hours, and both are allowed; 345 is 23 × 15.
    for (int32_t good : {-720, 345, 840}) {
        auto r = settings_update(app.context(), M::Fixed, good);
        ASSERT_TRUE(r) << good;
        EXPECT_EQ(r->at("settings").at("cameraTzOffsetMin"), good);
    }
    {
        // Two rows in key order: first the offset, holding 840 from the last pass of the loop,
        // then the mode. Values are stored as text.
        auto db = app.db();
        auto st = db->prepare("SELECT key, value, scope FROM app_settings ORDER BY key");
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(1), "840");
        EXPECT_EQ(st->text(2), "library");
        ASSERT_TRUE(*st->step());
        EXPECT_EQ(st->text(1), "fixed");
    }

    // In auto mode an offset is optional, and one that is given is stored and returned.
    auto r = settings_update(app.context(), M::Auto, 330);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("settings").at("timezoneMode"), "auto");
    EXPECT_EQ(r->at("settings").at("cameraTzOffsetMin"), 330);
    EXPECT_EQ(explicit_of(*r),
              (std::vector<std::string>{"camera_tz_offset_min", "sort_timezone_mode"}));

    // Wall without an offset forgets the stored offset.
    r = settings_update(app.context(), M::Wall, std::nullopt);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->at("settings").at("timezoneMode"), "wall");
    EXPECT_TRUE(r->at("settings").at("cameraTzOffsetMin").is_null());
    EXPECT_EQ(stored_keys(app), std::vector<std::string>{"sort_timezone_mode"});
}

TEST(SettingsCommands, PoisonedLockAndReportCopy) {
    RecordingApp app;
    patch_ok(app, R"({"shortcuts":{"a":"A"}})");
    {
        // The block gives the database back before it is poisoned below.
        auto db = app.db();
        auto s = index::load_settings(*db, 0);
        auto report = settings_to_report_value(*s);
        ASSERT_TRUE(report);
        // The first 50 characters are enough to show that language comes before theme here, while
        // the snapshot has them the other way round.
        EXPECT_EQ(report->dump().substr(0, 50),
                  R"({"appearance":{"language":"system","theme":"system)");
        std::vector<std::string> keys;
        for (auto it = report->begin(); it != report->end(); ++it) keys.push_back(it.key());
        // The patch above stored a shortcut so that its absence here means something: the report
        // copy leaves out shortcuts and the timezone fields.
        EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "browse", "organize", "preview",
                                                  "updates"}));
    }
    app.clear_events();
    // Makes the database unavailable to the next command, which must answer an internal error and
    // send no event.
    app.state()->db.poison();
    auto r = settings_patch(app.context(), parse_patch(R"({"appearance.theme":"dark"})"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), AppError::internal("数据库连接不可用"));
    EXPECT_TRUE(app.events().empty());
}
