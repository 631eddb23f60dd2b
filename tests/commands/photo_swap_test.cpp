// A date write, its undo and an edit's burn-in put in the photo's place only the
// file they wrote and verified. Another program that swaps the new file for a
// file of its own in the moment before it goes in place never gets its file put
// there where the file system can swap two names: the photo keeps its bytes,
// the answer says why. Where it cannot, the answer says which file the photo's
// name holds now, and the index follows it. Start-up afterwards leaves the
// other program's file alone.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fmt/format.h>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/sidecars.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_replace.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

TEST(PhotoSwaps, TheWriterPutsInPlaceOnlyTheFileItWrote) {
    enum class Op { DateWrite, DateUndo, EditApply };
    const struct {
        Op op;
        const char* name;
    } ops[] = {{Op::DateWrite, "date write"}, {Op::DateUndo, "date undo"}, {Op::EditApply, "edit apply"}};
    for (bool exchange : {true, false}) {
        media::set_rename_exchange_unsupported_for_tests(!exchange);
        for (const auto& o : ops) {
            SCOPED_TRACE(fmt::format("{}, {}", o.name, exchange ? "names swapped" : "renamed by name"));
            TempDir dir;
            const fs::path lib = fs::canonical(dir.path()) / "lib";
            const fs::path photo = lib / "p.jpg";
            const fs::path intruder = dir / "other.jpg";
            fs::create_directories(lib);
            fs::create_directories(dir / "state");
            save_image(photo, quadrant_pattern(96, 64));
            save_image(intruder, quadrant_pattern(40, 40));
            LibraryApp app(dir / "state");
            ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
            ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
            ASSERT_TRUE(scan::wait_for_scan_threads(std::chrono::seconds(30)));
            ASSERT_EQ(app.count("SELECT id FROM assets"), 1);
            const std::string original = read_file(photo);
            std::string batch;
            if (o.op == Op::DateUndo) {
                auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, 1562265005, "user_override"}});
                ASSERT_TRUE(r && r->failures.empty() && r->written == 1);
                batch = r->batch_id;
            }
            if (o.op == Op::EditApply) {
                auto db = app.lock();
                ASSERT_TRUE(index::save_edit_recipe(*db, 1, domain::EditRecipe{90, std::nullopt}, 100));
            }
            const std::string before = read_file(photo);

            // The other program moves the new file aside and puts its own at the name.
            std::string temp_name;
            media::set_photo_verified_hook_for_tests([&](int, const std::string& temp) {
                temp_name = temp;
                fs::rename(lib / temp, dir / "taken-aside.jpg");
                fs::copy_file(intruder, lib / temp);
            });
            std::string answer;
            if (o.op == Op::DateWrite) {
                auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, 1562265005, "user_override"}});
                ASSERT_TRUE(r);
                EXPECT_EQ(r->written, 0u);
                if (!r->failures.empty()) answer = r->failures.front().message;
            } else if (o.op == Op::DateUndo) {
                auto u = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch);
                ASSERT_TRUE(u);
                EXPECT_EQ(u->written, 0u);
                if (!u->failures.empty()) answer = u->failures.front().message;
            } else {
                auto r = media::write_edit_to_original(*app.state(), 1, domain::EditRecipe{90, std::nullopt});
                ASSERT_FALSE(r);
                answer = r.error().display();
            }
            media::set_photo_verified_hook_for_tests(nullptr);
            ASSERT_FALSE(temp_name.empty());
            const fs::path temp = lib / temp_name;

            if (exchange) {
                EXPECT_EQ(answer, "参数无效：改写照片用的临时文件在放进去之前被换成了别的文件，没有把它放到照片的位置，"
                                  "照片保持原样：" + photo.string());
                EXPECT_TRUE(read_file(photo) == before);
                EXPECT_TRUE(read_file(temp) == read_file(intruder));
            } else {
                // The name cannot be swapped: the other program's file went in by
                // its name, and the answer says so.
                EXPECT_EQ(answer, "参数无效：照片的位置上现在是别的程序换进来的文件：改写照片用的临时文件在放进去之前被换成了它，"
                                  "这个文件系统不能对调两个文件名，原来的照片没能保留：" + photo.string());
                EXPECT_TRUE(read_file(photo) == read_file(intruder));
                EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
            }
            // The new file the other program took away is its business now.
            EXPECT_TRUE(fs::exists(dir / "taken-aside.jpg"));
            // The index holds the file the photo's name holds.
            struct stat st {};
            ASSERT_EQ(::stat(photo.c_str(), &st), 0);
            EXPECT_EQ(app.count("SELECT size FROM assets WHERE id = 1"), int64_t(st.st_size));
            EXPECT_EQ(app.count("SELECT mtime FROM assets WHERE id = 1"), int64_t(st.st_mtim.tv_sec));
            if (o.op == Op::EditApply) EXPECT_EQ(app.count("SELECT count(*) FROM edit_apply_journal"), 0);

            // Start-up settles what is open and removes nothing that is not its
            // own; the undo left for later waits for the user's next undo, which
            // gives the very bytes back.
            const std::string on_disk = read_file(photo);
            services::settle_open_journals(*app.state());
            EXPECT_TRUE(read_file(photo) == on_disk);
            if (exchange) EXPECT_TRUE(read_file(temp) == read_file(intruder));
            EXPECT_TRUE(fs::exists(dir / "taken-aside.jpg"));
            if (o.op == Op::DateUndo && exchange) {
                ASSERT_TRUE(commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch));
                EXPECT_TRUE(read_file(photo) == original);
            }
        }
    }
    media::set_rename_exchange_unsupported_for_tests(false);
}
