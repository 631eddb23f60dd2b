// What the user is told when a folder above, at or below a library root (or a
// destination) is not the folder it was: moved away, replaced by another folder
// or by a link. Each message must say what the disk shows once the folder is
// put back: a file that never left its place is never sent for in the Trash,
// a plan's file lying in a moved folder is not called gone, a refusal says that
// adding the folder again accepts the one now there (and adding it again does),
// and no refusal the program understood reads as an internal fault or as the
// system's bare words.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "fsops/beneath.hpp"
#include "index/trash_journal.hpp"
#include "lib/time.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/undo.hpp"
#include "support/media_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace swapped_folder {

constexpr int64_t kMarch5 = 1709622489;

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// How a folder stops being itself, and how it is put back.
enum class Swap { Gone, OtherFolder, Link };

const char* swap_name(Swap s) {
    switch (s) {
        case Swap::Gone: return "moved away";
        case Swap::OtherFolder: return "replaced by another folder";
        case Swap::Link: return "replaced by a link";
    }
    return "?";
}

class SwappedFolder : public ::testing::Test {
  protected:
    testkit::TempDir tmp;
    fs::path top, home, lib, trips, trip, dest, outside;
    std::unique_ptr<testkit::LibraryApp> app;
    struct Photo {
        int64_t id = 0;
        std::string path, bytes;
    };
    std::vector<Photo> photos;

    void SetUp() override {
        top = fs::canonical(tmp.path());
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        home = top / "home";
        lib = home / "lib";
        trips = lib / "Trips";
        trip = trips / "Japan2024";
        dest = home / "D";
        outside = top / "outside";
        fs::create_directories(trip);
        fs::create_directories(dest);
        fs::create_directories(outside);
        app = std::make_unique<testkit::LibraryApp>(top);
        ASSERT_TRUE(commands::roots_add(app->context(), lib.string()));
        for (int i = 0; i < 2; ++i) {
            Photo p;
            p.path = (trip / ("IMG_" + std::to_string(i) + ".JPG")).string();
            p.bytes = "library photo " + std::to_string(i);
            testkit::write_file(p.path, p.bytes);
            exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
                 "captured_at_local, date_source) VALUES ('" + p.path + "', 'IMG_" +
                 std::to_string(i) + ".JPG', " + std::to_string(p.bytes.size()) + ", " +
                 std::to_string(testkit::mtime_of(p.path)) + ", 1, 1, " +
                 std::to_string(kMarch5) + ", 'exif_original')");
            p.id = app->count("SELECT max(id) FROM assets");
            photos.push_back(p);
        }
    }
    void TearDown() override { app.reset(); }

    AppState& state() { return *app->state(); }
    void exec(const std::string& sql) {
        auto db = app->lock();
        auto r = db->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().debug() << "\n" << sql;
    }
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (const auto& p : photos) out.push_back(p.id);
        return out;
    }

    // Takes `where` out of its place as `how` says; the returned call puts it back.
    // The folder (or the link's target) put in its place has the same folders
    // inside, and no files.
    std::function<void()> swap(const fs::path& where, Swap how) {
        const fs::path aside = where.parent_path() / (where.filename().string() + "-real");
        const fs::path other = how == Swap::Link ? outside / where.filename() : where;
        fs::rename(where, aside);
        if (how != Swap::Gone) {
            fs::create_directories(other);
            for (auto it = fs::recursive_directory_iterator(aside); it != fs::recursive_directory_iterator(); ++it)
                if (it->is_directory()) fs::create_directories(other / fs::relative(it->path(), aside));
        }
        if (how == Swap::Link) fs::create_symlink(other, where);
        return [this, where, aside] {
            fs::remove_all(where);
            fs::rename(aside, where);
            fs::remove_all(outside);
            fs::create_directories(outside);
        };
    }
    void expect_home(const std::string& label) {
        for (const auto& p : photos) EXPECT_EQ(testkit::read_file(p.path), p.bytes) << label << " " << p.path;
    }

    // A move of every photo into `dest`, in folders of `segments`.
    organize::PlanRequest move_to_dest(std::vector<organize::FolderSegment> segments) {
        organize::PlanRequest r;
        r.kind = organize::PlanKind::Move;
        organize::AssetScope scope;
        scope.kind = organize::AssetScope::Kind::Assets;
        scope.ids = ids();
        r.scope = std::move(scope);
        r.destination_root = dest.string();
        r.structure = organize::Structure{std::move(segments)};
        return r;
    }

    organize::StoredPlan moved_to_dest() {
        auto p = organize::plan_create_blocking(
            state(), move_to_dest({organize::FolderSegment::Year, organize::FolderSegment::Month}),
            std::nullopt);
        EXPECT_TRUE(p) << (p ? "" : p.error().debug());
        auto c = organize::confirm_plan(state(), p->id);
        EXPECT_TRUE(c) << (c ? "" : c.error().debug());
        auto run = organize::execute_plan(state(), app->jobs.batch, c->id, nullptr);
        EXPECT_TRUE(run && run->done == 2 && run->failed == 0);
        return *c;
    }
};

}  // namespace swapped_folder

