// A card that is full or write-protected: the Trash of a photo on it and a
// copy plan onto it answer in the program's words once (no system text), with
// the case keyed for the page and the photo named by its name. A copy plan
// onto a full card is refused before any file; one of many photos onto a
// read-only card says it once, counting the rest.

#include <gtest/gtest.h>

#include <cstdlib>

#include "commands/library_app.hpp"
#include "commands/organize.hpp"
#include "commands/refusal_words.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "commands/trash.hpp"
#include "lib/time.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "support/loop_disk.hpp"
#include "support/media_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace full_card {

enum class Card { Full, ReadOnly };

// Fills the disk at `at` to its last block (as root, the reserved ones too).
bool fill(const fs::path& at) {
    // Large pieces first, then the last blocks one by one.
    for (const char* piece : {"1M", "4k"}) {
        const std::string filler = (at / ("filler-" + std::string(piece))).string();
        if (std::system(("dd if=/dev/zero of='" + filler + "' bs=" + piece + " status=none 2>/dev/null; sync").c_str()) < 0)
            return false;
    }
    return true;
}

bool make_read_only(const fs::path& at) {
    return std::system(("mount -o remount,ro '" + at.string() + "'").c_str()) == 0;
}

}  // namespace full_card

using namespace full_card;

TEST(FullCard, TheTrashAndACopyPlanSayADiskIsFullOrReadOnlyOnce) {
    for (const Card card_is : {Card::Full, Card::ReadOnly}) {
        const bool full = card_is == Card::Full;
        SCOPED_TRACE(full ? "a full card" : "a write-protected card");
        TempDir dir;
        const fs::path top = fs::canonical(dir.path());
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        LoopDisk card(LoopDisk::Kind::Ext4, top / "card", 8);
        TAVRIN_REQUIRE_DISK(card);
        const fs::path on_card = card.path() / "DCIM/IMG_0001.JPG";
        fs::create_directories(on_card.parent_path());
        write_file(on_card, encode_jpeg(64, 48));
        const fs::path lib = top / "lib";
        for (int i = 0; i < 3; ++i) write_file(lib / ("p" + std::to_string(i) + ".jpg"), encode_jpeg(30 + i, 20));
        fs::create_directories(top / "data");
        LibraryApp app(top / "data");
        ASSERT_TRUE(commands::roots_add(app.context(), card.path().string()));
        ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
        ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
        ASSERT_TRUE(wait_for_scans());
        const auto on_card_id = app.count("SELECT id FROM assets WHERE filename = 'IMG_0001.JPG'");
        ASSERT_GT(on_card_id, 0);
        fs::create_directories(card.path() / "copies");
        ASSERT_TRUE(full ? fill(card.path()) : make_read_only(card.path()));
        const char* reason = full ? "disk_full" : "disk_read_only";
        const std::string_view words = full ? kDiskFullWords : kDiskReadOnlyWords;

        auto trashed = trash::execute_trash(*app.state(), app.jobs.trash, std::vector<int64_t>{on_card_id},
                                            now_unix_secs(), "organize", false);
        ASSERT_TRUE(trashed) << trashed.error().debug();
        EXPECT_EQ(trashed->files, 0u) << app.text("SELECT trashed_path FROM trash_journal");
        const Json trash_said = commands::to_json(*trashed)["failures"];
        ASSERT_EQ(trash_said.size(), 1u);
        const std::string message = trash_said[0]["message"];
        EXPECT_NE(message.find(words), std::string::npos) << message;
        EXPECT_EQ(message.find("内部错误"), std::string::npos) << message;
        EXPECT_EQ(message.find(" on device"), std::string::npos) << message;
        EXPECT_EQ(message.find("file system"), std::string::npos) << message;
        EXPECT_EQ(trash_said[0]["reason"], reason) << trash_said.dump();
        EXPECT_EQ(trash_said[0]["name"], "IMG_0001.JPG") << trash_said.dump();
        EXPECT_TRUE(fs::exists(on_card));

        organize::PlanRequest request;
        request.kind = organize::PlanKind::Copy;
        domain::AssetScope scope;
        scope.kind = domain::AssetScope::Kind::Assets;
        for (int64_t id = 1; id <= app.count("SELECT max(id) FROM assets"); ++id)
            if (id != on_card_id) scope.ids.push_back(id);
        ASSERT_EQ(scope.ids.size(), 3u);
        request.scope = scope;
        request.destination_root = (card.path() / "copies").string();
        auto plan = organize::plan_create_blocking(*app.state(), request, std::nullopt);
        ASSERT_TRUE(plan) << plan.error().debug();
        ASSERT_TRUE(organize::confirm_plan(*app.state(), plan->id));
        auto run = organize::execute_plan(*app.state(), app.jobs.batch, plan->id, {});
        if (full) {
            // Refused before any file, by the room the plan needs.
            ASSERT_FALSE(run);
            auto said = commands::refusal_words(run.error().display());
            ASSERT_TRUE(said) << run.error().display();
            EXPECT_EQ(said->reason, reason);
            continue;
        }
        ASSERT_TRUE(run) << run.error().debug();
        EXPECT_EQ(run->done, 0);
        EXPECT_EQ(run->failed, 3);
        const Json run_said = commands::to_json(*run)["failures"];
        ASSERT_EQ(run_said.size(), 1u) << run_said.dump();
        const std::string copy_message = run_said[0]["message"];
        EXPECT_NE(copy_message.find(words), std::string::npos) << copy_message;
        EXPECT_EQ(copy_message.find("os error"), std::string::npos) << copy_message;
        EXPECT_EQ(run_said[0]["reason"], reason) << run_said.dump();
        if (HasFailure()) return;
    }
}
