// Two cards of one camera at one mount point: card A indexed, a move plan of
// its photo confirmed, then card A taken out and card B put in its place
// (through the same reader slot, the same device number, or another), with its
// own DCIM/100CANON/IMG_0001.JPG at the very path of A's. A date write, an edit
// burnt in, a move to the Trash and the plan's run of A's photo change nothing
// on card B and say why: the library's folder is on another disk (it recorded
// the disk's id and the folder's birth time), or, for a library folder an older
// version recorded by device and inode alone, the file at the photo's place is
// not the library's photo. The index keeps card A's photo as it was, and every
// journal row ends; the folder shows offline until a rescan takes card B.

#include <gtest/gtest.h>

#include <map>

#include <fmt/format.h>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/organize.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "fsops/beneath.hpp"
#include "index/sidecars.hpp"
#include "lib/time.hpp"
#include "media/edit_writeback.hpp"
#include "media/indexed_photo.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "support/loop_disk.hpp"
#include "support/media_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace card_swap {

// Everything on a card, hidden entries included: each path with its bytes (a
// folder as "/").
std::map<std::string, std::string> card_tree(const fs::path& card) {
    std::map<std::string, std::string> out;
    for (auto it = fs::recursive_directory_iterator(card); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), card).string();
        out[rel] = it->is_directory() ? "/" : read_file(it->path());
    }
    return out;
}

struct Case {
    LoopDisk::Kind kind;
    bool same_device;
    bool older_rows;  // the library folder as an older version recorded it
};

std::string label_of(const Case& c) {
    return fmt::format("{}, {} device number{}", c.kind == LoopDisk::Kind::Ext4 ? "ext4" : "exFAT through FUSE",
                       c.same_device ? "the same" : "another", c.older_rows ? ", a folder of an older version" : "");
}

}  // namespace card_swap

using namespace card_swap;