using swapped_folder::SwappedFolder;
using swapped_folder::Swap;
using swapped_folder::has;

// A Trash batch whose moves failed (the folder swapped under it) is undone
// while the folder is still not itself: the files never went to the Trash, and
// the undo says so, and where they are, for every way and place of the swap.
TEST_F(SwappedFolder, ATrashUndoNeverSendsForAFileThatNeverLeft) {
    struct Case {
        fs::path where;
        Swap how;
        const char* says;
    };
    const Case cases[] = {
        {home, Swap::Gone, "那个文件夹不在原来的位置了"},
        {home, Swap::OtherFolder, "已不是当初选定的那个文件夹"},
        {home, Swap::Link, "已不是当初选定的那个文件夹"},
        {lib, Swap::Gone, "那个文件夹不在原来的位置了"},
        {lib, Swap::OtherFolder, "已不是当初选定的那个文件夹"},
        {lib, Swap::Link, "已不是当初选定的那个文件夹"},
        {trips, Swap::Gone, "原位置上现在没有它"},
        {trips, Swap::OtherFolder, "原位置上现在没有它"},
        {trips, Swap::Link, "原位置上现在没有它"},
    };
    for (const auto& c : cases) {
        const std::string label = fs::relative(c.where, top).string() + " " + swapped_folder::swap_name(c.how);
        int64_t batch = 0;
        {
            auto db = app->lock();
            auto b = index::insert_trash_batch(*db, now_unix_secs(), "organize");
            ASSERT_TRUE(b);
            batch = *b;
            for (const auto& p : photos) {
                auto row = index::insert_trash_row(*db, batch, p.id, "still", p.path,
                                                   int64_t(p.bytes.size()), now_unix_secs());
                ASSERT_TRUE(row);
                ASSERT_TRUE(index::finish_trash_row(*db, *row, std::nullopt, false,
                                                    std::string("文件已不在原位置，没有移入废纸篓：") + p.path));
            }
        }
        auto put_back = swap(c.where, c.how);
        auto undo = trash::undo_trash_batch(state(), app->jobs.trash, batch, now_unix_secs());
        put_back();
        ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        EXPECT_FALSE(undo->fully_undone) << label;
        ASSERT_EQ(undo->failures.size(), photos.size()) << label;
        for (const auto& f : undo->failures) {
            EXPECT_TRUE(f.message.starts_with("这个文件没有移入废纸篓，程序没有动过它；")) << label << ": " << f.message;
            EXPECT_TRUE(has(f.message, c.says)) << label << ": " << f.message;
            EXPECT_FALSE(has(f.message, "请到废纸篓里")) << label << ": " << f.message;
        }
        // What it said holds: the files are where they were, and with the folder
        // back the undo has nothing left to do.
        expect_home(label);
        auto again = trash::undo_trash_batch(state(), app->jobs.trash, batch, now_unix_secs());
        ASSERT_TRUE(again) << label;
        EXPECT_TRUE(again->fully_undone) << label;
        EXPECT_EQ(again->failed, 0u) << label;
    }
}

