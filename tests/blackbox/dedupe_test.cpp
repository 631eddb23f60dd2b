// Duplicates over the bridge: the hashing job's progress and event, the
// fingerprints it stores, the groups, dismissals, and moving spare copies to the
// Trash with the last copy protected; a job killed between batches.

#include <gtest/gtest.h>

#include "index/db.hpp"
#include "media/media_tools.hpp"
#include "served.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
using testkit::is_final;
using testkit::ok_result;
namespace fs = std::filesystem;

namespace {

// Runs the command that starts a job on channel `id` and answers its messages.
std::vector<Json> run_job(Served& s, testkit::EventStream& stream, const char* command,
                          uint32_t id, std::vector<testkit::SseFrame>* frames_out = nullptr) {
    EXPECT_EQ(s.client->invoke(command, Json{{"channel", {{"channelId", id}}}})["ok"], true);
    auto frames = testkit::frames_until(stream, [&](const auto& f) {
        auto m = testkit::channel_messages(f, id);
        return !m.empty() && is_final(m.back());
    });
    if (frames_out) *frames_out = frames;
    return testkit::channel_messages(frames, id);
}

std::map<std::string, int64_t> scan(Served& s, testkit::EventStream& stream, const fs::path& dir) {
    EXPECT_EQ(s.client->invoke("roots_add", Json{{"path", dir.string()}})["ok"], true);
    run_job(s, stream, "scan_start", 1);
    std::map<std::string, int64_t> ids;
    Json page = s.client->invoke("assets_query", Json{{"limit", 500}});
    for (const auto& r : page["result"]["rows"])
        ids[r["filename"].get<std::string>()] = r["id"].get<int64_t>();
    return ids;
}

}  // namespace

