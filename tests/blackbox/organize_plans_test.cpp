// Organize plans over the loopback bridge with a scanned, dated library: the
// preview of moves and renames, the refusals of bad recipes, drafts and their
// confirmation, the history, and the scope queries of the workbench.

#include <gtest/gtest.h>

#include <set>

#include "served.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
namespace fs = std::filesystem;

namespace {

std::string dated_jpeg(const std::string& when) {
    testkit::TiffBuilder b;
    b.ascii(testkit::Dir::Primary, 0x0110, "Cam").ascii(testkit::Dir::Exif, 0x9003, when);
    return testkit::with_exif(testkit::encode_jpeg(32, 24), b.build());
}

Json invalid(const std::string& message) {
    return Json{{"ok", false},
                {"error", Json{{"code", "invalid_argument"}, {"message", "参数无效：" + message}}}};
}

}  // namespace

TEST(OrganizePlansOverBridge, PreviewCreateConfirmHistoryAndScopes) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::path dest = fs::canonical(place.path()) / "Sorted";
    fs::create_directories(photos / "trip");
    fs::create_directories(dest);
    testkit::write_file(photos / "trip" / "a.jpg", dated_jpeg("2024:03:05 07:08:09"));
    testkit::write_file(photos / "trip" / "b.jpg", dated_jpeg("2024:03:06 10:00:00"));
    testkit::write_file(photos / "c.jpg", dated_jpeg("2023:12:31 23:59:59"));

    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto& c = *s.client;
    Json added = c.invoke("roots_add", Json{{"path", photos.string()}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    const int64_t root_id = added["result"]["id"];
    ASSERT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
    testkit::frames_until(
        stream, [](const auto& f) { return !testkit::app_events(f, "scan://done").empty(); });

    const Json folder_scope = {{"kind", "folder"}, {"rootId", root_id}};
    Json ids = c.invoke("scope_asset_ids", Json{{"scope", folder_scope}});
    ASSERT_EQ(ids["result"].size(), 3u) << ids.dump();

    // A move by year/month into the destination.
    Json move = {{"kind", "move"},
                 {"scope", folder_scope},
                 {"destinationRoot", dest.string()},
                 {"grouping", "none"},
                 {"structure", {{"segments", {"year", "month"}}}}};
    Json preview = c.invoke("plan_preview", Json{{"request", move}});
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    const Json& plan = preview["result"];
    EXPECT_EQ(plan["id"], 0);
    EXPECT_EQ(plan["status"], "draft");
    EXPECT_EQ(plan["root"], dest.string());
    std::set<std::string> got;
    for (const auto& it : plan["items"]) got.insert(it["destination"].get<std::string>());
    EXPECT_EQ(got, (std::set<std::string>{(dest / "2023/12/c.jpg").string(),
                                          (dest / "2024/03/a.jpg").string(),
                                          (dest / "2024/03/b.jpg").string()}));
    EXPECT_EQ(plan["summary"]["count"], 3);
    EXPECT_EQ(plan["summary"]["unknown"], 0);

    // Every file named after its year, grouped by year: the names get numbers.
    Json by_year = {{"kind", "move"},
                    {"scope", folder_scope},
                    {"destinationRoot", dest.string()},
                    {"grouping", "year"},
                    {"template", "{date:yyyy}"}};
    Json named = c.invoke("plan_preview", Json{{"request", by_year}})["result"];
    got.clear();
    for (const auto& it : named["items"]) got.insert(it["destination"].get<std::string>());
    EXPECT_EQ(got, (std::set<std::string>{(dest / "2023/2023.jpg").string(),
                                          (dest / "2024/2024.jpg").string(),
                                          (dest / "2024/2024-1.jpg").string()}));
    EXPECT_EQ(named["summary"]["conflicts"], 1);

    // Refusals of bad recipes.
    auto with = [&](Json patch) {
        Json r = move;
        r.update(patch);
        return c.invoke("plan_preview", Json{{"request", r}});
    };
    EXPECT_EQ(with({{"structure", {{"segments", {"date_compact", "date_compact"}}}}}),
              invalid("「年-月-日」只能单独作为一层，不能和其他层级组合"));
    EXPECT_EQ(with({{"structure", {{"segments", {"year", "month", "day", "year", "month"}}}}}),
              invalid("文件夹结构最多只能有四层"));
    EXPECT_EQ(with({{"kind", "rename"},
                    {"destinationRoot", nullptr},
                    {"structure", {{"segments", {"year"}}}}}),
              invalid("重命名不会分文件夹，请改用「移动到」"));
    EXPECT_EQ(with({{"scope", {{"kind", "assets"}, {"ids", Json::array()}}}}),
              invalid("这个范围里没有可以整理的照片"));
    EXPECT_EQ(with({{"template", "a}b"}}), invalid("模板里有孤立的 }"));
    Json no_grouping = move;
    no_grouping.erase("grouping");
    Json refused = c.invoke("plan_preview", Json{{"request", no_grouping}});
    EXPECT_EQ(refused["ok"], false);
    EXPECT_NE(refused["error"].get<std::string>().find("missing field `grouping`"),
              std::string::npos)
        << refused.dump();

    // A draft, its confirmation, and the history that leaves both out.
    Json created = c.invoke("plan_create", Json{{"request", move}, {"sessionId", " s-1 "}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const int64_t id = created["result"]["id"];
    EXPECT_GT(id, 0);
    EXPECT_EQ(created["result"]["itemsTruncated"], false);
    Json confirmed = c.invoke("plan_confirm", Json{{"planId", id}});
    EXPECT_EQ(confirmed["result"]["status"], "confirmed");
    EXPECT_EQ(c.invoke("plan_confirm", Json{{"planId", id}}),
              invalid("只有待确认的计划可以确认（当前状态：confirmed）"));
    EXPECT_EQ(c.invoke("plan_confirm", Json{{"planId", id + 100}}).dump(),
              R"({"ok":false,"error":{"code":"not_found","message":"找不到：计划不存在"}})");
    EXPECT_EQ(c.invoke("plans_recent").dump(), R"({"ok":true,"result":[]})");
    EXPECT_EQ(c.invoke("plan_busy").dump(), R"({"ok":true,"result":false})");
    EXPECT_EQ(c.invoke("plan_cancel").dump(), R"({"ok":true,"result":false})");

    // Scope queries.
    Json direct = c.invoke(
        "scope_asset_ids",
        Json{{"scope", {{"kind", "subtree"}, {"path", photos.string() + "/"}}}});
    EXPECT_EQ(direct["result"].size(), 1u) << direct.dump();
    Json outside = {{"kind", "subtree"}, {"path", place.path().string()}, {"includeChildren", true}};
    EXPECT_EQ(c.invoke("scope_asset_ids", Json{{"scope", outside}}),
              invalid("这个文件夹不在已添加的来源里"));
    Json profile = c.invoke("organize_profile",
                            Json{{"scope", outside}, {"destinationRoot", dest.string()}});
    EXPECT_EQ(profile["result"]["total"], 3) << profile.dump();
    EXPECT_EQ(profile["result"]["dated"], 3);
    Json days = c.invoke("assets_groups", Json{{"kind", "day"}, {"limit", 5000}});
    ASSERT_EQ(days["ok"], true) << days.dump();
    EXPECT_EQ(days["result"].size(), 3u);
    EXPECT_EQ(days["result"][0]["label"], "2024-03-06");
    EXPECT_EQ(c.invoke("assets_scope_summary", Json{{"scope", folder_scope}})["result"]["count"], 3);
}
