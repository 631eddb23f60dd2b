/*
 * Checks how settings are read from and written to the app_settings table. Loading is lenient: a
 * stored value that does not parse gives way to its default. Patching is strict: one bad key
 * refuses the whole patch with a message for the user, and no row is written. The helpers reach
 * the table directly, to plant rows or read back the raw text, while patch_error goes through the
 * real write path.
 */
#include "index/app_state.hpp"
#include "index/settings.hpp"
#include "index/settings_format.hpp"

#include <gtest/gtest.h>

#include "support/recording_app.hpp"
#include "support/scoped_tz.hpp"
#include "support/json_value.hpp"

using namespace tavrin;
using namespace tavrin::index;
using tavrin::testkit::RecordingApp;

namespace {

// Goes past the checks of write_settings_patch, so a test can plant text that a patch would
// refuse. The scope is 'app' whatever the key.
void put_row(Connection& c, const std::string& key, const std::string& value) {
    ASSERT_TRUE(
        c.execute("INSERT OR REPLACE INTO app_settings (key, value, updated_at, scope) "
                  "VALUES (?1, ?2, 1, 'app')",
                  key, value));
}

std::optional<std::string> row(Connection& c, const std::string& key) {
    auto st = c.prepare("SELECT value FROM app_settings WHERE key = ?1");
    EXPECT_TRUE(st->bind(1, key));
    if (!*st->step()) return std::nullopt;
    return st->text(0);
}

int64_t row_count(Connection& c) {
    return c.query_int64("SELECT COUNT(*) FROM app_settings")->value();
}

// The error text of a patch, or "" when it was stored.
std::string patch_error(Connection& c, const std::string& patch_json) {
    // The 100 is the write time, which ends up in updated_at.
    auto r = write_settings_patch(c, testkit::json_of(patch_json), 100);
    if (r) return "";
    // A refusal of any other kind, such as a storage error, fails here instead of passing as a
    // validation message.
    EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument) << r.error().debug();
    return r.error().text();
}

}  // namespace

TEST(SettingsEnums, NamesAndUnknownVariantText) {
    EXPECT_EQ(*domain::parse_browse_group("favorite"), domain::BrowseGroup::Favorite);
    EXPECT_EQ(domain::to_str(domain::UiLanguage::ZhHans), "zh-Hans");
    EXPECT_EQ(domain::parse_browse_sort("Captured").error(),
              "unknown variant `Captured`, expected one of `captured`, `name`, `place`, `camera`, "
              "`mtime`, `size`, `duration`");
    // With two variants the text reads "`asc` or `desc`"; the longer list above starts with "one
    // of".
    EXPECT_EQ(domain::parse_sort_direction("up").error(),
              "unknown variant `up`, expected `asc` or `desc`");
    // A variant may also come as an object with one member, its name, holding null; a value other
    // than null is refused.
    EXPECT_EQ(*parse_timezone_mode_json(testkit::json_of(R"({"wall":null})")), domain::TimezoneMode::Wall);
    EXPECT_FALSE(parse_timezone_mode_json(testkit::json_of(R"({"wall":1})")));
    EXPECT_FALSE(parse_setting_scope_json(testkit::json_of("3")));
    EXPECT_EQ(parse_setting_scope_json(testkit::json_of(R"("App")")).error(),
              "unknown variant `App`, expected `app` or `library`");
}

TEST(SettingsStore, DefaultsOnEmptyTable) {
    RecordingApp app;
    auto db = app.db();
    auto s = load_settings(*db, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->timezone_mode, domain::TimezoneMode::Auto);
    EXPECT_FALSE(s->camera_tz_offset_min);
    EXPECT_TRUE(s->explicit_keys.empty());
    EXPECT_EQ(s->browse.tile_size, 176);
    EXPECT_EQ(s->browse.display, DisplayOptions{});
    EXPECT_EQ(s->organize.rename_template, "{date:yyyy-MM-dd}_{time:HHmmss}");
    // Pins the table's size, so adding or removing a setting fails here until the count is
    // updated.
    EXPECT_EQ(SETTINGS_TABLE.size(), 21u);
}