TEST(DedupeOverBridge, HashesGroupsAndProtectsTheLastCopy) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    // 22 distinct photos, two byte-identical copies of one more, and a video.
    for (int i = 0; i < 22; ++i)
        testkit::write_file(photos / ("p" + std::to_string(i) + ".jpg"),
                            testkit::encode_jpeg(40 + i, 30));
    const std::string same = testkit::encode_jpeg(64, 48);
    testkit::write_file(photos / "copy1.jpg", same);
    testkit::write_file(photos / "copy2.jpg", same);
    ASSERT_TRUE(testkit::make_clip((photos / "clip.mp4").string(), false));

    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto ids = scan(s, stream, photos);
    ASSERT_EQ(ids.size(), 25u);
    auto& c = *s.client;

    Json status = ok_result(c.invoke("dedupe_status"));
    EXPECT_EQ(status.dump(),
              R"({"running":false,"cancelled":false,"eligible":25,"hashed":0,"pending":25})");

    std::vector<testkit::SseFrame> frames;
    auto messages = run_job(s, stream, "dedupe_analyze", 2, &frames);
    std::vector<std::string> phases;
    for (const auto& m : messages) phases.push_back(m["phase"]);
    EXPECT_EQ(phases, (std::vector<std::string>{"hashing", "hashing", "hashing", "done"}));
    EXPECT_EQ(messages.back()["hashed"], 25);
    EXPECT_EQ(messages.back()["total"], 25);
    frames = testkit::frames_until(stream, [](const auto& f) {
        return !testkit::app_events(f, "dedupe://done").empty();
    });
    auto done = testkit::app_events(frames, "dedupe://done");
    ASSERT_EQ(done.size(), 1u);
    EXPECT_EQ(done[0], messages.back());
    EXPECT_EQ(ok_result(c.invoke("dedupe_status"))["pending"], 0);

    {
        auto db = index::Connection::open(testkit::AppProcess::data_dir(home.path()) /
                                          "library.sqlite");
        ASSERT_TRUE(db);
        auto st = db->prepare("SELECT phash IS NULL, phash_version FROM assets WHERE id = ?1");
        ASSERT_TRUE(st && st->bind(1, ids["clip.mp4"]) && st->step().value_or(false));
        EXPECT_EQ(st->int64(0), 1);
        EXPECT_EQ(st->int64(1), -1);
    }

    Json report = ok_result(c.invoke("dedupe_groups"));
    EXPECT_EQ(report["threshold"], 6);
    EXPECT_EQ(report["analyzed"], true);
    EXPECT_EQ(report["exactGroups"], 1);
    const Json group = report["groups"][0];
    EXPECT_EQ(group["kind"], "exact");
    EXPECT_EQ(group["assets"].size(), 2u);
    EXPECT_EQ(group["reclaimableBytes"], static_cast<int64_t>(same.size()));
    EXPECT_EQ(ok_result(c.invoke("dedupe_groups", Json{{"threshold", 12}}))["threshold"], 7);

    // A dismissed group stays listed but leaves the counters.
    EXPECT_EQ(c.invoke("dedupe_ignore", Json{{"groupKey", group["key"]}}).dump(),
              R"({"ok":true,"result":null})");
    Json ignored = ok_result(c.invoke("dedupe_groups"));
    EXPECT_EQ(ignored["groups"][0]["ignored"], true);
    EXPECT_EQ(ignored["ignoredGroups"], 1);
    // Counted by kind too, after the report's other keys.
    EXPECT_EQ(ignored["ignoredExactGroups"], 1);
    EXPECT_EQ(ignored["ignoredSimilarGroups"], 0);
    std::vector<std::string> keys;
    for (const auto& [k, v] : ignored.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"groups", "truncated", "exactGroups", "similarGroups",
                                              "ignoredGroups", "duplicateAssets", "reclaimableBytes",
                                              "threshold", "analyzed", "eligible", "hashed",
                                              "ignoredExactGroups", "ignoredSimilarGroups"}));
    EXPECT_EQ(ignored["duplicateAssets"], report["duplicateAssets"].get<int64_t>() - 1);
    ok_result(c.invoke("dedupe_unignore", Json{{"groupKey", group["key"]}}));

    // Both only copies are the last of their content for the duplicates view,
    // yet movable in the ordinary Trash preview.
    Json both = Json::array({ids["copy1.jpg"], ids["copy2.jpg"]});
    Json guarded = ok_result(c.invoke("dedupe_trash_preview", Json{{"assetIds", both}}));
    ASSERT_EQ(guarded["blocked"].size(), 2u);
    EXPECT_EQ(guarded["blocked"][0]["reason"], "这是这份内容的最后一张，删完就一张不剩了");
    EXPECT_TRUE(ok_result(c.invoke("trash_preview", Json{{"assetIds", both}}))["blocked"].empty());

    Json moved = ok_result(c.invoke("dedupe_trash", Json{{"assetIds", {ids["copy2.jpg"]}}}));
    EXPECT_EQ(moved["files"], 1);
    EXPECT_FALSE(fs::exists(photos / "copy2.jpg"));
    ok_result(c.invoke("trash_assets", Json{{"assetIds", {ids["p0.jpg"]}}}));
    Json recent = ok_result(c.invoke("dedupe_trash_recent", Json{{"limit", 0}}));
    EXPECT_EQ(recent.size(), 1u);
    recent = ok_result(c.invoke("dedupe_trash_recent"));
    ASSERT_EQ(recent.size(), 2u);
    EXPECT_EQ(recent[1]["batchId"], moved["batchId"]);
    EXPECT_EQ(recent[1]["restorable"], 1);
    Json undo = ok_result(c.invoke("dedupe_trash_undo", Json{{"batchId", moved["batchId"]}}));
    EXPECT_EQ(undo["fullyUndone"], true);
    EXPECT_TRUE(fs::exists(photos / "copy2.jpg"));

    EXPECT_EQ(c.invoke("dedupe_cancel").dump(), R"({"ok":true,"result":false})");
    status = ok_result(c.invoke("dedupe_status"));
    EXPECT_EQ(status["running"], false);
    EXPECT_EQ(status["cancelled"], true);
}

// Killed right after its first batch was written, the job leaves that batch
// whole, and the next run hashes only the rest.
TEST(DedupeOverBridge, AKilledRunKeepsItsWrittenBatches) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    for (int i = 0; i < 30; ++i)
        testkit::write_file(photos / ("p" + std::to_string(i) + ".jpg"),
                            testkit::encode_jpeg(20 + i, 20));
    {
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=dedupe-batch-written:1"});
        ASSERT_TRUE(s.client);
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        scan(s, stream, photos);
        s.client->invoke("dedupe_analyze", Json{{"channel", {{"channelId", 2}}}});
        s.app.wait();
    }
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    Json status = ok_result(s.client->invoke("dedupe_status"));
    EXPECT_EQ(status["hashed"], 24);
    EXPECT_EQ(status["pending"], 6);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto messages = run_job(s, stream, "dedupe_analyze", 3);
    EXPECT_EQ(messages.front()["total"], 6);
    EXPECT_EQ(messages.back()["phase"], "done");
}