// Photos moved into a destination by a plan, whose folder is then moved away or
// replaced: the undo never says both copies are gone while the photos lie in
// that folder, and with the folder back it brings them home.
TEST_F(SwappedFolder, APlanUndoNeverCallsAFileInAMovedFolderGone) {
    struct Case {
        std::function<fs::path()> where;
        Swap how;
        const char* says;
    };
    // The run made D/2024/03 for the photos; D existed before it.
    const Case cases[] = {
        {[&] { return dest; }, Swap::Gone, "选定的文件夹不在原来的位置了"},
        {[&] { return dest; }, Swap::OtherFolder, "已不是当初选定的那一个"},
        {[&] { return dest; }, Swap::Link, "已不是当初选定的那一个"},
        {[&] { return dest / "2024"; }, Swap::Gone, "两处都看不到这个文件，没有动它；文件夹不存在："},
        {[&] { return dest / "2024"; }, Swap::OtherFolder, "两处都看不到这个文件，没有动它；这次整理建的文件夹已被移走或换掉了："},
        {[&] { return dest / "2024/03"; }, Swap::Gone, "两处都看不到这个文件，没有动它；文件夹不存在："},
        {[&] { return dest / "2024/03"; }, Swap::OtherFolder, "两处都看不到这个文件，没有动它；这次整理建的文件夹已被移走或换掉了："},
        {[&] { return dest / "2024"; }, Swap::Link, "路径里有符号链接，拒绝经过"},
    };
    for (const auto& c : cases) {
        const fs::path where = c.where();
        const std::string label = fs::relative(where, top).string() + " " + swapped_folder::swap_name(c.how);
        auto plan = moved_to_dest();
        auto put_back = swap(where, c.how);
        auto undo = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
        put_back();
        ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        ASSERT_FALSE(undo->failures.empty()) << label;
        for (const auto& f : undo->failures) {
            EXPECT_TRUE(has(f.message, c.says)) << label << ": " << f.message;
            EXPECT_FALSE(has(f.message, "源文件与副本都不在了")) << label << ": " << f.message;
            EXPECT_FALSE(f.message.starts_with("内部错误：") || f.message.starts_with("文件系统错误："))
                << label << ": " << f.message;
        }
        // The photos were in the destination all along: with it back, they come home.
        for (const auto& item : plan.items) EXPECT_TRUE(fs::exists(item.destination)) << label;
        auto again = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
        ASSERT_TRUE(again) << label << " " << again.error().debug();
        EXPECT_EQ(again->failed, 0) << label << " " << (again->failures.empty() ? "" : again->failures[0].message);
        expect_home(label);
    }
}

// A run whose photos' folder left its place after the plan was confirmed: each
// photo's failure names what happened to the folder, never the system's bare
// words, and nothing moved.
TEST_F(SwappedFolder, APlanRunSaysWhatBecameOfTheSourceFolder) {
    struct Case {
        fs::path where;
        Swap how;
        std::string says;
    };
    const Case cases[] = {
        {lib, Swap::Gone, std::string("找不到：") + fsops::kAnchorMissing + lib.string()},
        {lib, Swap::OtherFolder, std::string("参数无效：") + fsops::kAnchorMoved + lib.string()},
        {trip, Swap::Gone, "找不到：文件夹不存在：" + trip.string()},
    };
    for (const auto& c : cases) {
        const std::string label = fs::relative(c.where, top).string() + " " + swapped_folder::swap_name(c.how);
        auto p = organize::plan_create_blocking(state(), move_to_dest({organize::FolderSegment::Year}),
                                                std::nullopt);
        ASSERT_TRUE(p) << label;
        auto confirmed = organize::confirm_plan(state(), p->id);
        ASSERT_TRUE(confirmed) << label;
        auto put_back = swap(c.where, c.how);
        auto run = organize::execute_plan(state(), app->jobs.batch, confirmed->id, nullptr);
        put_back();
        if (run) {
            EXPECT_EQ(run->done, 0) << label;
            ASSERT_FALSE(run->failures.empty()) << label;
            for (const auto& f : run->failures) EXPECT_EQ(f.message, c.says) << label;
        } else {
            EXPECT_EQ(run.error().display(), c.says) << label;
        }
        expect_home(label);
    }
}