TEST(SettingsStore, LegacyTimezoneRows) {
    struct Case {
        std::optional<std::string> mode, offset;
        domain::TimezoneMode want_mode;
        std::optional<int32_t> want_offset;
    };
    using M = domain::TimezoneMode;
    // Without a known mode, a usable offset implies Fixed; "WALL" is not a known mode, so its 60
    // gives Fixed too. A known mode stands and the offset is kept beside it: "auto" with 330 stays
    // Auto with 330. An offset that is refused, like " 60" with its space or "+-60" with two
    // signs, counts as absent and leaves Auto.
    const Case cases[] = {
        {std::nullopt, "330", M::Fixed, 330},
        {std::nullopt, "+60", M::Fixed, 60},
        {std::nullopt, "-720", M::Fixed, -720},
        {std::nullopt, "845", M::Auto, std::nullopt},
        {std::nullopt, "7", M::Auto, std::nullopt},
        {std::nullopt, " 60", M::Auto, std::nullopt},
        {std::nullopt, "sixty", M::Auto, std::nullopt},
        {std::nullopt, "+-60", M::Auto, std::nullopt},
        {"wall", std::nullopt, M::Wall, std::nullopt},
        {"WALL", "60", M::Fixed, 60},
        {"auto", "330", M::Auto, 330},
    };
    RecordingApp app;
    auto db = app.db();
    for (const auto& c : cases) {
        // A case without a mode or offset writes no row for it, so rows left by the case before
        // would leak in.
        ASSERT_TRUE(db->execute("DELETE FROM app_settings"));
        if (c.mode) put_row(*db, "sort_timezone_mode", *c.mode);
        if (c.offset) put_row(*db, "camera_tz_offset_min", *c.offset);
        auto s = load_settings(*db, 0);
        ASSERT_TRUE(s);
        std::string label = c.mode.value_or("-") + "/" + c.offset.value_or("-");
        EXPECT_EQ(s->timezone_mode, c.want_mode) << label;
        EXPECT_EQ(s->camera_tz_offset_min, c.want_offset) << label;
    }
}

TEST(SettingsStore, StoredValuesThatDoNotParseKeepTheirDefault) {
    RecordingApp app;
    auto db = app.db();
    // Steps of 8 from 96 give 96, 104 and so on; 100 falls between two of them.
    put_row(*db, "browse.tile_size", "100");  // off the step
    put_row(*db, "browse.view", "\"list\"");
    put_row(*db, "appearance.theme", R"({"dark":null})");
    put_row(
        *db, "browse.display",
        R"({"filename":true,"date":true,"place":false,"camera":false,"size":false,"size":true})");
    // Spaces around the JSON value are accepted, unlike in the legacy offset rows.
    put_row(*db, "preview.show_faces", " false ");
    put_row(*db, "shortcuts", R"({"b":"Ctrl+B","a":"A"})");
    put_row(*db, "organize.rename_template", "not json");
    put_row(*db, "other.key", "1");
    auto s = load_settings(*db, 0);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->browse.tile_size, 176);
    EXPECT_EQ(s->browse.view, domain::BrowseView::List);
    EXPECT_EQ(s->appearance.theme, domain::AppearanceTheme::Dark);
    EXPECT_EQ(s->browse.display, DisplayOptions{});  // a repeated member
    EXPECT_FALSE(s->preview.show_faces);
    EXPECT_EQ(s->shortcuts.size(), 2u);
    EXPECT_EQ(s->organize.rename_template, "{date:yyyy-MM-dd}_{time:HHmmss}");
    // A key counts as explicit once its row exists, even if the value was dropped for the default,
    // as with browse.tile_size here. The unknown other.key is left out, and the list is sorted.
    EXPECT_EQ(s->explicit_keys,
              (std::vector<std::string>{"appearance.theme", "browse.display", "browse.tile_size",
                                        "browse.view", "organize.rename_template",
                                        "preview.show_faces", "shortcuts"}));

    put_row(*db, "browse.tile_size", "\"176\"");
    EXPECT_EQ(load_settings(*db, 0)->browse.tile_size, 176);
    // 104 is on a step, so it is the fractional form alone that sends 104.0 back to 176; the plain
    // 104 below is taken.
    put_row(*db, "browse.tile_size", "104.0");
    EXPECT_EQ(load_settings(*db, 0)->browse.tile_size, 176);
    put_row(*db, "browse.tile_size", "104");
    EXPECT_EQ(load_settings(*db, 0)->browse.tile_size, 104);
}

