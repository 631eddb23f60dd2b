// A folder on the way to a photo swapped for a link to a look-alike folder: at
// the photo's folder, at the library root, above it, at a plan's destination or
// below it; the look-alike on the same disk with other bytes in it, or on
// another disk (an empty folder there is what a disk not attached leaves
// behind, so a look through the link must not read as one). The Trash and the
// plans (run and undo) say that the folder is not the one chosen, never that a
// disk is offline or a file lost; nothing moves, nothing in the index is marked
// missing, the undo's rows stay open, and once the folder is itself again the
// same command goes through. Each case swaps either before the command or at a
// step inside it (after its checks, before it acts).

#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>
#include <map>

#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "fsops/beneath.hpp"
#include "lib/kill_point.hpp"
#include "lib/time.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/undo.hpp"
#include "support/media_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace swap_answers {

constexpr int64_t kMarch5 = 1709622489;

// Words that send a user looking for a disk or a lost file.
constexpr const char* kUntrue[] = {"离线", "没有接上", "原文件已不存在", "源文件不存在",
                                   "源文件与副本都不在了", "都找不到"};

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

// What the link leads to.
enum class LookAlike {
    SameDisk,        // the same folders, files of other bytes in them
    OtherDiskBare,   // an empty folder on another disk, nothing below it
    OtherDiskShape,  // the same folders, empty, on another disk
};

const char* like_name(LookAlike l) {
    switch (l) {
        case LookAlike::SameDisk: return "a look-alike on the same disk";
        case LookAlike::OtherDiskBare: return "an empty folder on another disk";
        case LookAlike::OtherDiskShape: return "empty look-alike folders on another disk";
    }
    return "?";
}

std::map<std::string, std::string> tree_of(const fs::path& top) {
    std::map<std::string, std::string> out;
    if (!fs::exists(top)) return out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator(); ++it) {
        const std::string rel = fs::relative(it->path(), top).string();
        if (it->is_symlink()) out[rel] = "link";
        else if (it->is_directory()) out[rel] = "folder";
        else out[rel] = testkit::read_file(it->path());
    }
    return out;
}

class SwapAnswers : public ::testing::Test {
  protected:
    testkit::TempDir tmp;
    fs::path top, home, lib, trip, dest, same_disk, other_disk;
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
        trip = lib / "Trips/Japan2024";
        dest = home / "D";
        same_disk = top / "outside";
        // Another file system than the temporary folder's, as a disk would be.
        other_disk = fs::path("/dev/shm") / ("tavrin-swap-answers-" + std::to_string(::getpid()));
        fs::create_directories(trip);
        fs::create_directories(dest);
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
    void TearDown() override {
        set_kill_point_observer_for_tests({});
        app.reset();
        std::error_code ec;
        fs::remove_all(other_disk, ec);
    }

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

    // The folder a link at `where` leads to, made as `like` says.
    fs::path make_look_alike(const fs::path& where, LookAlike like) {
        const fs::path base = like == LookAlike::SameDisk ? same_disk : other_disk;
        fs::remove_all(base);
        const fs::path to = base / where.filename();
        fs::create_directories(to);
        if (like == LookAlike::OtherDiskBare) return to;
        for (auto it = fs::recursive_directory_iterator(where); it != fs::recursive_directory_iterator(); ++it) {
            const fs::path there = to / fs::relative(it->path(), where);
            if (it->is_directory()) fs::create_directories(there);
            else if (like == LookAlike::SameDisk) testkit::write_file(there, "OUT:" + testkit::read_file(it->path()));
        }
        return to;
    }

    // `where` set aside and a link to `to` put at its name; the call returned
    // puts the folder back.
    std::function<void()> swap_for_link(const fs::path& where, const fs::path& to) {
        const fs::path aside = where.parent_path() / (where.filename().string() + "-aside");
        fs::rename(where, aside);
        fs::create_symlink(to, where);
        return [where, aside] {
            fs::remove(where);
            fs::rename(aside, where);
        };
    }

    // Runs `command` with `where` swapped for a link to `to`: from the start, or
    // (with `step`) from the first pass of that step inside the command. The
    // folder is itself again when this returns.
    void with_swap(const fs::path& where, const fs::path& to, const char* step,
                   const std::function<void()>& command) {
        std::function<void()> put_back;
        if (!step) {
            put_back = swap_for_link(where, to);
        } else {
            set_kill_point_observer_for_tests([&, step](std::string_view point) {
                if (point == step && !put_back) put_back = swap_for_link(where, to);
            });
        }
        command();
        set_kill_point_observer_for_tests({});
        ASSERT_TRUE(put_back) << "the step " << (step ? step : "") << " was never passed";
        put_back();
    }