// The library root replaced by another folder holding the same photos (copied
// to a new disk, say): the Trash refuses with words that say adding the folder
// again accepts it, and once it is added again the Trash and an earlier plan's
// undo go through the folder now there.
TEST_F(SwappedFolder, AddingTheFolderAgainAcceptsTheOneNowThere) {
    auto plan = moved_to_dest();
    // The photos are in D now, and D is a library folder of its own.
    ASSERT_EQ(app->count("SELECT count(*) FROM roots WHERE path = '" + dest.string() + "'"), 1);
    fs::rename(dest, home / "D-old");
    fs::copy(home / "D-old", dest, fs::copy_options::recursive);

    const std::string refusal = fsops::kAnchorMoved + dest.string();
    EXPECT_TRUE(has(refusal, "如果要用现在的这个文件夹，请重新添加它："));
    const std::vector<int64_t> first{photos[0].id};
    auto refused = trash::execute_trash(state(), app->jobs.trash, first, now_unix_secs(), "organize", false);
    ASSERT_FALSE(refused);
    EXPECT_TRUE(has(refused.error().display(), refusal)) << refused.error().display();
    auto undo = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
    ASSERT_TRUE(undo);
    ASSERT_FALSE(undo->failures.empty());
    EXPECT_EQ(undo->failures[0].message, "参数无效：" + refusal);

    ASSERT_TRUE(commands::roots_add(app->context(), dest.string()));
    auto again = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->failed, 0) << (again->failures.empty() ? "" : again->failures[0].message);
    expect_home("after adding D again");
    // The old folder was left as it was.
    for (const auto& item : plan.items)
        EXPECT_TRUE(fs::exists(home / "D-old" / fs::relative(item.destination, dest)));
}

// A root that was renamed, and a root on a disk that is unplugged: a date write
// and the Trash say so, never that the photo's file does not exist.
TEST_F(SwappedFolder, AnAbsentRootIsNotADeletedPhoto) {
    auto expect_said = [&](const std::string& label, const std::string& date_says,
                           const std::string& trash_says) {
        auto w = commands::apply_capture_dates(state(), app->jobs.batch, {{photos[0].id, kMarch5 + 60, "user_override"}});
        ASSERT_TRUE(w) << label << " " << w.error().debug();
        ASSERT_EQ(w->failures.size(), 1u) << label;
        EXPECT_EQ(w->failures[0].message, date_says) << label;
        const std::vector<int64_t> first{photos[0].id};
        auto t = trash::execute_trash(state(), app->jobs.trash, first, now_unix_secs(), "organize", false);
        ASSERT_FALSE(t) << label;
        EXPECT_TRUE(has(t.error().display(), trash_says)) << label << ": " << t.error().display();
        auto u = commands::undo_metadata_batch(state(), app->jobs.batch, w->batch_id);
        ASSERT_TRUE(u) << label;
    };
    {
        fs::rename(lib, home / "lib-renamed");
        const std::string gone = fsops::kAnchorMissing + lib.string();
        expect_said("renamed root", "找不到：" + gone, "不能删除：" + gone + "（IMG_0.JPG）");
        fs::rename(home / "lib-renamed", lib);
    }

    // The root on a disk of its own, unplugged: its mount point stays, empty.
    const fs::path store = fs::path("/dev/shm") / ("tavrin-swapped-" + std::to_string(::getpid()));
    fs::create_directories(store);
    const fs::path disk = home / "disk";
    fs::create_directories(disk);
    if (::mount(store.c_str(), disk.c_str(), nullptr, MS_BIND, nullptr) != 0) {
        fs::remove_all(store);
        GTEST_SKIP() << "no permission to mount";
    }
    const fs::path on_disk = disk / "Photos";
    fs::create_directories(on_disk);
    fs::copy_file(photos[0].path, on_disk / "IMG_0.JPG");
    exec("UPDATE assets SET path = '" + (on_disk / "IMG_0.JPG").string() + "' WHERE id = " +
         std::to_string(photos[0].id));
    ASSERT_TRUE(commands::roots_add(app->context(), on_disk.string()));
    ::umount2(disk.c_str(), MNT_DETACH);
    expect_said("unplugged disk", std::string("找不到：") + fsops::kAnchorVolumeAbsent + on_disk.string(),
                "不能删除：所在磁盘当前离线，无法删除（IMG_0.JPG）");
    fs::remove_all(store);
}
