// The answers of the Trash and of plans while a folder on the way to the photos
// is swapped for a link again and again by a second thread: at the photos'
// folder, the library root, the folder above it, a plan's destination and the
// folder below it. The link leads to an empty folder on another disk (what a
// disk not attached leaves behind looks the same). The swap is either one
// atomic exchange each way, or four renames with moments where nothing is at
// the name at all. No disk is ever unplugged and no photo is ever lost here, so
// an answer saying either contradicts the disk; so does a photo marked missing
// while its file is in place. Each round's commands are followed, without the
// swap, by the undo to the end: the library is then exactly as it was.
//
// The rounds are counted, not timed: TAVRIN_SWAP_RACE_ROUNDS sets them per
// position and way of swapping (default 12). A contradiction does not stop the
// rounds, so that each position prints how many answers contradicted the disk.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "lib/time.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/undo.hpp"
#include "support/media_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace swap_race {

constexpr int64_t kMarch5 = 1709622489;
constexpr int kPhotos = 3;

int rounds() {
    if (const char* v = std::getenv("TAVRIN_SWAP_RACE_ROUNDS"); v && *v) return std::max(1, std::atoi(v));
    return 12;
}

// Words that send a user looking for a disk or a lost file.
constexpr const char* kUntrue[] = {"离线", "没有接上", "原文件已不存在", "源文件不存在",
                                   "源文件与副本都不在了", "都找不到", "找不到这个文件"};

bool untrue(const std::string& m) {
    for (const char* w : kUntrue)
        if (m.find(w) != std::string::npos) return true;
    return false;
}

// Turns `where` into a link and back on a thread of its own until paused;
// pause() returns with the folder itself again.
class LinkSwapper {
  public:
    LinkSwapper(fs::path where, const fs::path& to, bool atomic)
        : where_(std::move(where)),
          link_(where_.parent_path() / (where_.filename().string() + "-link")),
          real_(where_.parent_path() / (where_.filename().string() + "-real")),
          atomic_(atomic) {
        fs::create_symlink(to, link_);
        paused_ = true;
        thread_ = std::thread([this] { loop(); });
    }
    ~LinkSwapper() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
        }
        cv_.notify_all();
        thread_.join();
        std::error_code ec;
        fs::remove(link_, ec);
    }
    void pause() {
        std::unique_lock lock(mu_);
        paused_ = true;
        cv_.wait(lock, [&] { return parked_; });
    }
    void resume() {
        {
            std::lock_guard lock(mu_);
            paused_ = false;
        }
        cv_.notify_all();
    }
    int64_t swaps() const { return swaps_.load(); }
    // A rename failed: something was made at the name meanwhile.
    bool stuck() const { return stuck_.load(); }

  private:
    static bool move(const fs::path& from, const fs::path& to) {
        return ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0;
    }
    void loop() {
        for (;;) {
            {
                std::unique_lock lock(mu_);
                if (paused_ || stop_) {
                    parked_ = true;
                    cv_.notify_all();
                    cv_.wait(lock, [&] { return !paused_ || stop_; });
                    if (stop_) return;
                    parked_ = false;
                }
            }
            bool ok = true;
            if (atomic_) {
                ok = ::renameat2(AT_FDCWD, link_.c_str(), AT_FDCWD, where_.c_str(), RENAME_EXCHANGE) == 0 &&
                     ::renameat2(AT_FDCWD, link_.c_str(), AT_FDCWD, where_.c_str(), RENAME_EXCHANGE) == 0;
            } else {
                // Nothing at the name, the link, nothing, the folder.
                ok = move(where_, real_) && move(link_, where_) && move(where_, link_) && move(real_, where_);
            }
            if (!ok) {
                stuck_ = true;
                std::lock_guard lock(mu_);
                paused_ = true;
                continue;
            }
            ++swaps_;
        }
    }

    fs::path where_, link_, real_;
    bool atomic_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool paused_ = false, parked_ = false, stop_ = false;
    std::atomic<int64_t> swaps_{0};
    std::atomic<bool> stuck_{false};
    std::thread thread_;
};

class SwapRace : public ::testing::Test {
  protected:
    testkit::TempDir tmp;
    fs::path top, home, lib, trip, dest, other_disk;
    std::unique_ptr<testkit::LibraryApp> app;
    struct Photo {
        int64_t id = 0;
        std::string path, bytes;
    };
    std::vector<Photo> photos;
    int64_t contradictions = 0;