TEST(CardSwap, ACardInTheSlotOfTheIndexedOneIsNeverWrittenAsIt) {
    using Kind = LoopDisk::Kind;
    const Case cases[] = {
        {Kind::Ext4, true, false},      {Kind::Ext4, false, false}, {Kind::ExfatFuse, true, false},
        {Kind::ExfatFuse, false, false}, {Kind::Ext4, true, true},  {Kind::ExfatFuse, false, true},
    };
    for (const Case& c : cases) {
        const std::string label = label_of(c);
        SCOPED_TRACE(label);
        TempDir dir;
        const fs::path top = fs::canonical(dir.path());
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        LoopDisk card(c.kind, top / "card", 8);
        TAVRIN_REQUIRE_DISK(card);
        const fs::path photo = card.path() / "DCIM/100CANON/IMG_0001.JPG";
        fs::create_directories(photo.parent_path());
        write_file(photo, encode_jpeg(64, 48));
        LibraryApp app(top);
        ASSERT_TRUE(commands::roots_add(app.context(), card.path().string()));
        ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
        ASSERT_TRUE(wait_for_scans());
        const auto db_int = [&](const std::string& sql) { return app.lock()->query_int64(sql)->value_or(-1); };
        const int64_t id = db_int("SELECT id FROM assets");
        const int64_t size_a = db_int("SELECT size FROM assets");
        ASSERT_GT(id, 0);
        {
            auto db = app.lock();
            ASSERT_TRUE(index::save_edit_recipe(*db, id, domain::EditRecipe{90, std::nullopt}, 100));
        }
        organize::PlanRequest request;
        request.kind = organize::PlanKind::Move;
        domain::AssetScope scope;
        scope.kind = domain::AssetScope::Kind::Assets;
        scope.ids = {id};
        request.scope = scope;
        request.destination_root = (top / "sorted").string();
        fs::create_directories(top / "sorted");
        auto plan = organize::plan_create_blocking(*app.state(), request, std::nullopt);
        ASSERT_TRUE(plan) << plan.error().debug();
        ASSERT_EQ(plan->items.size(), 1u);
        ASSERT_TRUE(organize::confirm_plan(*app.state(), plan->id));

        ASSERT_TRUE(card.swap_card(c.same_device)) << card.failure();
        fs::create_directories(photo.parent_path());
        write_file(photo, encode_jpeg(40, 30, 70));
        if (c.older_rows) {
            auto db = app.lock();
            for (const char* table : {"roots", "plan_anchors", "organize_targets"})
                ASSERT_TRUE(db->execute(fmt::format(
                    "UPDATE {} SET pin_birth = NULL, pin_volume = NULL, pin_fs = NULL", table)));
        }
        const auto card_b = card_tree(card.path());
        const std::string why = c.older_rows ? std::string(media::kNotTheIndexedPhoto) : fsops::kAnchorOtherDisk;
        const auto says_why = [&](const std::string& said, const char* what) {
            EXPECT_NE(said.find(why), std::string::npos) << what << ": " << said;
        };

        auto dated = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{id, 1562265005, "user_override"}});
        ASSERT_TRUE(dated) << dated.error().debug();
        EXPECT_EQ(dated->written, 0u);
        ASSERT_EQ(dated->failures.size(), 1u);
        says_why(dated->failures[0].message, "the date write");

        auto edited = media::write_edit_to_original(*app.state(), id, domain::EditRecipe{90, std::nullopt});
        ASSERT_FALSE(edited);
        says_why(edited.error().text(), "the edit");

        auto trashed = trash::execute_trash(*app.state(), app.jobs.trash, std::vector<int64_t>{id}, now_unix_secs(),
                                            "organize", false);
        if (trashed) {
            EXPECT_EQ(trashed->files, 0u);
            ASSERT_EQ(trashed->failures.size(), 1u);
            says_why(trashed->failures[0].message, "the Trash");
        } else {
            says_why(trashed.error().text(), "the Trash");
        }

        auto run = organize::execute_plan(*app.state(), app.jobs.batch, plan->id, {});
        ASSERT_TRUE(run) << run.error().debug();
        EXPECT_EQ(run->done, 0);
        ASSERT_EQ(run->failures.size(), 1u);
        says_why(run->failures[0].message, "the plan");

        EXPECT_EQ(card_tree(card.path()), card_b);
        EXPECT_TRUE(fs::is_empty(top / "sorted"));
        // The index still holds card A's photo, its edit and its date, and no
        // journal row is left under way.
        EXPECT_EQ(db_int("SELECT size FROM assets WHERE id = " + std::to_string(id)), size_a);
        EXPECT_EQ(db_int("SELECT count(*) FROM assets WHERE date_source_custom IS NOT NULL"), 0);
        EXPECT_EQ(db_int("SELECT count(*) FROM sidecars WHERE asset_id = " + std::to_string(id)), 1);
        EXPECT_EQ(db_int("SELECT count(*) FROM meta_journal WHERE undone_at IS NULL"), 0);
        EXPECT_EQ(db_int("SELECT count(*) FROM trash_journal WHERE ok = 1"), 0);
        EXPECT_EQ(db_int("SELECT count(*) FROM journal WHERE ok = 1"), 0);

        // The library's folder is offline until a rescan, which takes the card
        // there now (and records what tells it from others, for a folder of an
        // older version too): then card B's photo is the library's, and written.
        auto listed = commands::roots_list(app.context());
        ASSERT_TRUE(listed);
        EXPECT_EQ((*listed)[0]["online"], c.older_rows) << listed->dump();
        ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
        ASSERT_TRUE(wait_for_scans());
        EXPECT_EQ((*commands::roots_list(app.context()))[0]["online"], true);
        EXPECT_EQ(db_int("SELECT count(*) FROM roots WHERE pin_volume IS NOT NULL AND pin_fs IS NOT NULL"), 1);
        EXPECT_EQ(db_int("SELECT size FROM assets WHERE id = " + std::to_string(id)),
                  int64_t(card_b.at("DCIM/100CANON/IMG_0001.JPG").size()));
        auto again = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{id, 1562265005, "user_override"}});
        ASSERT_TRUE(again) << again.error().debug();
        EXPECT_EQ(again->written, 1u) << (again->failures.empty() ? "" : again->failures[0].message);
        if (HasFailure()) return;
    }
}