TEST(SettingsStore, PatchValidationMessages) {
    RecordingApp app;
    auto db = app.db();
    const std::string range = "设置项 browse.tile_size 必须在 96–360 之间，并以 8 为步长";
    struct Case {
        std::string patch;
        std::string error;
    };
    // Type is judged before range. 1e2 equals 100 but is not written as an integer, and
    // 18446744073709551615 does not fit a signed 64-bit integer, so both get the type message;
    // 9223372036854775807 just fits and gets the range message. 368 and -8 are on a step but
    // outside the limits, while 97 is inside them but off the step. For browse.display an extra
    // member is let through, but a missing or repeated one is not. An empty error means the patch
    // was stored.
    const Case cases[] = {
        {R"({"browse.tile_size":96})", ""},
        {R"({"browse.tile_size":104})", ""},
        {R"({"browse.tile_size":360})", ""},
        {R"({"browse.tile_size":97})", range},
        {R"({"browse.tile_size":368})", range},
        {R"({"browse.tile_size":-8})", range},
        {R"({"browse.tile_size":176.0})", "设置项 browse.tile_size 需要整数"},
        {R"({"browse.tile_size":1e2})", "设置项 browse.tile_size 需要整数"},
        {R"({"browse.tile_size":18446744073709551615})", "设置项 browse.tile_size 需要整数"},
        {R"({"browse.tile_size":9223372036854775807})", range},
        {R"({"preview.live.loop":1})", "设置项 preview.live.loop 需要布尔值"},
        {R"({"appearance.theme":"Dark"})", "外观只能是 system、light 或 dark"},
        {R"({"appearance.theme":{"dark":null}})", ""},
        {R"({"appearance.theme":{"dark":null,"light":null}})", "外观只能是 system、light 或 dark"},
        {R"({"appearance.language":"fr"})", "语言只能是 system、zh-Hans 或 en"},
        {R"({"browse.view":"tiles"})", "视图只能是 grid、list、gallery 或 map"},
        {R"({"browse.sort":"rating"})", "排序字段不在允许范围内"},
        {R"({"browse.direction":"up"})", "排序方向只能是 asc 或 desc"},
        {R"({"browse.group":"week"})", "分组字段不在允许范围内"},
        {R"({"browse.display":{"filename":true}})", "显示字段必须是完整的布尔对象"},
        {R"({"browse.display":{"filename":true,"date":true,"place":true,"camera":true,"size":true,"filename":false}})",
         "显示字段必须是完整的布尔对象"},
        {R"({"browse.display":[true,false,true,false]})", "显示字段必须是完整的布尔对象"},
        {R"({"browse.display":{"x":1,"filename":true,"date":true,"place":true,"camera":true,"size":true}})",
         ""},
        {R"({"organize.rename_template":5})", "设置项 organize.rename_template 需要字符串"},
        {R"({"organize.rename_template":""})", ""},
        {R"({"shortcuts":[]})", "设置项 shortcuts 需要「动作 id → 组合键」的字符串对象"},
        {R"({"shortcuts":{"a":1}})", "设置项 shortcuts 需要「动作 id → 组合键」的字符串对象"},
        {R"({"shortcuts":{"a":""}})", "快捷键 \"a\" 的动作 id 或组合键长度不合法"},
        {R"({"shortcuts":{"":"K"}})", "快捷键 \"\" 的动作 id 或组合键长度不合法"},
        {R"({"shortcuts":{"q\"\\\n\u0001":""}})",
         "快捷键 \"q\\\"\\\\\\n\\u{1}\" 的动作 id 或组合键长度不合法"},
        {R"({"shortcuts":{"a":"123456789012345678901234567890123"}})",
         "快捷键 \"a\" 的动作 id 或组合键长度不合法"},
        {R"({"no.such":1})", "未知设置项：no.such"},
        {R"({"Browse.view":"grid"})", "未知设置项：Browse.view"},
    };
    for (const auto& c : cases) EXPECT_EQ(patch_error(*db, c.patch), c.error) << c.patch;

    // The limit counts characters, not bytes: this one takes three bytes in UTF-8, so the accepted
    // text is 600 bytes long.
    std::string chars200, chars201;
    for (int i = 0; i < 200; ++i) chars200 += "图";
    chars201 = chars200 + "图";
    EXPECT_EQ(patch_error(*db, R"({"organize.rename_template":")" + chars200 + "\"}"), "");
    EXPECT_EQ(patch_error(*db, R"({"organize.rename_template":")" + chars201 + "\"}"),
              "设置项 organize.rename_template 不能超过 200 个字符");

    auto shortcuts = [](int n, std::size_t id_len) {
        Json o = Json::object();
        for (int i = 0; i < n; ++i) {
            std::string id = "k" + std::to_string(i);
            // The max keeps resize from cutting an id short. With id_len 2, "k10" would become
            // "k1" and collide, leaving fewer than the 65 entries the count check needs.
            id.resize(std::max(id_len, id.size()), 'x');
            o[id] = "Ctrl+K";
        }
        return Json{{"shortcuts", o}}.dump();
    };
    // Both limits are met exactly, 64 entries with ids of 64 characters; the next two calls go one
    // over each in turn.
    EXPECT_EQ(patch_error(*db, shortcuts(64, 64)), "");
    EXPECT_EQ(patch_error(*db, shortcuts(65, 2)), "最多只能覆盖 64 个快捷键");
    EXPECT_EQ(patch_error(*db, shortcuts(1, 65)),
              "快捷键 \"k0" + std::string(63, 'x') + "\" 的动作 id 或组合键长度不合法");
}

