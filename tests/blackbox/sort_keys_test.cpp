// The start-up recomputes the materialised sort keys for the machine's zone.

#include <gtest/gtest.h>
#include <signal.h>

#include "blackbox/served.hpp"
#include "index/db.hpp"
#include "support/process.hpp"

using namespace tavrin;
using tavrin::testkit::AppProcess;

namespace {


void run_once(const std::filesystem::path& home, const std::string& tz) {
    // Waiting for the ready line lets the start-up do its work before SIGTERM. The process has
    // ended when this returns, so the caller can open the database without it.
    AppProcess app(home, {"--serve"}, {"TZ=" + tz});
    ASSERT_TRUE(app.wait_for_output(testkit::kLibraryReady)) << app.output();
    app.signal_and_wait(SIGTERM);
}

}  // namespace

TEST(StartupSortKeys, AZoneChangeRewritesOnlyFallbackKeys) {
    testkit::TempDir home;
    // The first run only creates the database and its tables.
    run_once(home.path(), "Asia/Shanghai");
    auto db_path = AppProcess::data_dir(home.path()) / "library.sqlite";
    {
        auto db = index::Connection::open(db_path);
        ASSERT_TRUE(db);
        // One row for each case: local time only, local and UTC, and neither.
        ASSERT_TRUE(db->execute_batch(
            "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
            "captured_at_local, captured_at_utc) VALUES "
            "(1, '/a/1.jpg', '1.jpg', 1, 1, 0, 0, 100000, NULL), "
            "(2, '/a/2.jpg', '2.jpg', 1, 1, 0, 0, 100000, 70000), "
            "(3, '/a/3.jpg', '3.jpg', 1, 1, 0, 0, NULL, NULL)"));
    }
    auto keys = [&] {
        auto db = index::Connection::open(db_path);
        // Each column is coalesced because joining NULL gives NULL, and group_concat would then
        // leave out the whole row.
        auto st = db->prepare(
            "SELECT group_concat(id || ':' || COALESCE(sort_key, '-') || ':' || "
            "COALESCE(sort_offset_min, '-'), ' ') FROM (SELECT * FROM assets ORDER BY id)");
        EXPECT_TRUE(*st->step());
        std::string out = st->text(0);
        out += " offset=" +
               std::to_string(db->query_int64("SELECT offset_min FROM sort_state")->value_or(-1));
        return out;
    };
    run_once(home.path(), "Asia/Shanghai");
    // Row 1 falls back on the zone: 100000 - 480 * 60 = 71200. Row 2 takes its UTC time and stores
    // no offset; row 3 has no key.
    EXPECT_EQ(keys(), "1:71200:480 2:70000:- 3:-:- offset=480");
    run_once(home.path(), "Asia/Tokyo");
    // Only row 1 moves: 100000 - 540 * 60 = 67600.
    EXPECT_EQ(keys(), "1:67600:540 2:70000:- 3:-:- offset=540");
}