    void SetUp() override {
        top = fs::canonical(tmp.path());
        setenv("XDG_DATA_HOME", (top / "data").c_str(), 1);
        home = top / "home";
        lib = home / "lib";
        trip = lib / "Trips/Japan2024";
        dest = home / "D";
        other_disk = fs::path("/dev/shm") / ("tavrin-swap-race-" + std::to_string(::getpid()));
        fs::create_directories(trip);
        // The run's year folder exists before it, so that it can be swapped too.
        fs::create_directories(dest / "2024");
        testkit::write_file(dest / "2024/.keep", "");
        app = std::make_unique<testkit::LibraryApp>(top);
        ASSERT_TRUE(commands::roots_add(app->context(), lib.string()));
        for (int i = 0; i < kPhotos; ++i) {
            Photo p;
            p.path = (trip / ("IMG_" + std::to_string(i) + ".JPG")).string();
            p.bytes = "library photo " + std::to_string(i) + std::string(100 + i, 'x');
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

    std::optional<organize::StoredPlan> confirmed_move() {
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
        if (!p) return std::nullopt;
        auto c = organize::confirm_plan(state(), p->id);
        EXPECT_TRUE(c) << (c ? "" : c.error().debug());
        if (!c) return std::nullopt;
        return *c;
    }

    // What the round said, against the disk with the folder itself again.
    void judge(const std::vector<std::string>& said, const std::string& label) {
        for (const auto& m : said)
            if (untrue(m)) {
                ++contradictions;
                ADD_FAILURE() << label << ": contradicts the disk: " << m;
            }
        // No photo is marked missing while its file is at its indexed path.
        for (const auto& p : photos) {
            const std::string row = app->text("SELECT path || '|' || status FROM assets WHERE id = " +
                                              std::to_string(p.id));
            const auto bar = row.rfind('|');
            if (row.substr(bar + 1) == "missing" && fs::exists(fs::symlink_status(row.substr(0, bar)))) {
                ++contradictions;
                ADD_FAILURE() << label << ": marked missing while in place: " << row;
            }
        }
    }

    void expect_home(const std::string& label) {
        for (const auto& p : photos) {
            EXPECT_EQ(testkit::read_file(p.path), p.bytes) << label << " " << p.path;
            EXPECT_EQ(app->text("SELECT path || ' ' || status FROM assets WHERE id = " + std::to_string(p.id)),
                      p.path + " ok")
                << label;
        }
    }

    enum class Op { Trash, Plan };

    void race(Op op, const fs::path& where, bool atomic) {
        const std::string what = std::string(op == Op::Trash ? "Trash and its undo" : "plan run and undo") +
                                 ", " + fs::relative(where, top).string() + " swapped " +
                                 (atomic ? "by exchange" : "by four renames");
        fs::remove_all(other_disk);
        const fs::path to = other_disk / where.filename();
        fs::create_directories(to);
        const int64_t before = contradictions;
        int answers = 0, refusals = 0;
        int64_t swaps = 0;
        {
            LinkSwapper swapper(where, to, atomic);
            for (int round = 1; round <= rounds() && !HasFatalFailure(); ++round) {
                const std::string label = what + ", round " + std::to_string(round);
                std::vector<std::string> said;
                std::optional<int64_t> batch, plan;
                if (op == Op::Plan) {
                    auto c = confirmed_move();
                    ASSERT_TRUE(c) << label;
                    plan = c->id;
                }
                swapper.resume();
                if (op == Op::Trash) {
                    auto t = trash::execute_trash(state(), app->jobs.trash, ids(), now_unix_secs(), "organize", false);
                    if (!t) said.push_back(t.error().display());
                    else {
                        batch = t->batch_id;
                        for (const auto& f : t->failures) said.push_back(f.message);
                        auto back = trash::undo_trash_batch(state(), app->jobs.trash, t->batch_id, now_unix_secs());
                        if (!back) said.push_back(back.error().display());
                        else for (const auto& f : back->failures) said.push_back(f.message);
                    }
                } else {
                    auto run = organize::execute_plan(state(), app->jobs.batch, *plan, nullptr);
                    if (!run) said.push_back(run.error().display());
                    else {
                        for (const auto& f : run->failures) said.push_back(f.message);
                        auto undo = organize::undo_plan(state(), app->jobs.batch, *plan, nullptr);
                        if (!undo) said.push_back(undo.error().display());
                        else for (const auto& f : undo->failures) said.push_back(f.message);
                    }
                }
                swapper.pause();
                ASSERT_FALSE(swapper.stuck()) << label << ": the folder could not be put back";
                answers += 1;
                refusals += said.empty() ? 0 : 1;
                judge(said, label);
                // Without the swap, whatever is out comes back.
                if (batch) {
                    auto back = trash::undo_trash_batch(state(), app->jobs.trash, *batch, now_unix_secs());
                    if (back) EXPECT_TRUE(back->fully_undone) << label;
                    else EXPECT_EQ(back.error().text(), "这一批已经撤销过了") << label;
                }
                if (plan && app->text("SELECT status FROM plans WHERE id = " + std::to_string(*plan)) == "executed") {
                    auto undo = organize::undo_plan(state(), app->jobs.batch, *plan, nullptr);
                    ASSERT_TRUE(undo) << label;
                    EXPECT_EQ(undo->failed, 0) << label << " " << (undo->failures.empty() ? "" : undo->failures[0].message);
                }
                expect_home(label);
            }
            swapper.pause();
            swaps = swapper.swaps();
        }
        std::printf("[ swap race ] %s: %d rounds (%d with a refusal), %lld swaps, %lld answers contradicting the disk\n",
                    what.c_str(), answers, refusals, static_cast<long long>(swaps),
                    static_cast<long long>(contradictions - before));
    }
};

}  // namespace swap_race

using swap_race::SwapRace;

TEST_F(SwapRace, TheTrashNeverSaysADiskIsOfflineOrAPhotoLostWhileAFolderIsSwapped) {
    for (bool atomic : {true, false})
        for (const fs::path& where : {trip, lib, home}) {
            // Four renames below the root would leave moments where a restore
            // that makes missing folders (as a restore must) makes them anew.
            if (!atomic && where == trip) continue;
            race(Op::Trash, where, atomic);
            if (HasFatalFailure()) return;
        }
    EXPECT_EQ(contradictions, 0);
}

TEST_F(SwapRace, APlanNeverSaysADiskIsOfflineOrAPhotoLostWhileAFolderIsSwapped) {
    for (bool atomic : {true, false})
        for (const fs::path& where : {trip, lib, home, dest, dest / "2024"}) {
            if (!atomic && (where == trip || where == dest / "2024")) continue;
            race(Op::Plan, where, atomic);
            if (HasFatalFailure()) return;
        }
    EXPECT_EQ(contradictions, 0);
}