TEST(SettingsStore, PatchIsAllOrNothingAndNamesTheFirstBadKeyByBytes) {
    RecordingApp app;
    auto db = app.db();
    // appearance.theme sorts first and is valid; browse.view and browse.tile_size
    // are both invalid, and "browse.tile_size" < "browse.view".
    EXPECT_EQ(
        patch_error(*db, R"({"browse.view":"x","appearance.theme":"dark","browse.tile_size":97})"),
        "设置项 browse.tile_size 必须在 96–360 之间，并以 8 为步长");
    // The valid appearance.theme sorts before the bad key, yet it has left no row: nothing is
    // stored unless the whole patch passes.
    EXPECT_EQ(row_count(*db), 0);
    EXPECT_EQ(patch_error(*db, R"({"zz.unknown":1,"aa.unknown":2})"), "未知设置项：aa.unknown");
    EXPECT_EQ(row_count(*db), 0);
}

TEST(SettingsStore, PatchStoresValuesAsReceivedInKeyOrder) {
    RecordingApp app;
    auto db = app.db();
    // The values use the less usual accepted forms: an array for the display flags, an object for
    // the theme, and a repeated "z", of which the last one wins.
    ASSERT_EQ(patch_error(*db, R"({"browse.display":[true,true,false,false,true],
        "shortcuts":{"z":"Z","a":"A","z":"Y"},"appearance.theme":{"dark":null},
        "organize.auto_add_destination_root":false})"),
              "");
    EXPECT_EQ(row(*db, "browse.display"), "[true,true,false,false,true]");
    EXPECT_EQ(row(*db, "shortcuts"), R"({"a":"A","z":"Y"})");
    EXPECT_EQ(row(*db, "appearance.theme"), R"({"dark":null})");
    // The scope comes from the setting itself, 'library' for this one, since the patch carries
    // none.
    auto scope = db->prepare(
        "SELECT scope, updated_at FROM app_settings WHERE key = "
        "'organize.auto_add_destination_root'");
    ASSERT_TRUE(*scope->step());
    EXPECT_EQ(scope->text(0), "library");
    EXPECT_EQ(scope->int64(1), 100);

    // Loading must understand the forms just stored, because they were not rewritten into the
    // usual ones.
    auto s = load_settings(*db, 0);
    EXPECT_EQ(s->appearance.theme, domain::AppearanceTheme::Dark);
    EXPECT_EQ(s->browse.display, (DisplayOptions{true, true, false, false, true}));
    EXPECT_FALSE(s->organize.auto_add_destination_root);
    EXPECT_EQ(s->shortcuts.at("z"), "Y");

    // An empty patch opens no transaction and writes nothing.
    EXPECT_TRUE(write_settings_patch(*db, Json::object(), 5));
}

TEST(SettingsStore, LoadAutoCheck) {
    RecordingApp app;
    EXPECT_TRUE(load_auto_check(app));
    {
        // The block ends this handle's life before load_auto_check runs on the same app.
        auto db = app.db();
        put_row(*db, "updates.auto_check", "false");
    }
    EXPECT_FALSE(load_auto_check(app));
    // The stored false can no longer be read, so the answer falls back to true: a failing database
    // does not turn the check off.
    app.state()->db.poison();
    EXPECT_TRUE(load_auto_check(app));
}