    void expect_true_words(const std::string& m, const std::string& says, const std::string& label) {
        EXPECT_TRUE(has(m, says)) << label << ": " << m;
        for (const char* untrue : kUntrue) EXPECT_FALSE(has(m, untrue)) << label << ": " << m;
    }

    // The photos where `paths` say, with their bytes, none marked missing, and
    // the look-alike as it was.
    void expect_untouched(const std::vector<std::string>& paths, const fs::path& look_alike,
                          const std::map<std::string, std::string>& look_alike_before,
                          const std::string& label) {
        for (std::size_t i = 0; i < photos.size(); ++i) {
            EXPECT_EQ(testkit::read_file(paths[i]), photos[i].bytes) << label << " " << paths[i];
            EXPECT_EQ(app->text("SELECT path || ' ' || status FROM assets WHERE id = " +
                                std::to_string(photos[i].id)),
                      paths[i] + " ok")
                << label;
        }
        EXPECT_EQ(tree_of(look_alike), look_alike_before) << label << ": the look-alike changed";
    }
    std::vector<std::string> home_paths() const {
        std::vector<std::string> out;
        for (const auto& p : photos) out.push_back(p.path);
        return out;
    }

    organize::StoredPlan confirmed_move() {
        organize::PlanRequest r;
        r.kind = organize::PlanKind::Move;
        organize::AssetScope scope;
        scope.kind = organize::AssetScope::Kind::Assets;
        scope.ids = ids();
        r.scope = std::move(scope);
        r.destination_root = dest.string();
        r.structure = organize::Structure{{organize::FolderSegment::Year}};
        auto p = organize::plan_create_blocking(state(), r, std::nullopt);
        EXPECT_TRUE(p) << (p ? "" : p.error().debug());
        auto c = organize::confirm_plan(state(), p->id);
        EXPECT_TRUE(c) << (c ? "" : c.error().debug());
        return *c;
    }
};

constexpr LookAlike kLikes[] = {LookAlike::SameDisk, LookAlike::OtherDiskBare, LookAlike::OtherDiskShape};

}  // namespace swap_answers

using swap_answers::LookAlike;
using swap_answers::SwapAnswers;

TEST_F(SwapAnswers, TheTrashSaysTheFolderIsNotTheOneChosenAndARetryGoesThrough) {
    struct Position {
        fs::path where;
        const char* says;
    };
    const Position positions[] = {
        {trip, "路径里有符号链接，拒绝经过："},
        {lib, fsops::kAnchorMoved},
        {home, fsops::kAnchorMoved},
    };
    for (const auto& pos : positions)
        for (LookAlike like : swap_answers::kLikes)
            for (const char* step : {static_cast<const char*>(nullptr), "trash-row-open"}) {
                const std::string label = fs::relative(pos.where, top).string() + " swapped for a link to " +
                                          swap_answers::like_name(like) + (step ? " inside the move" : " before");
                const fs::path to = make_look_alike(pos.where, like);
                const auto to_before = swap_answers::tree_of(to);
                std::vector<std::string> said;
                with_swap(pos.where, to, step, [&] {
                    auto t = trash::execute_trash(state(), app->jobs.trash, ids(), now_unix_secs(), "organize", false);
                    if (!t) said.push_back(t.error().display());
                    else {
                        EXPECT_EQ(t->files, 0u) << label;
                        for (const auto& f : t->failures) said.push_back(f.message);
                    }
                });
                ASSERT_FALSE(said.empty()) << label;
                for (const auto& m : said) expect_true_words(m, pos.says, label);
                expect_untouched(home_paths(), to, to_before, label);

                auto again = trash::execute_trash(state(), app->jobs.trash, ids(), now_unix_secs(), "organize", false);
                ASSERT_TRUE(again) << label << " " << again.error().display();
                EXPECT_EQ(again->assets, photos.size()) << label;
                EXPECT_EQ(again->failed, 0u) << label;
                auto back = trash::undo_trash_batch(state(), app->jobs.trash, again->batch_id, now_unix_secs());
                ASSERT_TRUE(back) << label;
                EXPECT_TRUE(back->fully_undone) << label;
                expect_untouched(home_paths(), to, to_before, label + ", after the retry");
                if (HasFailure()) return;
            }
}

