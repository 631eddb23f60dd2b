// The theme index and visual search over the bridge: the answers without a
// model, and a model installed into the data folder while the program runs.

#include <gtest/gtest.h>

#include <sys/wait.h>

#include <fstream>
#include <map>

#include "index/db.hpp"
#include "media/media_tools.hpp"
#include "served.hpp"
#include "support/temp_dir.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
using testkit::is_final;
namespace fs = std::filesystem;

namespace {

// With "invert" the pattern names the pieces to keep, and "Removed" drops the rest. Each Chinese
// character and each run of small Latin letters becomes one token, and <bos> goes in front. "一只狗"
// gives 2 3 3 5, as its first two characters are not in the vocabulary and become <unk>.
const char* kSmallTokenizer = R"({
  "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "\\p{Han}|[a-z]+"}, "behavior": "Removed", "invert": true},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
    "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]}}},
  "model": {"type": "WordLevel", "unk_token": "<unk>",
    "vocab": {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3, "猫": 4, "狗": 5, "海": 6, "山": 7}}
})";

// Starts a command that reports on a channel and returns that channel's messages up to the final
// one. The stream must be connected before the call, or early messages could be missed, and each
// job on one stream needs an id of its own so that messages do not mix.
std::vector<Json> run_job(Served& s, testkit::EventStream& stream, const Json& args, uint32_t id,
                          const char* command,
                          std::vector<testkit::SseFrame>* frames_out = nullptr) {
    Json a = args;
    a["channel"] = {{"channelId", id}};
    EXPECT_EQ(s.client->invoke(command, a)["ok"], true);
    auto frames = testkit::frames_until(
        stream,
        [&](const auto& f) {
            // The last message may only be looked at once there is one; frames from other channels
            // can come first.
            auto m = testkit::channel_messages(f, id);
            return !m.empty() && is_final(m.back());
        },
        std::chrono::seconds(60));
    // The raw frames also hold the application's events, which the filtered channel messages leave
    // out.
    if (frames_out) *frames_out = frames;
    return testkit::channel_messages(frames, id);
}

bool stand_in(const std::string& kind, const fs::path& out) {
    // The model files are generated by a Python script when the test runs. The result tells
    // whether that worked, and callers must check it.
    return testkit::run_tool(
        {"/usr/bin/python3",
         std::string(TAVRIN_SOURCE_DIR) + "/tests/support/theme_stand_in_models.py", kind,
         out.string()});
}

void solid_jpeg(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
    media::RgbImage img;
    img.width = 64;
    img.height = 48;
    // Three bytes a pixel, without padding: 64 * 48 * 3 = 9216 bytes, which has to agree with the
    // width and height above.
    for (uint32_t i = 0; i < img.width * img.height; ++i)
        img.pixels.insert(img.pixels.end(), {r, g, b});
    testkit::save_image(path, img);
}

// A red, a green and a blue photo in `photos`, and the stand-in theme models
// with the small tokenizer in `models`.
bool three_colours_and_models(const fs::path& photos, const fs::path& models) {
    fs::create_directories(photos);
    // Each photo has one strong channel, so the three are far apart; the search test expects a
    // different word to find each of them.
    solid_jpeg(photos / "red.jpg", 250, 10, 10);
    solid_jpeg(photos / "green.jpg", 10, 250, 10);
    solid_jpeg(photos / "blue.jpg", 10, 10, 250);
    fs::create_directories(models);
    if (!stand_in("vision", models / "vision_model.onnx") ||
        !stand_in("text", models / "text_model.onnx"))
        return false;
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // program reads it.
    std::ofstream(models / "tokenizer.json") << kSmallTokenizer;
    return true;
}

Json search(Served& s, const std::string& query) {
    // The scope covers the whole library, so only the query decides which rows come back.
    return s.client->invoke("assets_search_semantic",
                            Json{{"query", query}, {"request", {{"scope", {{"kind", "all"}}}}}});
}

}  // namespace

