// Place names over the bridge: the refresh of every launch, the refresh on
// request with its event, and the geocoding of a selection.

#include <gtest/gtest.h>
#include <signal.h>

#include "blackbox/served.hpp"
#include "index/db.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using testkit::AppProcess;

namespace {

// Each tuple in `values` must follow the column order of the insert, ending with the coordinates
// and the typed place. The place columns that a refresh fills are left to their defaults.
void seed(const std::filesystem::path& db_path, const std::string& values) {
    auto db = index::Connection::open(db_path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->execute_batch(
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, gps_lat, "
        "gps_lon, place_override) VALUES " +
        values));
}

// Gives one "id:city:country:version" per asset, with "-" for a missing name. The subquery sorts
// the rows so that the joined text comes out in id order.
std::string places(const std::filesystem::path& db_path) {
    auto db = index::Connection::open(db_path);
    auto st = db->prepare(
        "SELECT group_concat(id || ':' || COALESCE(place_city, '-') || ':' || "
        "COALESCE(place_country, '-') || ':' || place_version, ' ') "
        "FROM (SELECT * FROM assets ORDER BY id)");
    EXPECT_TRUE(*st->step());
    return st->text(0);
}

}  // namespace

TEST(BlackboxPlaces, StartUpFillsPlacesAndCommandsFillTheRest) {
    testkit::TempDir home;
    auto db_path = AppProcess::data_dir(home.path()) / "library.sqlite";
    {
        AppProcess first(home.path(), {"--serve"});
        ASSERT_TRUE(first.wait_for_output("Tavrin serving at ")) << first.output();
        first.signal_and_wait(SIGTERM);
    }
    // One photo with a place to find, one with a typed place, and one whose coordinates yield no
    // name.
    seed(db_path,
         "(1, '/a/1.jpg', '1.jpg', 1, 1, 0, 0, 48.8566, 2.3522, NULL), "
         "(2, '/a/2.jpg', '2.jpg', 1, 1, 0, 0, 31.2304, 121.4737, '我家'), "
         "(3, '/a/3.jpg', '3.jpg', 1, 1, 0, 0, 0.0, -140.0, NULL)");
    {
        testkit::Served s(home.path());
        // The log line must come before the rows are read. Only photo 1 changes: photo 2 has a
        // typed place and stays at version 0, while photo 3 gets version 1 without a name, which
        // marks it as looked up.
        ASSERT_TRUE(s.app.wait_for_output("地名表刷新完成，1 张照片的地点变了")) << s.app.output();
        EXPECT_EQ(places(db_path), "1:巴黎:FR:1 2:-:-:0 3:-:-:1");

        // New located rows: the refresh on request answers at once and announces them.
        seed(db_path,
             "(4, '/a/4.jpg', '4.jpg', 1, 1, 0, 0, 35.6762, 139.6503, NULL), "
             "(5, '/a/5.jpg', '5.jpg', 1, 1, 0, 0, 40.7128, -74.0060, NULL)");
        // The stream is connected before the request, so the event cannot pass before anyone
        // listens.
        testkit::EventStream stream(s.client->address());
        ASSERT_TRUE(stream.wait_connected());
        EXPECT_EQ(s.client->invoke("places_refresh").dump(), R"({"ok":true,"result":null})");
        auto frames = testkit::frames_until(
            stream, [](const auto& f) { return !testkit::app_events(f, "places://done").empty(); });
        auto done = testkit::app_events(frames, "places://done");
        ASSERT_EQ(done.size(), 1u);
        // The payload counts the changed photos, here 4 and 5; the three older rows stay as they
        // were.
        EXPECT_EQ(done[0], Json(2));
        EXPECT_EQ(places(db_path), "1:巴黎:FR:1 2:-:-:0 3:-:-:1 4:东京:JP:1 5:纽约:US:1");

        // A selection is looked up again; the typed place stays; nothing is announced.
        EXPECT_EQ(s.client->invoke("metadata_geocode_places", {{"assetIds", {1, 2}}}).dump(),
                  R"({"ok":true,"result":{"scanned":1,"updated":0}})");
        // Repeating one id 5001 times is enough to be refused, so the limit counts the ids as
        // sent.
        Json refused = s.client->invoke("metadata_geocode_places",
                                        {{"assetIds", std::vector<int64_t>(5001, 1)}});
        EXPECT_EQ(
            refused.dump(),
            R"({"ok":false,"error":{"code":"invalid_argument","message":"参数无效：一次最多补 5000 个地点"}})");
        // An argument of the wrong type is answered with a plain string as the error, unlike the
        // object with code and message above.
        Json wrong = s.client->invoke("metadata_geocode_places", {{"limit", "many"}});
        ASSERT_TRUE(wrong["error"].is_string()) << wrong.dump();
        EXPECT_TRUE(wrong["error"].get<std::string>().starts_with("invalid args `limit`"));
    }
}
