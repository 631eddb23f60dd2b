/*
 * Exercises the browse commands end to end: JSON arguments go through the dispatcher to the
 * fixture database, and the page, cursor or id list that comes back is checked. A page is fetched
 * by sending the same request again with the previous page's nextCursor added. Refusals come in
 * two forms, a plain-text rejection when the arguments cannot be read and a structured error when
 * they can be read but are not acceptable.
 */
#include "commands/browse.hpp"

#include <gtest/gtest.h>

#include "commands/dispatch.hpp"
#include "lib/blocking_pool.hpp"
#include "support/asset_rows.hpp"
#include "support/command_fixture.hpp"
#include "support/recording_app.hpp"
#include "support/temp_dir.hpp"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

using namespace tavrin;
using namespace tavrin::commands;
using testkit::RecordingApp;

namespace {

// Needs nothing beyond the shared fixture; the empty class gives these tests their own suite name.
class BrowseCommands : public testkit::CommandTest {};

}  // namespace

TEST_F(BrowseCommands, RefusedArgumentsAreRejectedAsText) {
    struct Case {
        const char* command;
        const char* args;
        const char* rejection;
    };
    // The texts are compared whole, so they are part of the contract with the caller. A missing
    // argument is a "missing required key", while a gap inside the request is a "missing field";
    // both name the argument at fault.
    const Case cases[] = {
        {"assets_browse", "{}", "invalid args `request` for command `assets_browse`: command "
                                "assets_browse missing required key request"},
        {"assets_browse", R"({"request":{"scope":{"kind":"folder"},"sort":"name","direction":"asc"}})",
         "invalid args `request` for command `assets_browse`: missing field `path`"},
        {"assets_ids",
         R"({"request":{"scope":{"kind":"all"},"sort":"name","direction":"asc"},"limit":"5"})",
         R"(invalid args `limit` for command `assets_ids`: invalid type: string "5", expected i64)"},
        {"assets_ids", R"({"request":{"scope":{"kind":"all"},"sort":"name"}})",
         "invalid args `request` for command `assets_ids`: missing field `direction`"},
    };
    for (const auto& c : cases) {
        Reply r = call(c.command, c.args);
        ASSERT_TRUE(r.rejection()) << c.args;
        EXPECT_EQ(*r.rejection(), c.rejection);
    }
    // Each part of this request is readable, but a cursor made for the name sort cannot continue a
    // page sorted by capture time. That makes it an error with a code, not a rejection.
    Reply bad_cursor = call("assets_browse", R"({"request":{"scope":{"kind":"all"},"sort":"captured",
        "direction":"asc","cursor":{"sort":"name","text":"a","id":1}}})");
    ASSERT_TRUE(bad_cursor.error());
    EXPECT_EQ(error_to_ipc_value(*bad_cursor.error()).dump(),
              R"({"code":"invalid_argument","message":"参数无效：游标与排序方式不一致，请重新加载"})");
}

TEST_F(BrowseCommands, PagesAndIdLists) {
    // Gives five rows whose names and ids rise together, IMG_0000 as id 1 to IMG_0004 as id 5,
    // with mixed extensions. The id lists below depend on that order.
    for (int i = 0; i < 5; ++i)
        add({.path = "/lib/IMG_000" + std::to_string(i) + (i % 2 ? ".PNG" : ".JPG")});
    Reply first = call("assets_browse", R"({"request":{"scope":{"kind":"all"},"sort":"name",
        "direction":"asc","limit":2}})");
    ASSERT_TRUE(first.ok());
    const Json& page = first.value();
    ASSERT_EQ(page.size(), 3u);
    EXPECT_EQ(page.begin().key(), "rows");
    EXPECT_EQ(page.at("rows").size(), 2u);
    // Pins the number of members in a list row; adding or removing a field must change it.
    EXPECT_EQ(page.at("rows")[0].size(), 30u);
    // The total counts the whole scope, not the two rows the limit let through.
    EXPECT_EQ(page.at("total"), 5);
    const Json& cursor = page.at("nextCursor");
    EXPECT_EQ(cursor.begin().key(), "sort");
    EXPECT_EQ(cursor.at("group"), "none");
    // The natural key's NUL bytes travel escaped and come back unchanged.
    EXPECT_NE(cursor.dump().find("\\u0000"), std::string::npos);

    Json next = *parse_json_keep_duplicates(R"({"request":{"scope":{"kind":"all"},"sort":"name",
        "direction":"asc","limit":2}})");
    // Sends the cursor through text and back, as a client would, so a key damaged by escaping
    // would break the second page.
    next["request"]["cursor"] = *parse_json_keep_duplicates(cursor.dump());
    Reply second = dispatcher_.invoke("assets_browse", next);
    ASSERT_TRUE(second.ok());
    // The total comes with the first page only; a request that carries a cursor answers null
    // there.
    EXPECT_TRUE(second.value().at("total").is_null());
    EXPECT_EQ(second.value().at("rows").size(), 2u);

    // A limit of 0 is raised to 1, not read as "none" or "unlimited": descending by name, the
    // first id is 5.
    Reply ids = call("assets_ids", R"({"request":{"scope":{"kind":"all"},"sort":"name",
        "direction":"desc","cursor":{"sort":"name","text":"zzz","id":1}},"limit":0})");
    ASSERT_TRUE(ids.ok());
    EXPECT_EQ(ids.value().dump(), "[5]");
    // The limit beside the request governs an id list. The page limit of 1 inside the request does
    // not cut it, and the rows, added without differing sizes, come in id order.
    Reply all = call("assets_ids", R"({"request":{"scope":{"kind":"all"},"sort":"size",
        "direction":"asc","limit":1},"limit":100000})");
    ASSERT_TRUE(all.ok());
    EXPECT_EQ(all.value().dump(), "[1,2,3,4,5]");

    // Person id 0 is well-formed JSON, so it passes argument reading and is refused as an error
    // with its own text.
    Reply refused = call("assets_ids", R"({"request":{"scope":{"kind":"person","personId":0},
        "sort":"size","direction":"asc"}})");
    ASSERT_TRUE(refused.error());
    EXPECT_EQ(refused.error()->text(), "人物 id 无效");
}

TEST_F(BrowseCommands, OfflineRootKeepsMissingRowsVisible) {
    testkit::TempDir gone;
    // The directory is never created, so the root registered below counts as offline.
    std::string root = (gone.path() / "disk").string();
    {
        // The block releases the database handle before the rows are added and the command runs.
        auto db = app_.db();
        ASSERT_TRUE(db->execute("INSERT INTO roots (path, enabled, added_at) VALUES (?, 1, 0)",
                                root));
    }
    // Both rows are marked missing. The one under the offline root stays listed, since its disk
    // may come back, while the one outside any such root is hidden; total leaves it out as well
    // and is 1.
    int64_t missing = add({.path = root + "/a.jpg", .status = "missing"});
    add({.path = "/elsewhere/b.jpg", .status = "missing"});
    Reply r = call("assets_browse",
                   R"({"request":{"scope":{"kind":"all"},"sort":"name","direction":"asc"}})");
    ASSERT_TRUE(r.ok());
    ASSERT_EQ(r.value().at("rows").size(), 1u);
    EXPECT_EQ(r.value().at("rows")[0].at("id"), missing);
    EXPECT_EQ(r.value().at("rows")[0].at("offline"), true);
    EXPECT_EQ(r.value().at("total"), 1);
}