TEST(ThemesOverBridge, AnswersWithoutAModelAndFindsOneInstalledLater) {
    testkit::TempDir home;
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;

    // The refusal comes in the reply itself, so no event stream is needed to see it.
    Json start = c.invoke("theme_index_start", Json{{"channel", {{"channelId", 1}}}});
    EXPECT_EQ(
        start.dump(),
        R"({"ok":false,"error":{"code":"unsupported","message":"暂不支持：分类模型未安装，请先运行 scripts/download-theme-model.sh"}})");
    Json status = c.invoke("theme_status");
    EXPECT_EQ(status["result"]["running"], false);
    EXPECT_EQ(status["result"]["modelAvailable"], false);
    // The model name and versions are reported even while the model is not installed.
    EXPECT_EQ(status["result"]["stats"].dump(),
              R"({"totalAssets":0,"processedAssets":0,"unprocessedAssets":0,"failedAssets":0,)"
              R"("model":"siglip2-base-patch16-256","modelVersion":1,"promptVersion":3})");
    EXPECT_EQ(
        c.invoke("semantic_status")["result"].dump(),
        R"({"modelAvailable":false,"modelLoaded":false,"stats":{"totalAssets":0,"embeddedAssets":0}})");
    Json counts = c.invoke("theme_counts")["result"];
    // Every theme is listed even when its count is zero. These twelve themes are also what gives
    // each indexed photo twelve rows in the tests below.
    ASSERT_EQ(counts.size(), 12u);
    EXPECT_EQ(counts[0].dump(), R"({"theme":"people","count":0,"threshold":0.09,"covers":[]})");

    // The message names both accepted files; the plain text_model.onnx written next is enough to
    // get past this check.
    EXPECT_EQ(search(s, "猫")["error"]["message"],
              "暂不支持：分类模型文件缺失：text_model_quantized.onnx / text_model.onnx");
    // The folder carries the model name that the status reported above.
    fs::path models =
        testkit::AppProcess::data_dir(home.path()) / "models" / "siglip2-base-patch16-256";
    fs::create_directories(models);
    // Only the presence of the file is checked at this stage, so a broken one moves the error on
    // to the missing tokenizer.
    std::ofstream(models / "text_model.onnx") << "not a model";
    EXPECT_EQ(search(s, "猫")["error"]["message"], "暂不支持：主题模型缺少 tokenizer.json");
    std::ofstream(models / "tokenizer.json") << kSmallTokenizer;
    // Now the files are found: what fails is opening the (broken) model itself.
    Json broken = search(s, "猫");
    // The failure is no longer "unsupported" but "internal". No vision model is there yet, so a
    // text search does not ask for one.
    EXPECT_EQ(broken["error"]["code"], "internal");
    EXPECT_NE(broken["error"]["message"].get<std::string>().find("查询文本"), std::string::npos)
        << broken.dump();
    // The broken model is still in place, yet the error is about the query: blank text is refused
    // before the model is opened.
    EXPECT_EQ(search(s, " \t ")["error"]["message"], "参数无效：搜索词为空");
    // Clearing works without a usable model, and cancelling with no run under way answers false
    // rather than an error.
    EXPECT_EQ(c.invoke("theme_clear").dump(), R"({"ok":true,"result":null})");
    EXPECT_EQ(c.invoke("theme_index_cancel").dump(), R"({"ok":true,"result":false})");

    // The whole model in place, still without a restart: the next index run and
    // the status take it.
    ASSERT_TRUE(stand_in("vision", models / "vision_model.onnx") &&
                stand_in("text", models / "text_model.onnx"));
    EXPECT_EQ(c.invoke("semantic_status")["result"]["modelAvailable"], true);
    // The stream is opened only now because the run below is the first whose channel messages are
    // read.
    testkit::EventStream stream(c.address());
    ASSERT_TRUE(stream.wait_connected());
    // The library is empty, so this shows that the model is accepted and the run ends normally,
    // not that photos are indexed.
    auto messages = run_job(s, stream, Json::object(), 2, "theme_index_start");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["phase"], "done") << messages.back().dump();
}

