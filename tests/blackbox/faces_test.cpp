// The face index over the bridge: without models and once they are installed,
// without the runtime, a full run with stand-in models, the face images and
// their entity tags, and a run killed in the middle of storing a batch.

#include <gtest/gtest.h>

#include <regex>

#include "index/db.hpp"
#include "media/face.hpp"
#include "served.hpp"
#include "support/stand_in_models.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
using testkit::is_final;
namespace fs = std::filesystem;

namespace {

// Drives a served process by commands while an event stream collects the messages that a long
// command sends on a numbered channel. run_channel adds the channel id to the arguments, expects
// an immediate null result, then reads frames until that id's last message is final and returns
// that id's messages. The stream must be connected before such a command starts. scan_folder takes
// channel 1, so face runs use 2 and 3. Two tests start several processes in turn on one home
// directory, so each process meets the database and models its predecessor left.
std::vector<Json> run_channel(Served& s, testkit::EventStream& stream, const char* command,
                              Json args, uint32_t id,
                              std::vector<testkit::SseFrame>* frames_out = nullptr) {
    args["channel"] = {{"channelId", id}};
    Json reply = s.client->invoke(command, args);
    EXPECT_EQ(reply.dump(), R"({"ok":true,"result":null})");
    auto frames = testkit::frames_until(stream, [&](const auto& f) {
        auto m = testkit::channel_messages(f, id);
        return !m.empty() && is_final(m.back());
    });
    if (frames_out) *frames_out = frames;
    return testkit::channel_messages(frames, id);
}

// Returns only once the scan's final message is in, so a face run started afterwards finds the
// photos indexed. A refused root is reported but does not end the calling test.
void scan_folder(Served& s, testkit::EventStream& stream, const fs::path& dir) {
    EXPECT_EQ(s.client->invoke("roots_add", Json{{"path", dir.string()}})["ok"], true);
    run_channel(s, stream, "scan_start", Json::object(), 1);
}

// Every pixel byte of photo i is 200 + i % 50: p0 is filled with 200 and p33 with 233. The modulo
// caps the value at 249, which fits a uint8_t.
void bright_photos(const fs::path& dir, int count, uint32_t w = 400, uint32_t h = 300) {
    fs::create_directories(dir);
    for (int i = 0; i < count; ++i)
        testkit::save_image(
            dir / ("p" + std::to_string(i) + ".jpg"),
            {w, h, std::vector<uint8_t>(std::size_t(w) * h * 3, uint8_t(200 + i % 50))});
}

// The failure message in the first test quotes this path in full, so the directory here has to
// match the one the program reports.
fs::path model_dir(const fs::path& home) {
    return testkit::AppProcess::data_dir(home) / "models" / "face";
}

}  // namespace