TEST_F(SwapAnswers, APlanRunSaysTheFolderIsNotTheOneChosenAndANewRunGoesThrough) {
    struct Position {
        fs::path where;
        const char* says;
    };
    const Position positions[] = {
        {trip, "路径里有符号链接，拒绝经过："},
        {lib, fsops::kAnchorMoved},
        {home, fsops::kAnchorMoved},
        {dest, fsops::kAnchorMoved},
    };
    for (const auto& pos : positions)
        for (LookAlike like : swap_answers::kLikes)
            for (const char* step : {static_cast<const char*>(nullptr), "journal-open"}) {
                const std::string label = fs::relative(pos.where, top).string() + " swapped for a link to " +
                                          swap_answers::like_name(like) + (step ? " inside the run" : " before");
                const fs::path to = make_look_alike(pos.where, like);
                const auto to_before = swap_answers::tree_of(to);
                auto plan = confirmed_move();
                std::vector<std::string> said;
                with_swap(pos.where, to, step, [&] {
                    auto run = organize::execute_plan(state(), app->jobs.batch, plan.id, nullptr);
                    if (!run) said.push_back(run.error().display());
                    else {
                        EXPECT_EQ(run->done, 0) << label;
                        for (const auto& f : run->failures) said.push_back(f.message);
                    }
                });
                ASSERT_FALSE(said.empty()) << label;
                for (const auto& m : said) expect_true_words(m, pos.says, label);
                expect_untouched(home_paths(), to, to_before, label);

                // The folder back, a new plan moves the photos, and its undo brings them home.
                auto again = confirmed_move();
                auto run = organize::execute_plan(state(), app->jobs.batch, again.id, nullptr);
                ASSERT_TRUE(run) << label << " " << run.error().display();
                EXPECT_EQ(run->done, int64_t(photos.size())) << label;
                EXPECT_EQ(run->failed, 0) << label << " " << (run->failures.empty() ? "" : run->failures[0].message);
                auto undo = organize::undo_plan(state(), app->jobs.batch, again.id, nullptr);
                ASSERT_TRUE(undo) << label;
                EXPECT_EQ(undo->failed, 0) << label;
                expect_untouched(home_paths(), to, to_before, label + ", after the new run");
                if (HasFailure()) return;
            }
}

TEST_F(SwapAnswers, APlanUndoSaysTheFolderIsNotTheOneChosenKeepsItsRowsAndARetryBringsThePhotosBack) {
    struct Position {
        std::function<fs::path()> where;
        const char* says;
    };
    // The run makes D/2024 for the photos.
    const Position positions[] = {
        {[&] { return trip; }, "路径里有符号链接，拒绝经过："},
        {[&] { return lib; }, fsops::kAnchorMoved},
        {[&] { return home; }, fsops::kAnchorMoved},
        {[&] { return dest; }, fsops::kAnchorMoved},
        {[&] { return dest / "2024"; }, "路径里有符号链接，拒绝经过："},
    };
    for (const auto& pos : positions)
        for (LookAlike like : swap_answers::kLikes)
            for (const char* step : {static_cast<const char*>(nullptr), "undo-started"}) {
                auto plan = confirmed_move();
                auto run = organize::execute_plan(state(), app->jobs.batch, plan.id, nullptr);
                ASSERT_TRUE(run && run->done == int64_t(photos.size()));
                auto loaded = organize::load_plan(state(), plan.id);
                ASSERT_TRUE(loaded);
                std::vector<std::string> moved;
                for (const auto& p : photos)
                    for (const auto& item : loaded->items)
                        if (item.asset_id == p.id) moved.push_back(item.destination);
                ASSERT_EQ(moved.size(), photos.size());

                const fs::path where = pos.where();
                const std::string label = fs::relative(where, top).string() + " swapped for a link to " +
                                          swap_answers::like_name(like) + (step ? " inside the undo" : " before");
                const fs::path to = make_look_alike(where, like);
                const auto to_before = swap_answers::tree_of(to);
                std::vector<std::string> said;
                with_swap(where, to, step, [&] {
                    auto undo = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
                    if (!undo) said.push_back(undo.error().display());
                    else {
                        EXPECT_EQ(undo->done, 0) << label;
                        for (const auto& f : undo->failures) said.push_back(f.message);
                    }
                });
                ASSERT_FALSE(said.empty()) << label;
                for (const auto& m : said) expect_true_words(m, pos.says, label);
                expect_untouched(moved, to, to_before, label);
                EXPECT_EQ(app->count("SELECT count(*) FROM journal WHERE plan_id = " + std::to_string(plan.id) +
                                     " AND undone_at IS NULL"),
                          int64_t(photos.size()))
                    << label << ": the undo closed rows it did not put back";

                auto again = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
                ASSERT_TRUE(again) << label << " " << again.error().display();
                EXPECT_EQ(again->failed, 0) << label << " " << (again->failures.empty() ? "" : again->failures[0].message);
                expect_untouched(home_paths(), to, to_before, label + ", after the retry");
                if (HasFailure()) return;
            }
}