TEST(ThemesOverBridge, IndexesPhotosAndFindsThemByChineseWords) {
    testkit::TempDir home;
    testkit::TempDir place;
    // The canonical path is taken of the temporary folder, which exists; "Photos" does not exist
    // yet, and fs::canonical fails on a missing path.
    const fs::path photos = fs::canonical(place.path()) / "Photos";
    const fs::path models = fs::canonical(place.path()) / "models";
    ASSERT_TRUE(three_colours_and_models(photos, models));

    // Ids are handed out during the scan, so they are looked up by file name rather than assumed.
    std::map<std::string, int64_t> ids;
    {
        // The models lie outside the data folder here and are found through the environment
        // variable.
        Served s(home.path(), {"TZ=UTC", "PHOTO_ORGANIZER_THEME_MODEL_DIR=" + models.string()});
        ASSERT_TRUE(s.client);
        auto& c = *s.client;
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        ASSERT_EQ(c.invoke("roots_add", Json{{"path", photos.string()}})["ok"], true);
        // The scan has to finish before indexing starts, or the run could count fewer than three
        // photos.
        auto scanned = run_job(s, stream, Json::object(), 1, "scan_start");
        Json listed = c.invoke("assets_query", Json{{"limit", 50}});
        for (const auto& r : listed["result"]["rows"])
            ids[r["filename"].get<std::string>()] = r["id"].get<int64_t>();
        // On failure both the listing and the scan's last message are printed, to show which of
        // the two steps went wrong.
        ASSERT_EQ(ids.size(), 3u) << listed.dump()
                                  << (scanned.empty() ? Json() : scanned.back()).dump();

        std::vector<testkit::SseFrame> frames;
        auto messages = run_job(s, stream, Json::object(), 2, "theme_index_start", &frames);
        ASSERT_GE(messages.size(), 2u);
        // The first message already carries the full total with nothing done, so progress can be
        // shown from the start.
        EXPECT_EQ(
            messages.front().dump(),
            R"({"phase":"indexing","current":0,"total":3,"processed":0,"failed":0,"skipped":0,"message":null})");
        EXPECT_EQ(
            messages.back().dump(),
            R"({"phase":"done","current":3,"total":3,"processed":3,"failed":0,"skipped":0,"message":null})");
        // The event is separate from the channel's final message and may come after it, so it gets
        // its own wait.
        frames = testkit::frames_until(
            stream, [](const auto& f) { return !testkit::app_events(f, "themes://done").empty(); });
        auto done = testkit::app_events(frames, "themes://done");
        ASSERT_EQ(done.size(), 1u);
        EXPECT_TRUE(done[0].is_null());

        // One character of each query is in the vocabulary: "一只狗" is matched by 狗 and "大海" by 海.
        // Exactly one row must come back, so the search leaves out poor matches instead of ranking
        // all three photos.
        for (const auto& [query, name] :
             {std::pair{"猫", "red.jpg"}, {"一只狗", "green.jpg"}, {"大海", "blue.jpg"}}) {
            Json page = search(s, query);
            ASSERT_EQ(page["ok"], true) << page.dump();
            ASSERT_EQ(page["result"]["rows"].size(), 1u) << query << " " << page.dump();
            EXPECT_EQ(page["result"]["rows"][0]["id"], ids[name]) << query;
            EXPECT_EQ(page["result"]["total"], 1);
        }
        Json status = c.invoke("semantic_status")["result"];
        EXPECT_EQ(
            status.dump(),
            R"({"modelAvailable":true,"modelLoaded":true,"stats":{"totalAssets":3,"embeddedAssets":3}})");
    }
    {
        // The database is opened after the server's scope has ended, so the counts show what was
        // really stored: 3 photos * 12 themes = 36 rows, and one embedding for each photo.
        auto db =
            index::Connection::open(testkit::AppProcess::data_dir(home.path()) / "library.sqlite");
        ASSERT_TRUE(db);
        EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM asset_themes")->value_or(-1), 36);
        EXPECT_EQ(
            db->query_int64("SELECT COUNT(*) FROM asset_embeddings WHERE dim = 8")->value_or(-1),
            3);
        EXPECT_EQ(
            db->query_int64("SELECT COUNT(*) FROM assets WHERE theme_state = 1")->value_or(-1), 3);
    }

    // A text model that does not load: one "failed" record and no event.
    std::ofstream(models / "text_model.onnx", std::ios::trunc) << "not a model";
    // A new process is needed because the one before had already loaded the good text model.
    Served s(home.path(), {"TZ=UTC", "PHOTO_ORGANIZER_THEME_MODEL_DIR=" + models.string()});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    std::vector<testkit::SseFrame> frames;
    // The three photos are already indexed, so "force" asks for them to be done again.
    auto messages = run_job(s, stream, Json{{"force", true}}, 3, "theme_index_start", &frames);
    // The failure comes before any "indexing" message, and the total is still 0.
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0]["phase"], "failed");
    EXPECT_EQ(messages[0]["total"], 0);
    EXPECT_TRUE(
        messages[0]["message"].get<std::string>().starts_with("内部错误：加载主题文本模型失败："))
        << messages[0];
    EXPECT_TRUE(testkit::app_events(frames, "themes://done").empty());
    EXPECT_EQ(s.client->invoke("theme_status")["result"]["running"], false);
}