TEST(FacesOverBridge, WithoutModelsTheRunFailsUntilTheyAreInstalledOrWithoutRuntime) {
    testkit::TempDir home;
    testkit::TempDir place;
    // canonical needs an existing path, so it is applied to the temporary directory, and Photos,
    // which bright_photos creates later, is appended.
    fs::path photos = fs::canonical(place.path()) / "Photos";
    bright_photos(photos, 1);
    {
        Served s(home.path(), {"TZ=UTC"});
        ASSERT_TRUE(s.client);
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        scan_folder(s, stream, photos);
        std::vector<testkit::SseFrame> frames;
        auto m = run_channel(s, stream, "faces_index_start", Json{{"force", false}}, 2, &frames);
        // The run ends with a single message, and its total is 0 although one photo is already
        // indexed.
        ASSERT_EQ(m.size(), 1u);
        EXPECT_EQ(m[0].dump(),
                  Json({{"phase", "failed"},
                        {"current", 0},
                        {"total", 0},
                        {"faces", 0},
                        {"persons", 0},
                        {"message",
                         "暂不支持：人脸模型未安装。请把 face_detection_yunet_2023mar.onnx 和 "
                         "face_recognition_sface_2021dec_int8.onnx 放到 " +
                             model_dir(home.path()).string() +
                             "，或运行 scripts/download-face-models.sh"}})
                      .dump());
        frames = testkit::frames_until(
            stream, [](const auto& f) { return !testkit::app_events(f, "faces://done").empty(); });
        EXPECT_EQ(testkit::app_events(frames, "faces://done").size(), 1u);
        EXPECT_EQ(s.client->invoke("faces_status").dump(), R"({"ok":true,"result":false})");
        EXPECT_EQ(s.client->invoke("faces_stats")["result"]["modelAvailable"], false);

        // Installed while the program runs (as the download script does): the
        // page hears it at its next look, and the next run uses them.
        ASSERT_TRUE(testkit::write_face_models(model_dir(home.path())));
        EXPECT_EQ(s.client->invoke("faces_stats")["result"]["modelAvailable"], true);
        // The new id keeps the failed run's messages on channel 2 out of this result.
        m = run_channel(s, stream, "faces_index_start", Json::object(), 3);
        ASSERT_FALSE(m.empty());
        EXPECT_EQ(m.back()["phase"], "done") << m.back().dump();
        EXPECT_EQ(m.back()["current"], 1);
    }

    // The models installed above are still in this home, so what fails here is loading the
    // runtime. The failure is expected even though the previous run already finished the only
    // photo.
    Served s(home.path(), {"TZ=UTC", "ORT_DYLIB_PATH=/nonexistent"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto m = run_channel(s, stream, "faces_index_start", Json::object(), 3);
    ASSERT_EQ(m.size(), 1u);
    EXPECT_EQ(m[0]["phase"], "failed");
    // Only the start is compared, up to the library path; the wording after it is left open.
    EXPECT_TRUE(m[0]["message"].get<std::string>().starts_with(
        "内部错误：无法创建人脸检测会话：/nonexistent"))
        << m[0].dump();
}

TEST(FacesOverBridge, IndexesAndServesFaceImages) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    bright_photos(photos, 2, 800, 600);
    ASSERT_TRUE(testkit::write_face_models(model_dir(home.path())));
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    scan_folder(s, stream, photos);

    auto m = run_channel(s, stream, "faces_index_start", Json::object(), 2);
    std::vector<std::string> phases;
    for (const auto& x : m) phases.push_back(x["phase"]);
    // The whole sequence is compared, so one more or one fewer indexing message fails the test
    // too.
    EXPECT_EQ(phases, (std::vector<std::string>{"indexing", "indexing", "clustering", "done"}));
    // One face per photo gives totalFaces 2. Clustering has run but formed no person from them, so
    // both faces stay unassigned.
    EXPECT_EQ(c.invoke("faces_stats")["result"].dump(),
              R"({"totalAssets":2,"processedAssets":2,"unprocessedAssets":0,"failedAssets":0,)"
              R"("totalFaces":2,"unassignedFaces":2,"totalPersons":0,"modelAvailable":true})");

    int64_t face_id = 0;
    {
        auto db =
            index::Connection::open(testkit::AppProcess::data_dir(home.path()) / "library.sqlite");
        ASSERT_TRUE(db);
        auto id = db->query_int64("SELECT MIN(id) FROM faces");
        // The outer value is missing when the query fails, the inner one when MIN(id) is NULL
        // because the table is empty. Both must be present before the double dereference below.
        ASSERT_TRUE(id && *id);
        face_id = **id;
    }
    const std::string path = "/face/" + std::to_string(face_id);
    auto r = c.get(path);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(r.header("Cache-Control"), "no-cache");
    const std::string tag = r.header("ETag");
    // The quotes inside the raw string belong to the pattern: the header must be exactly 16
    // lowercase hex digits between double quotes, with no W/ prefix.
    EXPECT_TRUE(std::regex_match(tag, std::regex(R"("[0-9a-f]{16}")"))) << tag;
    auto picture = media::decode_rgb(r.body);
    ASSERT_TRUE(picture);
    EXPECT_EQ(picture->width, 128u);
    EXPECT_EQ(picture->height, 128u);

    // Revalidation needs no picture: it holds with the thumbnail cache gone.
    fs::remove_all(home.path() / "xdg-cache" / "com.tavrin.app" / "thumbs");
    auto same = c.get(path, {{"If-None-Match", tag}});
    EXPECT_EQ(same.status, 304);
    EXPECT_TRUE(same.body.empty());
    EXPECT_EQ(same.header("ETag"), tag);
    EXPECT_EQ(same.header("Cache-Control"), "no-cache");
    // A weak form, a list that contains the tag and a star all get the full picture; 304 is
    // expected only for the bare tag. With the thumbs folder removed, these requests also show
    // that the picture can still be served.
    for (const std::string& other : {"W/" + tag, tag + ", \"0000000000000000\"", std::string("*")})
        EXPECT_EQ(c.get(path, {{"If-None-Match", other}}).status, 200) << other;

    // Zero and a trailing slash are rejected as malformed with 400, while a well-formed id without
    // a face gives 404.
    EXPECT_EQ(c.get("/face/0").status, 400);
    EXPECT_EQ(c.get("/face/12/").status, 400);
    EXPECT_EQ(c.get("/face/" + std::to_string(face_id + 1000)).status, 404);

    // A reset wipes the faces, and refuses nothing once the run is over.
    EXPECT_EQ(c.invoke("faces_reset").dump(), R"({"ok":true,"result":null})");
    EXPECT_EQ(c.get(path).status, 404);
    // The reset also returns both photos to pending, so a later run would index them again.
    EXPECT_EQ(c.invoke("faces_stats")["result"]["unprocessedAssets"], 2);
}

// Killed while storing a batch, and again right after one was stored: after each
// restart every photo is either stored whole or still pending.
TEST(FacesOverBridge, AKilledRunLeavesEveryPhotoWholeOrPending) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    // 34 photos make one full batch of 32 and a rest of 2. The checks below repeat these numbers,
    // so they must change together.
    bright_photos(photos, 34, 200, 150);
    ASSERT_TRUE(testkit::write_face_models(model_dir(home.path())));
    const fs::path db_path = testkit::AppProcess::data_dir(home.path()) / "library.sqlite";
    auto check = [&](int64_t want_stored) {
        auto db = index::Connection::open(db_path);
        ASSERT_TRUE(db);
        // A NULL result becomes -1, which no COUNT can return, so it cannot pass for a real count.
        auto q = [&](const char* sql) { return db->query_int64(sql).value().value_or(-1); };
        EXPECT_EQ(q("SELECT COUNT(*) FROM assets WHERE face_state = 1 AND face_probe_version = 2"),
                  want_stored);
        // Stored and pending photos must add up to 34, so a photo in another state, or stored with
        // another probe version, fails the check. For 32 stored, 2 must be pending.
        EXPECT_EQ(q("SELECT COUNT(*) FROM assets WHERE face_state = 0"), 34 - want_stored);
        // No photo holds faces without being stored, none is stored without its face.
        EXPECT_EQ(q("SELECT COUNT(*) FROM assets a WHERE (a.face_state = 1) <> "
                    "EXISTS (SELECT 1 FROM faces f WHERE f.asset_id = a.id)"),
                  0);
        // The query above would accept a photo with two faces. Since each stored photo has at
        // least one, a total equal to want_stored leaves exactly one each.
        EXPECT_EQ(q("SELECT COUNT(*) FROM faces"), want_stored);
    };
    {
        // The process dies partway through the first batch. check(0) then expects no trace of the
        // photos handled before the kill: a batch is kept as a whole or not at all.
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=faces-store-asset:5"});
        ASSERT_TRUE(s.client);
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        scan_folder(s, stream, photos);
        // run_channel does not fit here: it expects a normal reply and a final message, and the
        // process dies before the run can finish.
        s.client->invoke("faces_index_start", Json{{"channel", {{"channelId", 2}}}});
        s.app.wait(std::chrono::seconds(60));
    }
    check(0);
    {
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=faces-batch-stored:1"});
        ASSERT_TRUE(s.client);
        s.client->invoke("faces_index_start", Json{{"channel", {{"channelId", 2}}}});
        // The process must have ended before check opens the database, or the counts could still
        // change.
        s.app.wait(std::chrono::seconds(60));
    }
    check(32);
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto m = run_channel(s, stream, "faces_index_start", Json::object(), 3);
    ASSERT_FALSE(m.empty());
    // The resumed run counts the 32 photos already stored as done and reports progress over all
    // 34, not over the 2 that remain.
    EXPECT_EQ(m.front()["current"], 32);
    EXPECT_EQ(m.front()["total"], 34);
    EXPECT_EQ(m.back()["phase"], "done");
    check(34);
}
