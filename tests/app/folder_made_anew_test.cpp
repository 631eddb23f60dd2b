// A library folder made anew at its place on the same disk (`cp -a D D.copy &&
// rm -rf D && mv D.copy D`: a restore from a backup, a sync program re-creating
// it). Until a scan takes it, the folder shows as changed, not online, and a
// date write into it is refused and counted as no change (nothing to undo),
// its words keyed for the page, and a plan of its photos says why it has none. One rescan takes it, and adding it again is no
// failure; after either, the photos in it are written.

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "diagnostics/library_issues.hpp"
#include "organize/planner.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

TEST(FolderMadeAnew, IsChangedUntilARescanOrAnAddAgainTakesIt) {
    for (const bool add_again : {false, true}) {
        SCOPED_TRACE(add_again ? "added again" : "rescanned");
        TempDir dir;
        const fs::path top = fs::canonical(dir.path());
        const fs::path lib = top / "Photos";
        fs::create_directories(lib);
        write_file(lib / "IMG_0001.JPG", encode_jpeg(64, 48));
        fs::create_directories(top / "data");
        LibraryApp app(top / "data");
        ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
        ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
        ASSERT_TRUE(wait_for_scans());
        const int64_t id = app.count("SELECT id FROM assets");
        ASSERT_GT(id, 0);
        const auto state_now = [&] { return (*commands::roots_list(app.context()))[0]["state"]; };
        const auto offline = [&] {
            auto db = app.lock();
            return diagnostics::offline_root_prefixes(*db)->size();
        };
        ASSERT_EQ(state_now(), "online");

        const fs::path copy = top / "Photos.copy";
        ASSERT_EQ(std::system(("cp -a '" + lib.string() + "' '" + copy.string() + "'").c_str()), 0);
        fs::remove_all(lib);
        fs::rename(copy, lib);
        EXPECT_EQ(state_now(), "changed");
        EXPECT_EQ((*commands::roots_list(app.context()))[0]["online"], false);
        EXPECT_EQ(offline(), 1u);

        // Refused for its only photo: nothing changed, in the file or the index.
        auto refused = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{id, 1562265005, "user_override"}});
        ASSERT_TRUE(refused) << refused.error().debug();
        EXPECT_EQ(refused->count, 0u) << (refused->failures.empty() ? "" : refused->failures[0].message);
        EXPECT_EQ(refused->written, 0u);
        ASSERT_EQ(refused->failures.size(), 1u);
        const Json said = commands::to_json(*refused)["failures"][0];
        EXPECT_EQ(said["reason"], "folder_changed") << said.dump();
        EXPECT_EQ(said["name"], "Photos") << said.dump();
        EXPECT_EQ(app.count("SELECT count(*) FROM assets WHERE date_source_custom IS NOT NULL"), 0);
        EXPECT_EQ(app.count("SELECT count(*) FROM meta_journal WHERE undone_at IS NULL"), 0);
        // A plan of its photos finds none it may move, and says why.
        organize::PlanRequest move;
        move.kind = organize::PlanKind::Move;
        move.scope = domain::AssetScope{.kind = domain::AssetScope::Kind::Assets, .ids = {id}};
        move.destination_root = (top / "sorted").string();
        fs::create_directories(top / "sorted");
        auto plan = organize::plan_create_blocking(*app.state(), move, std::nullopt);
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().text(), organize::kNothingOnline);

        if (add_again) {
            auto again = commands::roots_add(app.context(), lib.string());
            ASSERT_TRUE(again) << again.error().debug();
            // Taken, with the old folder's rows until a scan reads this one.
            EXPECT_EQ((*again)["state"], "changed") << again->dump();
            EXPECT_EQ(state_now(), "changed");
        }
        ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
        ASSERT_TRUE(wait_for_scans());
        EXPECT_EQ(state_now(), "online");
        EXPECT_EQ(offline(), 0u);
        EXPECT_EQ(app.count("SELECT count(*) FROM assets"), 1);

        auto written = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{id, 1562265005, "user_override"}});
        ASSERT_TRUE(written) << written.error().debug();
        EXPECT_EQ(written->count, 1u);
        EXPECT_EQ(written->written, 1u) << (written->failures.empty() ? "" : written->failures[0].message);
        if (HasFailure()) return;
    }
}
