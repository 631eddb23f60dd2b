// Library roots, the scan and the media routes over the loopback bridge: adding
// and removing roots, a scan streaming its progress and announcing its end, Live
// Photo pairing, files that vanish, marks that survive a root's removal, and the
// thumbnails and video bytes that the page reads.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>

#include "index/db.hpp"
#include "media/media_tools.hpp"
#include "served.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using namespace std::chrono_literals;
using testkit::AppProcess;
using testkit::Served;
using testkit::is_final;
using testkit::error_of;
namespace fs = std::filesystem;

namespace {

std::vector<std::string> phases(const std::vector<Json>& messages) {
    std::vector<std::string> out;
    for (const auto& m : messages) out.push_back(m["phase"].get<std::string>());
    return out;
}

// filename -> the row of the gallery listing.
std::map<std::string, Json> gallery(const testkit::BridgeClient& c) {
    Json page = c.invoke("assets_query", Json{{"limit", 500}});
    EXPECT_EQ(page["ok"], true) << page.dump();
    std::map<std::string, Json> out;
    for (const auto& r : page["result"]["rows"]) out[r["filename"].get<std::string>()] = r;
    return out;
}

// A small photo tree: two JPEGs, a HEIC still with its Live Photo movie, a video
// padded past the size of one ranged answer, and a file nobody indexes.
void make_tree(const fs::path& photos, const fs::path& scratch) {
    fs::create_directories(photos / "2024");
    testkit::write_file(photos / "a.jpg", testkit::encode_jpeg(64, 48));
    testkit::write_file(photos / "2024" / "b.jpg", testkit::encode_jpeg(80, 60));
    testkit::write_file(photos / "notes.txt", "not a photo");
    fs::path png = scratch / "still.png";
    ASSERT_TRUE(testkit::run_ffmpeg(
        {"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v", "1", png.string()}));
    ASSERT_TRUE(testkit::run_tool(
        {"heif-enc", "-o", (photos / "2024" / "IMG_0001.HEIC").string(), png.string()}));
    ASSERT_TRUE(testkit::make_clip((photos / "2024" / "IMG_0001.MOV").string(), false));
    ASSERT_TRUE(testkit::make_clip((photos / "clip.mp4").string(), false));
    // A "free" box of 9 MiB of counting bytes: still a valid file, and every
    // range of it has content of its own.
    const uint32_t box = (9u << 20) + 8;
    std::string padding = {
        char(box >> 24), char(box >> 16), char(box >> 8), char(box), 'f', 'r', 'e', 'e'};
    for (uint32_t i = 0; i < (9u << 20); ++i) padding.push_back(char(i % 251));
    std::ofstream(photos / "clip.mp4", std::ios::binary | std::ios::app) << padding;
}

}  // namespace

