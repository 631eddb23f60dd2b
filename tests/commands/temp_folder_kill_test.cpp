// A date or edit write killed while its new file lay beside the photo, then
// started again: the file it left is removed only in the very folder it was made
// in. A folder put in that one's place since (a copy of it, holding a file of
// the same name) keeps every file it holds.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/sidecars.hpp"
#include "media/edit_writeback.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace temp_folder_kill {

constexpr const char* kTempFolderDirEnv = "TAVRIN_TEMP_FOLDER_DIR";
constexpr const char* kTempFolderOpEnv = "TAVRIN_TEMP_FOLDER_OP";

// The files of a folder by name, with a digest of their bytes (short enough
// to read in a failure).
std::map<std::string, std::size_t> folder_files(const fs::path& folder) {
    std::map<std::string, std::size_t> out;
    for (const auto& e : fs::directory_iterator(folder))
        out[e.path().filename().string()] = std::hash<std::string>{}(read_file(e.path()));
    return out;
}

}  // namespace temp_folder_kill

using namespace temp_folder_kill;

TEST(TempFolderKillChild, Run) {
    const char* dir = std::getenv(kTempFolderDirEnv);
    if (!dir) GTEST_SKIP() << "runs only as the child of the kill test";
    LibraryApp app(dir);
    const std::string op = std::getenv(kTempFolderOpEnv);
    if (op == "date") {
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, 1562265005, "user_override"}});
        ASSERT_TRUE(r) << r.error().debug();
    } else {
        auto r = media::write_edit_to_original(*app.state(), 1, domain::EditRecipe{90, std::nullopt});
        ASSERT_TRUE(r) << r.error().debug();
    }
    std::_Exit(0);
}

TEST(TempFolderKills, TheLeftoverGoesOnlyFromTheFolderItWasMadeIn) {
    struct Case {
        const char* op;
        const char* point;
        const char* kind;
    };
    const Case cases[] = {
        {"date", "date_write:copied", "date"},
        {"date", "date_write:before_rename", "date"},
        {"edit", "edit_apply:temp_written", "edit"},
        {"edit", "edit_apply:before_rename", "edit"},
    };
    for (const Case& c : cases) {
        for (bool replaced : {false, true}) {
            const std::string when = fmt::format("{} killed at {}{}", c.op, c.point,
                                                 replaced ? ", its folder replaced" : "");
            SCOPED_TRACE(when);
            TempDir dir;
            const fs::path lib = fs::canonical(dir.path()) / "lib";
            const fs::path sub = lib / "sub";
            fs::create_directories(sub);
            save_image(sub / "p.jpg", quadrant_pattern(96, 64));
            {
                LibraryApp app(dir.path());
                ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
                ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
                ASSERT_TRUE(scan::wait_for_scan_threads(std::chrono::seconds(30)));
                auto db = app.lock();
                ASSERT_EQ(db->query_int64("SELECT id FROM assets")->value_or(0), 1);
                if (std::string(c.op) == "edit")
                    ASSERT_TRUE(index::save_edit_recipe(*db, 1, domain::EditRecipe{90, std::nullopt}, 100));
            }
            const std::string photo = read_file(sub / "p.jpg");
            const int status = run_own_test("TempFolderKillChild.Run", {{kTempFolderDirEnv, dir.path().string()},
                                                                        {kTempFolderOpEnv, c.op},
                                                                        {"TAVRIN_TEST_KILL_AT", std::string(c.point) + ":1"}});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            std::string leftover;
            for (const auto& [name, bytes] : folder_files(sub))
                if (name.starts_with(fmt::format(".tavrin-{}-", c.kind))) leftover = name;
            ASSERT_FALSE(leftover.empty());

            std::map<std::string, std::size_t> in_new_folder;
            if (replaced) {
                // The folder moved aside, and a copy of it (the leftover's name
                // included) put in its place.
                fs::rename(sub, lib / "sub-moved");
                fs::create_directories(sub);
                for (const auto& e : fs::directory_iterator(lib / "sub-moved"))
                    fs::copy_file(e.path(), sub / e.path().filename());
                write_file(sub / leftover, "another folder's file");
                in_new_folder = folder_files(sub);
            }
            {
                LibraryApp app(dir.path());
                services::settle_open_journals(*app.state());
                auto db = app.lock();
                EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
                EXPECT_EQ(db->query_int64("SELECT count(*) FROM meta_batches WHERE state = 'applying'")->value_or(-1),
                          0);
            }
            EXPECT_TRUE(read_file(sub / "p.jpg") == photo);
            if (replaced) {
                // Every file of the folder now at the path is as it was; the
                // leftover in the folder moved away is not looked for.
                EXPECT_EQ(folder_files(sub), in_new_folder);
                EXPECT_TRUE(fs::exists(lib / "sub-moved" / leftover));
            } else {
                EXPECT_EQ(folder_files(sub),
                          (std::map<std::string, std::size_t>{{"p.jpg", std::hash<std::string>{}(photo)}}));
            }
        }
    }
}

// A name an older version journalled has no folder identity: nothing proves the
// folder at its path is the one the file was made in, so the file stays (and
// is said in the log); the row ends as before.
TEST(TempFolderKills, ANameJournalledWithoutItsFolderIsLeftAlone) {
    TempDir dir;
    const fs::path folder = fs::canonical(dir.path());
    const fs::path temp = folder / ".tavrin-edit-1-0123456789abcdef.jpg";
    write_file(temp, "half a photo, or another folder's file");
    LibraryApp app(dir.path());
    auto db = app.lock();
    ASSERT_TRUE(db->execute("INSERT INTO edit_apply_journal (asset_id, path, temp_path, sha_before, sha_after, "
                            "created_at) VALUES (1, ?1, ?2, x'00', x'', 1)",
                            (folder / "p.jpg").string(), temp.string()));
    ASSERT_TRUE(media::settle_open_edit_applies(*db, 2));
    EXPECT_EQ(read_file(temp), "half a photo, or another folder's file");
    EXPECT_EQ(db->query_int64("SELECT count(*) FROM edit_apply_journal")->value_or(-1), 0);
}