TEST(ThemesOverBridge, KilledMidBatchLeavesEveryPhotoWholeOrUntouched) {
    testkit::TempDir home;
    testkit::TempDir place;
    const fs::path photos = fs::canonical(place.path()) / "Photos";
    const fs::path models = fs::canonical(place.path()) / "models";
    ASSERT_TRUE(three_colours_and_models(photos, models));
    const std::string model_env = "PHOTO_ORGANIZER_THEME_MODEL_DIR=" + models.string();
    // Opens a new connection for each count, so it reads the file as it is at that moment; -1
    // stands for a failure and matches none of the expected counts.
    auto count = [&](const char* sql) {
        auto db =
            index::Connection::open(testkit::AppProcess::data_dir(home.path()) / "library.sqlite");
        return db ? db->query_int64(sql)->value_or(-1) : -1;
    };
    {
        // The second photo's fifth theme row: the batch's transaction is open.
        Served s(home.path(), {"TZ=UTC", model_env, "TAVRIN_TEST_KILL_AT=theme_store_row:17"});
        // Row 17 is the twelve rows of the first photo plus five of the second.
        ASSERT_TRUE(s.client);
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        ASSERT_EQ(s.client->invoke("roots_add", Json{{"path", photos.string()}})["ok"], true);
        run_job(s, stream, Json::object(), 1, "scan_start");
        // Invoked directly because the process dies before a final message, which run_job would
        // wait for.
        EXPECT_EQ(
            s.client->invoke("theme_index_start", Json{{"channel", {{"channelId", 2}}}})["ok"],
            true);
        // The process must end through SIGKILL, which cannot be caught, so no clean-up of its own
        // could have tidied the database.
        int status = s.app.wait(std::chrono::seconds(60));
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    }
    // The first photo's twelve rows were written as well but never committed, so they vanish
    // together with the second photo's five.
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset_themes"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset_embeddings"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE theme_state <> 0"), 0);

    // Same library and models, now without the kill setting.
    Served s(home.path(), {"TZ=UTC", model_env});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    // Started without "force": the photos still count as not indexed, so all three are processed.
    auto messages = run_job(s, stream, Json::object(), 3, "theme_index_start");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back()["phase"], "done");
    EXPECT_EQ(messages.back()["processed"], 3);
    // Exactly 36 rows, so the interrupted run added nothing to the totals.
    EXPECT_EQ(count("SELECT COUNT(*) FROM asset_themes"), 36);
    EXPECT_EQ(
        count("SELECT COUNT(*) FROM assets WHERE theme_state = 1 AND theme_probe_version = 3"), 3);
}