TEST(LibraryScanOverBridge, RootsScanMarksAndMedia) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    make_tree(photos, place.path());
    if (HasFatalFailure()) return;

    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    auto& c = *s.client;

    // Runs one scan on channel `id` and answers its messages, final one included.
    auto scan = [&](uint32_t id) {
        Json started = c.invoke("scan_start", Json{{"channel", {{"channelId", id}}}});
        EXPECT_EQ(started.dump(), R"({"ok":true,"result":null})");
        auto frames = testkit::frames_until(stream, [&](const auto& f) {
            auto m = testkit::channel_messages(f, id);
            return !m.empty() && is_final(m.back());
        });
        return testkit::channel_messages(frames, id);
    };

    EXPECT_EQ(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}}),
              error_of("invalid_argument",
                       "参数无效：没有可用的来源目录：请先添加文件夹，或重新连接外接硬盘"));
    EXPECT_EQ(c.invoke("roots_list").dump(), R"({"ok":true,"result":[]})");

    Json added = c.invoke("roots_add", Json{{"path", photos.string()}});
    ASSERT_EQ(added["ok"], true) << added.dump();
    const Json root = added["result"];
    EXPECT_EQ(root["path"], photos.string());
    EXPECT_EQ(root["online"], true);
    EXPECT_EQ(root["assetCount"], 0);
    EXPECT_EQ(c.invoke("roots_add", Json{{"path", (photos / "2024").string()}}),
              error_of("invalid_argument", "参数无效：这个文件夹已经在「Photos」里面了"));
    EXPECT_EQ(c.invoke("roots_add", Json{{"path", photos.parent_path().string()}}),
              error_of("invalid_argument",
                       "参数无效：「Photos」已经是一个来源，不能再把它的上级目录加进来"));
    Json again = c.invoke("roots_add", Json{{"path", photos.string() + "/"}});
    EXPECT_EQ(again["result"]["id"], root["id"]);
    EXPECT_EQ(c.invoke("roots_list")["result"].size(), 1u);

    // First scan: walking, probing..., done; then the same record as scan://done.
    auto first = scan(2);
    ASSERT_GE(first.size(), 3u);
    auto ph = phases(first);
    EXPECT_EQ(ph.front(), "walking");
    EXPECT_EQ(ph.back(), "done");
    for (std::size_t i = 1; i + 1 < ph.size(); ++i) EXPECT_EQ(ph[i], "probing") << i;
    const Json& done = first.back();
    EXPECT_TRUE(done["currentRoot"].is_null());
    EXPECT_TRUE(done["currentFile"].is_null());
    EXPECT_EQ(done["rootsDone"], 1);
    EXPECT_EQ(done["rootsTotal"], 1);
    EXPECT_EQ(done["filesSeen"], 6);
    EXPECT_EQ(done["skippedUnsupported"], 1);
    EXPECT_EQ(first.front()["currentRoot"], "Photos");
    auto frames = testkit::frames_until(
        stream, [](const auto& f) { return !testkit::app_events(f, "scan://done").empty(); });
    auto done_events = testkit::app_events(frames, "scan://done");
    ASSERT_EQ(done_events.size(), 1u);
    EXPECT_EQ(done_events[0].dump(), done.dump());

    // The still and its movie are one Live Photo row; the movie has none of its own.
    auto rows = gallery(c);
    ASSERT_EQ(rows.size(), 4u) << Json(rows).dump();
    EXPECT_EQ(rows["a.jpg"]["kind"], "image");
    EXPECT_EQ(rows["b.jpg"]["kind"], "image");
    EXPECT_EQ(rows["IMG_0001.HEIC"]["kind"], "live_pair");
    EXPECT_EQ(rows["clip.mp4"]["kind"], "video");
    EXPECT_EQ(rows.count("IMG_0001.MOV"), 0u);
    Json stats = c.invoke("library_stats")["result"];
    EXPECT_EQ(stats["total"], 4);
    EXPECT_EQ(stats["livePairs"], 1);
    EXPECT_EQ(stats["videos"], 1);

    // What the page reads beside the commands: a grid thumbnail, refusals of a
    // bad size, video bytes capped per answer, a suffix range, the Live Photo movie.
    const auto id_of = [&](const std::string& name) {
        return std::to_string(rows[name]["id"].get<int64_t>());
    };
    auto no_cors = [](const testkit::HttpResponse& r) {
        return !r.has_header("Access-Control-Allow-Origin");
    };
    auto thumb = c.get("/thumb/256/" + id_of("b.jpg") + "?v=1");
    EXPECT_EQ(thumb.status, 200);
    EXPECT_EQ(thumb.header("Content-Type"), "image/jpeg");
    EXPECT_EQ(thumb.body.substr(0, 2), "\xFF\xD8");
    EXPECT_TRUE(no_cors(thumb));
    EXPECT_EQ(c.get("/thumb/256/" + id_of("IMG_0001.HEIC")).status, 200);
    EXPECT_EQ(c.get("/thumb/512/1").status, 400);
    EXPECT_EQ(c.get("/thumb/256/99999").status, 404);
    EXPECT_EQ(c.invoke("thumb_prefetch", Json{{"assetIds", {rows["b.jpg"]["id"], 99999}}}).dump(),
              R"({"ok":true,"result":2})");

    const std::string clip = testkit::read_file(photos / "clip.mp4");
    const std::string total = std::to_string(clip.size());
    auto first_part = c.get("/video/" + id_of("clip.mp4"));
    EXPECT_EQ(first_part.status, 206);
    EXPECT_EQ(first_part.header("Content-Range"), "bytes 0-8388607/" + total);
    EXPECT_EQ(first_part.header("Content-Type"), "video/mp4");
    EXPECT_TRUE(first_part.body == clip.substr(0, 8388608));
    EXPECT_TRUE(no_cors(first_part));
    auto tail = c.get("/video/" + id_of("clip.mp4"), {{"Range", "bytes=-500"}});
    EXPECT_EQ(tail.status, 206);
    EXPECT_EQ(tail.header("Content-Range"), "bytes " + std::to_string(clip.size() - 500) + "-" +
                                                std::to_string(clip.size() - 1) + "/" + total);
    EXPECT_TRUE(tail.body == clip.substr(clip.size() - 500));
    EXPECT_TRUE(no_cors(tail));
    EXPECT_EQ(c.get("/video/" + id_of("IMG_0001.HEIC")).status, 404);
    auto movie = c.get("/live/" + id_of("IMG_0001.HEIC"));
    EXPECT_EQ(movie.status, 200);
    EXPECT_TRUE(movie.body == testkit::read_file(photos / "2024" / "IMG_0001.MOV"));

    // A file deleted from disk turns missing on the next scan, which probes nothing.
    fs::remove(photos / "a.jpg");
    auto second = scan(3);
    EXPECT_EQ(phases(second), (std::vector<std::string>{"walking", "done"}));
    stats = c.invoke("library_stats")["result"];
    EXPECT_EQ(stats["total"], 4);
    EXPECT_EQ(stats["missing"], 1);
    EXPECT_EQ(gallery(c).count("a.jpg"), 0u);

    // A favourite outlives the removal of its root and comes back with the next scan.
    {
        auto db = index::Connection::open(AppProcess::data_dir(home.path()) / "library.sqlite");
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->execute_batch("UPDATE assets SET favorite = 1 WHERE filename = 'b.jpg'"));
    }
    EXPECT_EQ(c.invoke("library_stats")["result"]["favorites"], 1);
    EXPECT_EQ(c.invoke("roots_remove", Json{{"id", root["id"]}}).dump(),
              R"({"ok":true,"result":null})");
    EXPECT_EQ(c.invoke("roots_remove", Json{{"id", root["id"]}}),
              error_of("not_found", "找不到：来源目录不存在"));
    EXPECT_EQ(c.invoke("roots_list").dump(), R"({"ok":true,"result":[]})");
    EXPECT_EQ(c.invoke("library_stats")["result"]["total"], 0);
    const auto b_path = (photos / "2024" / "b.jpg").string();
    EXPECT_EQ(c.invoke("detached_marks_stats")["result"].dump(),
              Json({{"count", 1}, {"bytes", static_cast<int64_t>(b_path.size()) + 40}}).dump());
    Json readded = c.invoke("roots_add", Json{{"path", photos.string()}});
    ASSERT_EQ(readded["ok"], true) << readded.dump();
    EXPECT_EQ(phases(scan(4)).back(), "done");
    stats = c.invoke("library_stats")["result"];
    EXPECT_EQ(stats["total"], 3);
    EXPECT_EQ(stats["favorites"], 1);
    EXPECT_EQ(c.invoke("detached_marks_stats")["result"].dump(), R"({"count":0,"bytes":0})");
    EXPECT_EQ(c.invoke("scan_status").dump(),
              R"({"ok":true,"result":{"running":false,"cancelled":false,"rootsTotal":0}})");
    EXPECT_EQ(c.invoke("scan_cancel").dump(), R"({"ok":true,"result":false})");
}

