// The served application killed while it writes dates or an edit into photos:
// the next start settles what the crash left, and says so in its log.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <fstream>
#include <map>
#include <sstream>

#include "index/db.hpp"
#include "served.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
namespace fs = std::filesystem;
using testkit::Served;
using testkit::index_folder;

namespace {

std::string batch_states(const fs::path& home) {
    auto db = index::Connection::open(testkit::AppProcess::data_dir(home) / "library.sqlite");
    if (!db) return "?";
    auto st = db->prepare("SELECT group_concat(state) FROM meta_batches");
    if (!st || !st->step().value_or(false)) return "?";
    return st->opt_text(0).value_or("");
}

}  // namespace

TEST(PhotoWritesOverBridge, AKilledDateBatchIsRolledBackAtTheNextStart) {
    testkit::TempDir home, place;
    const fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::create_directories(photos);
    const std::string tiff = testkit::TiffBuilder().ascii(testkit::Dir::Exif, 0x9003, "2015:05:05 10:00:00").build();
    std::map<std::string, std::string> before;
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
        testkit::write_file(photos / name, testkit::with_exif(testkit::encode_jpeg(32, 24), tiff));
        // An old time, which the written file does not have.
        fs::last_write_time(photos / name, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        before[name] = testkit::read_file(photos / name);
    }
    {
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=date_write:after_rename:3"});
        ASSERT_TRUE(s.client);
        auto ids = index_folder(s, photos);
        ASSERT_EQ(ids.size(), 3u);
        Json changes = Json::array();
        for (const auto& [name, id] : ids)
            changes.push_back(Json{{"assetId", id}, {"capturedAtLocal", 1562265005}, {"source", "user_override"}});
        Json reply = s.client->invoke("metadata_apply_dates", Json{{"changes", changes}});
        EXPECT_NE(reply["ok"], true);  // the process died under the call
        s.app.wait();
    }
    EXPECT_EQ(batch_states(home.path()), "applying");
    {
        // The start that rolls it back is killed too, right after it gave back a
        // file that had been written and indexed.
        testkit::AppProcess app(home.path(), {"--serve"}, {"TZ=UTC", "TAVRIN_TEST_KILL_AT=date_write:after_rename:2"});
        const int status = app.wait();
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status << app.output();
    }
    EXPECT_EQ(batch_states(home.path()), "applying");
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    EXPECT_NE(s.app.output().find("被中断的日期批次"), std::string::npos) << s.app.output();
    EXPECT_EQ(batch_states(home.path()), "rolled_back");
    for (const auto& [name, bytes] : before) EXPECT_TRUE(testkit::read_file(photos / name) == bytes) << name;
    // Without a rescan, every row holds its file's own size and time, the one a
    // killed start gave back included.
    auto db = index::Connection::open(testkit::AppProcess::data_dir(home.path()) / "library.sqlite");
    ASSERT_TRUE(db);
    auto st = db->prepare("SELECT path, size, mtime FROM assets");
    ASSERT_TRUE(st);
    int rows = 0;
    while (st->step().value_or(false)) {
        struct stat file {};
        ASSERT_EQ(::stat(st->text(0).c_str(), &file), 0) << st->text(0);
        EXPECT_EQ(st->int64(1), file.st_size) << st->text(0);
        EXPECT_EQ(st->int64(2), file.st_mtim.tv_sec) << st->text(0);
        ++rows;
    }
    EXPECT_EQ(rows, 3);
}

TEST(PhotoWritesOverBridge, AnEditKilledAfterItsRenameLosesItsRecipeAtTheNextStart) {
    testkit::TempDir home, place;
    const fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::create_directories(photos);
    testkit::write_file(photos / "p.jpg", testkit::encode_jpeg(40, 20));
    int64_t id = 0;
    {
        Served s(home.path(), {"TZ=UTC", "TAVRIN_TEST_KILL_AT=edit_apply:after_rename:1"});
        ASSERT_TRUE(s.client);
        id = index_folder(s, photos).at("p.jpg");
        EXPECT_EQ(s.client->invoke("edit_save", Json{{"assetId", id}, {"recipe", {90}}})["ok"], true);
        Json reply = s.client->invoke("edit_apply", Json{{"assetId", id}, {"recipe", {90}}});
        EXPECT_NE(reply["ok"], true);
        s.app.wait();
    }
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    // The photo holds the turned pixels, so the recipe that would turn it again is gone.
    Json state = s.client->invoke("edit_get", Json{{"assetId", id}});
    EXPECT_EQ(state["result"]["hasEdit"], false) << state.dump();
    Json detail = s.client->invoke("asset_get", Json{{"assetId", id}});
    EXPECT_EQ(detail["result"]["width"], 20) << detail.dump();
    EXPECT_EQ(detail["result"]["height"], 40) << detail.dump();
}

// A turn written into located photos keeps their place: the one whose file
// holds its position keeps it as it was, and the one whose position the write
// took from the index (the file had none; it comes back rounded) is named again
// before the answer.
TEST(PhotoWritesOverBridge, ATurnWrittenIntoLocatedPhotosKeepsTheirPlace) {
    testkit::TempDir home, place;
    const fs::path photos = fs::canonical(place.path()) / "Photos";
    fs::create_directories(photos);
    const std::string beijing = testkit::TiffBuilder()
                                    .ascii(testkit::Dir::Gps, 0x01, "N")
                                    .rational(testkit::Dir::Gps, 0x02, {{39, 1}, {54, 1}, {1512, 100}})
                                    .ascii(testkit::Dir::Gps, 0x03, "E")
                                    .rational(testkit::Dir::Gps, 0x04, {{116, 1}, {24, 1}, {2664, 100}})
                                    .build();
    testkit::write_file(photos / "tagged.jpg", testkit::with_exif(testkit::encode_jpeg(40, 20), beijing));
    testkit::write_file(photos / "untagged.jpg", testkit::encode_jpeg(40, 20));
    Served s(home.path(), {"TZ=UTC"});
    ASSERT_TRUE(s.client);
    auto ids = index_folder(s, photos);
    ASSERT_EQ(ids.size(), 2u);
    const fs::path library = testkit::AppProcess::data_dir(home.path()) / "library.sqlite";
    {
        auto db = index::Connection::open(library);
        ASSERT_TRUE(db);
        // Named as a refresh of place names would have them; the untagged photo's
        // position known to the index alone, finer than the file will hold it.
        ASSERT_TRUE(db->execute_batch(
            "UPDATE assets SET gps_lat = 39.904212345, gps_lon = 116.407412345 WHERE filename = 'untagged.jpg';"
            "UPDATE assets SET place_city = '北京', place_country = 'CN', place_version = 1;"));
    }
    Json reply = s.client->invoke(
        "edit_apply_many", Json{{"assetIds", {ids.at("tagged.jpg"), ids.at("untagged.jpg")}}, {"recipe", {90}}});
    ASSERT_EQ(reply["ok"], true) << reply.dump();
    ASSERT_EQ(reply["result"]["done"], 2) << reply.dump();
    auto db = index::Connection::open(library);
    ASSERT_TRUE(db);
    auto st = db->prepare("SELECT filename, place_city, place_version, width FROM assets ORDER BY filename");
    ASSERT_TRUE(st);
    int rows = 0;
    while (st->step().value_or(false)) {
        EXPECT_EQ(st->opt_text(1).value_or("<none>"), "北京") << st->text(0);
        EXPECT_EQ(st->int64(2), 1) << st->text(0);
        EXPECT_EQ(st->int64(3), 20) << st->text(0);  // turned
        ++rows;
    }
    EXPECT_EQ(rows, 2);
}
