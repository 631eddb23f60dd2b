// Organize plans over the loopback bridge with a scanned, dated library: the
// preview of moves and renames, the refusals of bad recipes, drafts and their
// confirmation, the history, and the scope queries of the workbench.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <cstdio>
#include <map>
#include <set>

#include "fsops/files.hpp"
#include "index/db.hpp"
#include "served.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
using testkit::is_final;
namespace fs = std::filesystem;

namespace {

// Makes a 32x24 JPEG whose EXIF block holds a camera model (tag 0x0110) and the time of capture
// (DateTimeOriginal, tag 0x9003). `when` has the EXIF form "YYYY:MM:DD HH:MM:SS" and carries no
// zone. The pixels are of one size throughout, so it is the date that sets one photo of a test
// apart from the next.
std::string dated_jpeg(const std::string& when) {
    testkit::TiffBuilder b;
    b.ascii(testkit::Dir::Primary, 0x0110, "Cam").ascii(testkit::Dir::Exif, 0x9003, when);
    return testkit::with_exif(testkit::encode_jpeg(32, 24), b.build());
}

// Waits for the end of progress channel `id` and answers its messages.
std::vector<Json> channel_run(testkit::EventStream& stream, uint32_t id) {
    // The run counts as ended once the newest message on this channel is a final one. The check
    // for empty comes first because back() on an empty vector is undefined, and early frames may
    // hold nothing for the channel.
    auto frames = testkit::frames_until(stream, [id](const auto& f) {
        auto m = testkit::channel_messages(f, id);
        return !m.empty() && is_final(m.back());
    });
    return testkit::channel_messages(frames, id);
}

// Reads the library database file directly instead of asking over the bridge, so a test can check
// what was really stored. A database that won't open, a failed query and a query without a value
// all give -1, which no count(*) can equal, so the comparison in the caller fails instead of
// passing by chance.
int64_t count_of(const fs::path& home, const std::string& sql) {
    auto db = index::Connection::open(testkit::AppProcess::data_dir(home) / "library.sqlite");
    if (!db) return -1;
    auto n = db->query_int64(sql);
    return n && *n ? **n : -1;
}

// Builds the whole refusal reply, so comparing with it pins the code and the full message
// together. Callers pass the text after the common prefix.
Json invalid(const std::string& message) {
    return Json{{"ok", false},
                {"error", Json{{"code", "invalid_argument"}, {"message", "参数无效：" + message}}}};
}

}  // namespace