// A library folder made anew at its place (`cp -a D D.copy && rm -rf D && mv
// D.copy D`, as a restore or a sync program does), with a photo more: it shows
// as changed, not online, until a scan takes it. A rescan killed after its
// first batch leaves it changed after the restart, its rows (the old folder's)
// shown offline; the next scan takes the folder and shows it online.
TEST(LibraryScanOverBridge, AFolderMadeAnewShowsChangedUntilAScanTakesItWhole) {
    testkit::TempDir home;
    testkit::TempDir place;
    const fs::path photos = fs::canonical(place.path()) / "Photos";
    for (int i = 0; i < 4; ++i)
        testkit::write_file(photos / ("p" + std::to_string(i) + ".jpg"), testkit::encode_jpeg(20 + i, 20));
    const auto scan = [](Served& s, testkit::EventStream& stream, uint32_t id) {
        EXPECT_EQ(s.client->invoke("scan_start", Json{{"channel", {{"channelId", id}}}})["ok"], true);
        testkit::frames_until(stream, [&](const auto& f) {
            auto m = testkit::channel_messages(f, id);
            return !m.empty() && is_final(m.back());
        });
    };
    const auto root_of = [](Served& s) { return s.client->invoke("roots_list")["result"][0]; };
    // The rows the page lists, and how many of them it shows offline.
    const auto listed = [](Served& s) {
        const Json request = {{"scope", {{"kind", "all"}}}, {"sort", "name"}, {"direction", "asc"}, {"limit", 100}};
        return s.client->invoke("assets_browse", Json{{"request", request}})["result"]["rows"];
    };
    const auto offline_rows = [&](Served& s) {
        std::size_t n = 0;
        for (const auto& row : listed(s)) n += row["offline"] == true;
        return n;
    };
    {
        Served s(home.path(), {"TZ=UTC"});
        ASSERT_TRUE(s.client);
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        ASSERT_EQ(s.client->invoke("roots_add", Json{{"path", photos.string()}})["ok"], true);
        scan(s, stream, 1);
        EXPECT_EQ(root_of(s)["state"], "online");
    }
    const fs::path copy = photos.parent_path() / "Photos.copy";
    ASSERT_EQ(std::system(("cp -a '" + photos.string() + "' '" + copy.string() + "'").c_str()), 0);
    fs::remove_all(photos);
    fs::rename(copy, photos);
    testkit::write_file(photos / "new.jpg", testkit::encode_jpeg(50, 40));
    {
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=scan:batch-written:1"});
        ASSERT_TRUE(s.client);
        const Json before = root_of(s);
        EXPECT_EQ(before["state"], "changed") << before.dump();
        EXPECT_EQ(before["online"], false);
        EXPECT_EQ(offline_rows(s), 4u);
        s.client->invoke("scan_start", Json{{"channel", {{"channelId", 1}}}});
        s.app.wait();
    }
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    const Json cut = root_of(s);
    EXPECT_EQ(cut["state"], "changed") << cut.dump();
    EXPECT_EQ(cut["online"], false);
    EXPECT_EQ(offline_rows(s), listed(s).size());
    testkit::EventStream stream(s.client->address());
    ASSERT_TRUE(stream.wait_connected());
    scan(s, stream, 1);
    const Json taken = root_of(s);
    EXPECT_EQ(taken["state"], "online") << taken.dump();
    EXPECT_EQ(taken["online"], true);
    EXPECT_EQ(listed(s).size(), 5u);
    EXPECT_EQ(offline_rows(s), 0u);
}
