// Destination browsing and a folder rename over the bridge, with the process
// killed right after the folder moved on disk and before the index followed.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "served.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using testkit::Served;
using testkit::is_final;
using testkit::ok_result;
namespace fs = std::filesystem;

namespace {

// Compares what folder commands do on disk with what the index lists. indexed_paths fetches at
// most 500 rows and sorts the paths, so expected lists must be written in byte order. The browse
// test only lists folders. The rename test scans two photos, loses the process during the rename,
// and starts a second one on the same home, which must list the new paths before the rename is
// undone.
std::vector<std::string> indexed_paths(testkit::BridgeClient& c) {
    std::vector<std::string> out;
    Json page = c.invoke("assets_query", Json{{"limit", 500}});
    for (const auto& r : page["result"]["rows"]) out.push_back(r["path"]);
    std::sort(out.begin(), out.end());
    return out;
}

}  // namespace

TEST(FoldersOverBridge, BrowseListsFoldersInNameOrderWithoutHiddenOrPackageFolders) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path base = fs::canonical(place.path());
    // node_modules and Library are neither dot names nor packages, yet they must be missing from
    // the result too.
    for (const char* d : {"beta", "Alpha", "alpha2", ".git", "node_modules", "Library", "x.app",
                          "y.photoslibrary", ".hidden"})
        fs::create_directories(base / d);
    // The link points to a folder that is itself listed, so its absence below is due to its being
    // a symlink.
    fs::create_directory_symlink(base / "beta", base / "link");
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    Json kids = ok_result(s.client->invoke("destinations_browse", Json{{"path", base.string()}}));
    std::vector<std::string> names;
    for (const auto& k : kids) names.push_back(k["name"]);
    EXPECT_EQ(names, (std::vector<std::string>{"Alpha", "alpha2", "beta"}));
}

TEST(FoldersOverBridge, AKillAfterTheDiskRenameIsFinishedAtStartAndStillUndoes) {
    testkit::TempDir home;
    testkit::TempDir place;
    fs::path photos = fs::canonical(place.path()) / "Photos";
    // One photo lies directly in Trip and one a level deeper, so the rename has to rewrite paths
    // at both depths.
    testkit::write_file(photos / "Trip/p.jpg", testkit::encode_jpeg(40, 30));
    testkit::write_file(photos / "Trip/day/q.jpg", testkit::encode_jpeg(30, 40));
    {
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=folder-renamed:1"});
        ASSERT_TRUE(s.client);
        auto& c = *s.client;
        testkit::EventStream stream(c.address());
        ASSERT_TRUE(stream.wait_connected());
        ok_result(c.invoke("roots_add", Json{{"path", photos.string()}}));
        ok_result(c.invoke("scan_start", Json{{"channel", {{"channelId", 1}}}}));
        testkit::frames_until(stream, [](const auto& f) {
            auto m = testkit::channel_messages(f, 1);
            return !m.empty() && is_final(m.back());
        });
        ASSERT_EQ(indexed_paths(c).size(), 2u);
        // The scan's flag drops just after its last message; a rename before that is refused.
        auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (ok_result(c.invoke("scan_status", Json::object()))["running"] == true) {
            ASSERT_LT(std::chrono::steady_clock::now(), give_up) << "the scan's flag stayed up";
            std::this_thread::sleep_for(std::chrono::milliseconds(25));
        }
        Json reply = c.invoke("folders_rename",
                              Json{{"path", (photos / "Trip").string()}, {"name", "Japan"}});
        ASSERT_NE(reply["ok"], true) << reply.dump();  // the process died under the call
        // Waits for the first process to be gone before the block ends and another opens the same
        // home.
        s.app.wait();
    }
    EXPECT_TRUE(fs::is_directory(photos / "Japan"));
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    auto& c = *s.client;
    // No scan is requested from this process, so the new paths must come from its completing the
    // rename at start. In sorted order day/q.jpg precedes p.jpg.
    EXPECT_EQ(indexed_paths(c), (std::vector<std::string>{(photos / "Japan/day/q.jpg").string(),
                                                          (photos / "Japan/p.jpg").string()}));
    // This home has seen a single rename, so its id is 1. The record was made by the killed
    // process and must have survived it for the undo to find both photos.
    Json undo = ok_result(c.invoke("folders_rename_undo", Json{{"id", 1}}));
    EXPECT_EQ(undo["assets"], 2);
    EXPECT_EQ(undo["newPath"], (photos / "Trip").string());
    EXPECT_TRUE(fs::exists(photos / "Trip/day/q.jpg"));
    EXPECT_EQ(indexed_paths(c), (std::vector<std::string>{(photos / "Trip/day/q.jpg").string(),
                                                          (photos / "Trip/p.jpg").string()}));
}