TEST(OrganizePlansOverBridge, PreviewCreateConfirmHistoryAndScopes) {
    testkit::TempDir home;
    testkit::TempDir place;
    // The canonical path has no symlinks in it. The replies are compared with these paths as plain
    // strings, so a temporary directory reached through a link could otherwise make equal places
    // look different.
    fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::path dest = fs::canonical(place.path()) / "Sorted";
    fs::create_directories(photos / "trip");
    fs::create_directories(dest);
    testkit::write_file(photos / "trip" / "a.jpg", dated_jpeg("2024:03:05 07:08:09"));
    testkit::write_file(photos / "trip" / "b.jpg", dated_jpeg("2024:03:06 10:00:00"));
    // One second before the new year: a shift of even a second forward would put this photo under
    // 2024/01 instead of 2023/12.
    testkit::write_file(photos / "c.jpg", dated_jpeg("2023:12:31 23:59:59"));

    // A fixed time zone keeps the folders and day labels derived from dates independent of the
    // machine that runs the test.
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    // The stream is connected before the scan starts, so the event that ends the scan cannot be
    // sent before anyone listens.
    ASSERT_TRUE(stream.wait_connected());
    auto& c = *s.client;
    Json added = c.invoke("roots_add", Json{{"path", photos.string()}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    const int64_t root_id = added["result"]["id"];
    ASSERT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
    // scan_start answers before the scan has finished, and the plans below are made from indexed
    // photos, so the test waits for the end event first.
    testkit::frames_until(
        stream, [](const auto& f) { return !testkit::app_events(f, "scan://done").empty(); });

    const Json folder_scope = {{"kind", "folder"}, {"rootId", root_id}};
    Json ids = c.invoke("scope_asset_ids", Json{{"scope", folder_scope}});
    // A folder scope that names only the root takes in its subfolders too: two photos in trip and
    // one at the top.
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
    // A preview has id 0, while plan_create below must give an id above 0 that can be confirmed.
    EXPECT_EQ(plan["id"], 0);
    EXPECT_EQ(plan["status"], "draft");
    EXPECT_EQ(plan["root"], dest.string());
    // A set makes the comparison independent of the order in which the plan lists its items.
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
    // a.jpg and b.jpg both want 2024/2024.jpg, so one of them becomes 2024-1.jpg and counts as the
    // single conflict. c.jpg is alone in 2023 and keeps the plain name. The set leaves open which
    // of the two gets the number. The extension stays although the template doesn't mention it.
    Json named = c.invoke("plan_preview", Json{{"request", by_year}})["result"];
    got.clear();
    for (const auto& it : named["items"]) got.insert(it["destination"].get<std::string>());
    EXPECT_EQ(got, (std::set<std::string>{(dest / "2023/2023.jpg").string(),
                                          (dest / "2024/2024.jpg").string(),
                                          (dest / "2024/2024-1.jpg").string()}));
    EXPECT_EQ(named["summary"]["conflicts"], 1);

    // Refusals of bad recipes.
    auto with = [&](Json patch) {
        // Works on a copy, so each refusal starts from the valid move recipe. update() replaces
        // whole top-level values: a patch with "structure" drops the old segments instead of
        // adding to them, and a null value sets the field to null without removing it.
        Json r = move;
        r.update(patch);
        return c.invoke("plan_preview", Json{{"request", r}});
    };
    EXPECT_EQ(with({{"structure", {{"segments", {"date_compact", "date_compact"}}}}}),
              invalid("「年-月-日」只能单独作为一层，不能和其他层级组合"));
    // Five levels, one more than the four allowed.
    EXPECT_EQ(with({{"structure", {{"segments", {"year", "month", "day", "year", "month"}}}}}),
              invalid("文件夹结构最多只能有四层"));
    // The destination is null here, so the refusal is about the folder structure and not about a
    // destination given to a rename.
    EXPECT_EQ(with({{"kind", "rename"},
                    {"destinationRoot", nullptr},
                    {"structure", {{"segments", {"year"}}}}}),
              invalid("重命名不会分文件夹，请改用「移动到」"));
    EXPECT_EQ(with({{"scope", {{"kind", "assets"}, {"ids", Json::array()}}}}),
              invalid("这个范围里没有可以整理的照片"));
    EXPECT_EQ(with({{"template", "a}b"}}), invalid("模板里有孤立的 }"));
    Json no_grouping = move;
    // update() cannot take a key away, so the missing field needs its own copy of the recipe.
    no_grouping.erase("grouping");
    Json refused = c.invoke("plan_preview", Json{{"request", no_grouping}});
    EXPECT_EQ(refused["ok"], false);
    // A request that lacks a required field is refused with a plain string as its error, not with
    // an object of code and message, so invalid() doesn't fit. Only the telling part of the text
    // is compared.
    EXPECT_NE(refused["error"].get<std::string>().find("missing field `grouping`"),
              std::string::npos)
        << refused.dump();

    // A draft, its confirmation, and the history that leaves both out.
    Json created = c.invoke("plan_create", Json{{"request", move}, {"sessionId", " s-1 "}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const int64_t id = created["result"]["id"];
    EXPECT_GT(id, 0);
    EXPECT_EQ(created["result"]["itemsTruncated"], false);
    // Confirming is a one-way step from draft to confirmed. The second call below is refused and
    // names the state it found.
    Json confirmed = c.invoke("plan_confirm", Json{{"planId", id}});
    EXPECT_EQ(confirmed["result"]["status"], "confirmed");
    EXPECT_EQ(c.invoke("plan_confirm", Json{{"planId", id}}),
              invalid("只有待确认的计划可以确认（当前状态：confirmed）"));
    EXPECT_EQ(c.invoke("plan_confirm", Json{{"planId", id + 100}}).dump(),
              R"({"ok":false,"error":{"code":"not_found","message":"找不到：计划不存在"}})");
    EXPECT_EQ(c.invoke("plans_recent").dump(), R"({"ok":true,"result":[]})");
    EXPECT_EQ(c.invoke("plan_busy").dump(), R"({"ok":true,"result":false})");
    // With no plan running, a cancel still succeeds as a call and answers false, meaning there was
    // nothing to stop.
    EXPECT_EQ(c.invoke("plan_cancel").dump(), R"({"ok":true,"result":false})");

    // Scope queries.
    Json direct = c.invoke(
        "scope_asset_ids",
        Json{{"scope", {{"kind", "subtree"}, {"path", photos.string() + "/"}}}});
    // Without includeChildren a subtree covers just the files directly in the folder, here c.jpg.
    // The slash at the end of the path makes no difference.
    EXPECT_EQ(direct["result"].size(), 1u) << direct.dump();
    // The parent of the root is itself in no root, even though a root lies below it.
    Json outside = {{"kind", "subtree"}, {"path", place.path().string()}, {"includeChildren", true}};
    EXPECT_EQ(c.invoke("scope_asset_ids", Json{{"scope", outside}}),
              invalid("这个文件夹不在已添加的来源里"));
    Json profile = c.invoke("organize_profile",
                            Json{{"scope", outside}, {"destinationRoot", dest.string()}});
    // organize_profile accepts the same scope that scope_asset_ids has just refused, and counts
    // the three photos beneath it.
    EXPECT_EQ(profile["result"]["total"], 3) << profile.dump();
    EXPECT_EQ(profile["result"]["dated"], 3);
    Json days = c.invoke("assets_groups", Json{{"kind", "day"}, {"limit", 5000}});
    ASSERT_EQ(days["ok"], true) << days.dump();
    EXPECT_EQ(days["result"].size(), 3u);
    // Days come newest first, and the three photos fall on three different days.
    EXPECT_EQ(days["result"][0]["label"], "2024-03-06");
    EXPECT_EQ(c.invoke("assets_scope_summary", Json{{"scope", folder_scope}})["result"]["count"], 3);
}

// Twenty dated photos moved by year and month into a destination over the
// bridge, with the progress of the run, then put back by the undo byte for byte.
TEST(OrganizePlansOverBridge, ExecutesWithProgressAndUndoesEveryFile) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::path dest = fs::canonical(place.path()) / "Sorted";
    fs::create_directories(dest);
    std::map<fs::path, std::string> originals;  // source -> bytes
    std::map<fs::path, fs::path> planned;       // source -> destination
    for (int i = 0; i < 20; ++i) {
        // The first 15 photos belong to 2024 and the last five to 2023, with months going round
        // after 12. For example, i = 0 and i = 12 both land in 2024/01, while i = 15 lands in
        // 2023/04. Some folders thus receive two files, but the numbered names keep every
        // destination distinct.
        const int year = i < 15 ? 2024 : 2023, month = i % 12 + 1;
        char name[32], when[32], sub[16];
        std::snprintf(name, sizeof name, "img-%02d.jpg", i);
        // The days run from 1 to 20 without repeating, so each photo has bytes of its own and two
        // files swapped by a move would be noticed.
        std::snprintf(when, sizeof when, "%d:%02d:%02d 10:00:00", year, month, i % 27 + 1);
        std::snprintf(sub, sizeof sub, "%d/%02d", year, month);
        // Sources alternate between two folders, so the undo has to bring each file back to its
        // own folder and not to a common one.
        fs::path src = photos / (i % 2 ? "a" : "b") / name;
        originals[src] = dated_jpeg(when);
        testkit::write_file(src, originals[src]);
        planned[src] = dest / sub / name;
    }

    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto& c = *s.client;
    Json added = c.invoke("roots_add", Json{{"path", photos.string()}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    ASSERT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
    // The scan must be over before the plan is made, or photos not yet indexed would be left out
    // of it.
    channel_run(stream, 1);
    const Json scope = {{"kind", "folder"}, {"rootId", added["result"]["id"]}};
    const Json move = {{"kind", "move"},
                       {"scope", scope},
                       {"destinationRoot", dest.string()},
                       {"grouping", "none"},
                       {"structure", {{"segments", {"year", "month"}}}}};
    Json preview = c.invoke("plan_preview", Json{{"request", move}});
    ASSERT_EQ(preview["ok"], true) << preview.dump();
    EXPECT_EQ(preview["result"]["summary"]["count"], 20);
    Json created = c.invoke("plan_create", Json{{"request", move}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const int64_t id = created["result"]["id"];
    ASSERT_EQ(c.invoke("plan_confirm", Json{{"planId", id}})["ok"], true);

    // Unlike scan_start, this call answers when the run is over, with its final counts.
    Json ran = c.invoke("plan_execute", Json{{"planId", id}, {"channel", {{"channelId", 2}}}});
    ASSERT_EQ(ran["ok"], true) << ran.dump();
    EXPECT_EQ(ran["result"]["done"], 20);
    EXPECT_EQ(ran["result"]["failed"], 0);
    EXPECT_EQ(ran["result"]["cancelled"], false);
    // The messages of the run were sent while plan_execute was still waiting for its reply. The
    // stream has kept them, so they can be read afterwards.
    auto progress = channel_run(stream, 2);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.front()["phase"], "preparing");
    std::vector<int64_t> working;
    for (const auto& m : progress)
        if (m["phase"] == "working") working.push_back(m["done"]);
    // Progress is reported for the first file, then after every eight more, and for the last: 1,
    // 9, 17, then 20 instead of 25.
    EXPECT_EQ(working, (std::vector<int64_t>{1, 9, 17, 20}));
    EXPECT_EQ(progress.back()["phase"], "done");
    for (const auto& [src, bytes] : originals) {
        EXPECT_FALSE(fs::exists(src)) << src;
        EXPECT_EQ(testkit::read_file(planned[src]), bytes) << planned[src];
    }
    // One successful rename is journalled per moved file. The count is taken before the undo,
    // while only the forward run has taken place.
    EXPECT_EQ(count_of(home.path(), "SELECT count(*) FROM journal WHERE op = 'rename' AND ok = 1"),
              20);

    Json undone = c.invoke("plan_undo", Json{{"planId", id}, {"channel", {{"channelId", 3}}}});
    ASSERT_EQ(undone["ok"], true) << undone.dump();
    EXPECT_EQ(undone["result"]["done"], 20);
    EXPECT_EQ(undone["result"]["failed"], 0);
    EXPECT_EQ(channel_run(stream, 3).back()["phase"], "done");
    for (const auto& [src, bytes] : originals) EXPECT_EQ(testkit::read_file(src), bytes) << src;
    // The undo also removes the year folders that the run created, but leaves the destination,
    // which existed before the plan.
    EXPECT_FALSE(fs::exists(dest / "2024"));
    EXPECT_FALSE(fs::exists(dest / "2023"));
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_EQ(count_of(home.path(), "SELECT count(*) FROM plans WHERE status = 'undone' AND id = " +
                                        std::to_string(id)),
              1);
    // Undoing a plan twice does nothing the second time: no file is counted as done.
    Json again = c.invoke("plan_undo", Json{{"planId", id}, {"channel", {{"channelId", 4}}}});
    EXPECT_EQ(again["result"]["done"], 0) << again.dump();

    // A file put at a planned place after the plan was made fails only its item.
    created = c.invoke("plan_create", Json{{"request", move}});
    ASSERT_EQ(created["ok"], true) << created.dump();
    const int64_t second = created["result"]["id"];
    ASSERT_EQ(c.invoke("plan_confirm", Json{{"planId", second}})["ok"], true);
    // The map is sorted by path, so this is a/img-01.jpg, whose planned place is
    // 2024/02/img-01.jpg.
    const fs::path taken_src = originals.begin()->first;
    const fs::path taken = planned[taken_src];
    // Written after the confirmation, so the plan could not have chosen another name for its item.
    // The clash is met only during the run.
    testkit::write_file(taken, "someone else's file");
    ran = c.invoke("plan_execute", Json{{"planId", second}, {"channel", {{"channelId", 5}}}});
    // The call as a whole still succeeds when single items fail. Failures are found in the counts
    // and in the list of source and message.
    ASSERT_EQ(ran["ok"], true) << ran.dump();
    EXPECT_EQ(ran["result"]["done"], 19);
    EXPECT_EQ(ran["result"]["failed"], 1);
    EXPECT_EQ(ran["result"]["failures"].dump(),
              Json::array({Json{{"source", taken_src.string()},
                                {"message", "参数无效：目标文件已存在，拒绝覆盖：" + taken.string()}}})
                  .dump());
    // Neither side of the clash may change: the file in the way keeps its content, and the photo
    // stays at its source.
    EXPECT_EQ(testkit::read_file(taken), "someone else's file");
    EXPECT_EQ(testkit::read_file(taken_src), originals[taken_src]);
    for (const auto& [src, bytes] : originals)
        if (src != taken_src) EXPECT_EQ(testkit::read_file(planned[src]), bytes) << planned[src];
}

// The real binary killed by the test hook right after a file operation of a run,
// then started again: every file is whole at one of its two places, and
// plan_undo puts every one back with the same SHA-256.
TEST(OrganizePlansOverBridge, AKilledRunIsUndoneAfterARestart) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::path dest = fs::canonical(place.path()) / "Sorted";
    fs::create_directories(dest);
    std::map<fs::path, std::string> digests;  // source -> SHA-256
    for (int i = 0; i < 6; ++i) {
        char name[32], when[32];
        std::snprintf(name, sizeof name, "k-%02d.jpg", i);
        // Gives months 01 to 06 and days 10 to 15, so every photo goes to a month folder of its
        // own under 2022.
        std::snprintf(when, sizeof when, "2022:%02d:1%d 09:00:00", i + 1, i);
        fs::path src = photos / name;
        testkit::write_file(src, dated_jpeg(when));
        auto sha = fsops::sha256_file_hex(src);
        ASSERT_TRUE(sha);
        digests[src] = *sha;
    }
    // Declared outside the block because the plan's id and its paths are needed after the first
    // process is gone.
    int64_t id = 0;
    std::map<fs::path, fs::path> planned;
    {
        // The hook kills the process at the fourth finished file, which leaves two of the six
        // unmoved. The block ends this instance before a second one opens the same home.
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=file-done:4"});
        ASSERT_TRUE(s.client);
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        auto& c = *s.client;
        Json added = c.invoke("roots_add", Json{{"path", photos.string()}});
        ASSERT_EQ(added["ok"], true) << added.dump();
        ASSERT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}})["ok"], true);
        channel_run(stream, 1);
        const Json move = {{"kind", "move"},
                           {"scope", {{"kind", "folder"}, {"rootId", added["result"]["id"]}}},
                           {"destinationRoot", dest.string()},
                           {"grouping", "none"},
                           {"structure", {{"segments", {"year", "month"}}}}};
        Json created = c.invoke("plan_create", Json{{"request", move}});
        ASSERT_EQ(created["ok"], true) << created.dump();
        id = created["result"]["id"];
        for (const auto& item : created["result"]["items"])
            planned[item["source"].get<std::string>()] = item["destination"].get<std::string>();
        // Checks that the reply listed all six items, since the loops over `planned` would
        // silently pass over one that was left out.
        ASSERT_EQ(planned.size(), 6u);
        ASSERT_EQ(c.invoke("plan_confirm", Json{{"planId", id}})["ok"], true);
        // The process dies during this call, so no reply of success can come back.
        EXPECT_NE(c.invoke("plan_execute", Json{{"planId", id}, {"channel", {{"channelId", 2}}}})["ok"],
                  true);
        const int status = s.app.wait();
        // Only a death by SIGKILL shows that the hook struck. A normal exit or a crash by another
        // signal fails here.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    int moved = 0;
    for (const auto& [src, dst] : planned) {
        const bool at_src = fs::exists(src), at_dst = fs::exists(dst);
        // Exactly one of the two places must hold the file: both would mean a copy left behind,
        // neither a lost photo.
        EXPECT_NE(at_src, at_dst) << src;
        moved += at_dst;
        EXPECT_EQ(*fsops::sha256_file_hex(at_dst ? dst : src), digests[src]) << src;
    }
    // Agrees with the 4 given to the kill hook: no file was moved beyond the one at which the
    // process died.
    EXPECT_EQ(moved, 4);

    // Started on the same home but without the kill hook, so the undo can run to its end.
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    // The undo works from what was stored before the kill. Neither a new scan nor a resumed run
    // comes first.
    Json undone = s.client->invoke("plan_undo", Json{{"planId", id}, {"channel", {{"channelId", 3}}}});
    ASSERT_EQ(undone["ok"], true) << undone.dump();
    EXPECT_EQ(undone["result"]["failed"], 0) << undone.dump();
    for (const auto& [src, dst] : planned) {
        EXPECT_FALSE(fs::exists(dst)) << dst;
        auto sha = fsops::sha256_file_hex(src);
        ASSERT_TRUE(sha) << src;
        EXPECT_EQ(*sha, digests[src]) << src;
    }
    EXPECT_FALSE(fs::exists(dest / "2022"));
    // The index has to follow the files back as well: all six rows must have paths under the
    // source folder again, without a rescan.
    EXPECT_EQ(count_of(home.path(), "SELECT count(*) FROM assets WHERE path LIKE '" +
                                        photos.string() + "/%'"),
              6);
}
