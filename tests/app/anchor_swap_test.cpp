// Folders swapped for links while the file operations run: a second thread
// turns a folder below, at or above a library root or destination into a link
// to an outside folder of the same shape (holding other bytes) and back, as fast
// as it can, while plans run and are undone, photos go to the Trash and come
// back, and folders are renamed and renamed back. Whatever the timing, nothing
// outside changes and no library file ever holds the outside bytes; each round
// is then put back without swapping, and the library is as it was. The same
// for a date written into a photo, its undo and an edit burnt in, and for a
// root or the folder above it swapped for another folder rather than a link.
// What the operations said must hold once the folder is itself again: a file
// said never to have gone to the Trash is in its place, none is sent for in the
// Trash while it is in its place, and none called gone from both places of a
// plan lies in either.
//
// TAVRIN_SWAP_OPS sets the operations per loop (each run, undo, Trash batch,
// restore, rename or rename back counts one); the suite runs a few dozen.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "folders/rename.hpp"
#include "lib/time.hpp"
#include "media/edit_writeback.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/undo.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

// Named, so that the unity build's other tests of this folder keep their names.
namespace anchor_swap {

constexpr int64_t kMarch5 = 1709622489;
constexpr int kPhotos = 3;
constexpr const char* kOutside = "OUT:";

int ops_per_loop() {
    if (const char* v = std::getenv("TAVRIN_SWAP_OPS"); v && *v) return std::max(2, std::atoi(v));
    return 40;
}

// Turns `where` into a link to `outside` and back, again and again, on a thread
// of its own; pause() returns once the folder is itself again and the thread
// waits.
class Swapper {
  public:
    // `aside`: where the link waits (and the folder, while the link stands in).
    // With `folder`, a copy of `outside` stands in instead of a link to it.
    Swapper(fs::path where, fs::path outside, fs::path aside, bool folder = false)
        : where_(std::move(where)), aside_(std::move(aside)), outside_(std::move(outside)) {
        if (folder) fs::copy(outside_, aside_, fs::copy_options::recursive);
        else fs::create_symlink(outside_, aside_);
        thread_ = std::thread([this] { loop(); });
    }
    ~Swapper() {
        {
            std::lock_guard lock(mu_);
            stop_ = true;
            paused_ = false;
        }
        cv_.notify_all();
        thread_.join();
        std::error_code ec;
        fs::remove_all(aside_, ec);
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
    // An exchange failed: the folder may not be itself any more.
    bool stuck() const { return stuck_.load(); }

  private:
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
            // One atomic exchange each way: the name is never missing, only ever
            // the folder or the link.
            if (::renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, where_.c_str(), RENAME_EXCHANGE) != 0) {
                stuck_ = true;
                std::this_thread::yield();
                continue;
            }
            ++swaps_;
            if (::renameat2(AT_FDCWD, aside_.c_str(), AT_FDCWD, where_.c_str(), RENAME_EXCHANGE) != 0)
                stuck_ = true;
        }
    }

    fs::path where_, aside_, outside_;
    std::mutex mu_;
    std::condition_variable cv_;
    bool paused_ = false, parked_ = false, stop_ = false;
    std::atomic<int64_t> swaps_{0};
    std::atomic<bool> stuck_{false};
    std::thread thread_;
};

std::map<std::string, std::string> tree_of(const fs::path& top) {
    std::map<std::string, std::string> out;
    if (!fs::exists(top)) return out;
    for (auto it = fs::recursive_directory_iterator(top); it != fs::recursive_directory_iterator();
         ++it) {
        const std::string rel = fs::relative(it->path(), top).string();
        if (it->is_symlink()) out[rel] = "link -> " + fs::read_symlink(it->path()).string();
        else if (it->is_directory()) out[rel] = "folder";
        else out[rel] = testkit::read_file(it->path());
    }
    return out;
}

enum class Op { Move, Copy, RenameInPlace, Trash, FolderRename };

const char* op_name(Op op) {
    switch (op) {
        case Op::Move: return "move plan";
        case Op::Copy: return "copy plan";
        case Op::RenameInPlace: return "rename-in-place plan";
        case Op::Trash: return "Trash batch";
        case Op::FolderRename: return "folder rename";
    }
    return "?";
}

class AnchorSwap : public ::testing::Test {
  protected:
    testkit::TempDir tmp;
    fs::path top, home, lib, trip, dest, outside;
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
        outside = top / "outside";
        fs::create_directories(trip);
        fs::create_directories(dest / "2024");
        // The folders the runs make and the undo empties stay below here.
        testkit::write_file(dest / "2024/.keep", "");
        app = std::make_unique<testkit::LibraryApp>(top);
        exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
        // A destination used before: plans made while it is swapped are not
        // aimed through the link.
        exec("INSERT INTO organize_targets (path, last_used_at, use_count) VALUES ('" +
             dest.string() + "', 0, 1)");
        for (int i = 0; i < kPhotos; ++i) {
            Photo p;
            p.path = (trip / ("IMG_" + std::to_string(i) + ".JPG")).string();
            p.bytes = "library photo " + std::to_string(i) + std::string(200 + i, 'x');
            testkit::write_file(p.path, p.bytes);
            exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
                 "captured_at_local, date_source) VALUES ('" + p.path + "', 'IMG_" +
                 std::to_string(i) + ".JPG', " + std::to_string(p.bytes.size()) + ", " +
                 std::to_string(testkit::mtime_of(p.path)) + ", 1, 1, " +
                 std::to_string(kMarch5 + i * 86400) + ", 'exif_original')");
            p.id = count("SELECT max(id) FROM assets");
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
    int64_t count(const std::string& sql) { return app->count(sql); }
    std::string text(const std::string& sql) { return app->text(sql); }
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (const auto& p : photos) out.push_back(p.id);
        return out;
    }

    // The outside folder `where` is swapped for: the same shape as `where`, every
    // file holding other bytes.
    fs::path mirror_of(const fs::path& where) {
        fs::path m = outside / where.filename();
        fs::create_directories(m);
        for (auto it = fs::recursive_directory_iterator(where);
             it != fs::recursive_directory_iterator(); ++it) {
            fs::path to = m / fs::relative(it->path(), where);
            if (it->is_directory()) fs::create_directories(to);
            else testkit::write_file(to, kOutside + testkit::read_file(it->path()));
        }
        return m;
    }

    // A plan made and confirmed; a refusal's text goes into `said`.
    std::optional<organize::StoredPlan> confirmed(Op op, std::vector<std::string>* said) {
        organize::PlanRequest r;
        organize::AssetScope scope;
        scope.kind = organize::AssetScope::Kind::Assets;
        scope.ids = ids();
        r.scope = std::move(scope);
        if (op == Op::RenameInPlace) {
            r.kind = organize::PlanKind::Rename;
            r.template_text = "r-{original}";
        } else {
            r.kind = op == Op::Copy ? organize::PlanKind::Copy : organize::PlanKind::Move;
            r.destination_root = dest.string();
            r.structure = organize::Structure{
                {organize::FolderSegment::Year, organize::FolderSegment::Month}};
        }
        auto p = organize::plan_create_blocking(state(), r, std::nullopt);
        if (!p) {
            said->push_back(p.error().display());
            return std::nullopt;
        }
        auto c = organize::confirm_plan(state(), p->id);
        if (!c) {
            said->push_back(c.error().display());
            return std::nullopt;
        }
        return *c;
    }

    // What must hold whatever the swapping did: nothing outside changed, no file
    // of the library (or come back to it) holds outside bytes, and no outside
    // folder became a library root or a destination.
    void expect_untouched(const std::map<std::string, std::string>& outside_before,
                          const std::string& label) {
        EXPECT_EQ(tree_of(outside), outside_before) << label << ": the outside folder changed";
        EXPECT_EQ(count("SELECT (SELECT count(*) FROM roots WHERE path LIKE '" + outside.string() +
                        "%') + (SELECT count(*) FROM organize_targets WHERE path LIKE '" +
                        outside.string() + "%')"),
                  0)
            << label << ": an outside folder is remembered: "
            << text("SELECT group_concat(path, ' ') FROM (SELECT path FROM roots UNION ALL "
                    "SELECT path FROM organize_targets)");
        for (auto it = fs::recursive_directory_iterator(home);
             it != fs::recursive_directory_iterator(); ++it) {
            if (it->is_symlink()) {
                ADD_FAILURE() << label << ": a link in the library: " << it->path();
                continue;
            }
            if (!it->is_regular_file()) continue;
            EXPECT_FALSE(testkit::read_file(it->path()).starts_with(kOutside))
                << label << ": outside bytes in " << it->path();
        }
    }

    // Without swapping: every operation of the round undone to the end, and the
    // library exactly as it was.
    void put_back(Op op, std::optional<int64_t> plan, std::optional<int64_t> batch,
                  std::optional<int64_t> rename, const std::string& label) {
        for (int attempt = 0; plan && attempt < 3; ++attempt) {
            std::string status = text("SELECT status FROM plans WHERE id = " + std::to_string(*plan));
            if (status != "executed") break;
            auto u = organize::undo_plan(state(), app->jobs.batch, *plan, nullptr);
            ASSERT_TRUE(u) << label << " " << u.error().debug();
        }
        if (plan) {
            std::string status = text("SELECT status FROM plans WHERE id = " + std::to_string(*plan));
            EXPECT_TRUE(status == "undone" || status == "confirmed") << label << " plan " << status;
        }
        if (batch) {
            auto u = trash::undo_trash_batch(state(), app->jobs.trash, *batch, now_unix_secs());
            if (u)
                EXPECT_TRUE(u->fully_undone)
                    << label << " " << (u->failures.empty() ? "" : u->failures[0].message);
            else EXPECT_EQ(u.error().text(), "这一批已经撤销过了") << label;
        }
        if (rename && count("SELECT count(*) FROM folder_journal WHERE ok = 1 AND undone_at IS NULL "
                            "AND id = " + std::to_string(*rename)) == 1) {
            auto u = folders::undo_folder_rename(state(), app->jobs.folders, *rename, now_unix_secs());
            ASSERT_TRUE(u) << label << " " << u.error().debug();
        }
        for (const auto& p : photos) {
            EXPECT_EQ(testkit::read_file(p.path), p.bytes) << label << " " << p.path;
            EXPECT_EQ(text("SELECT path || ' ' || status FROM assets WHERE id = " + std::to_string(p.id)),
                      p.path + " ok")
                << label;
        }
        EXPECT_EQ(count("SELECT count(*) FROM assets"), kPhotos) << label;
        (void)op;
        // What the rounds put in the Trash (copies taken back) is not needed again.
        std::error_code ec;
        fs::remove_all(top / "data/Trash", ec);
    }

    // A failure an undo gave about the file at `path` (a Trash row's original
    // place, or a plan item's source), against the disk as it is now.
    void expect_said_truly(std::optional<int64_t> plan, const std::string& path, const std::string& m,
                           const std::string& label) {
        const bool home = fs::exists(fs::symlink_status(path));
        if (m.starts_with("这个文件没有移入废纸篓"))
            EXPECT_TRUE(home) << label << ": said to be in place, but is not: " << path << ": " << m;
        if (m.find("请到废纸篓里") != std::string::npos)
            EXPECT_FALSE(home) << label << ": sent for in the Trash while in place: " << path << ": " << m;
        if (m.find("源文件与副本都不在了") != std::string::npos && plan) {
            EXPECT_FALSE(home) << label << ": called gone while at its source: " << path;
            auto st = organize::load_plan(state(), *plan);
            ASSERT_TRUE(st) << label;
            for (const auto& item : st->items)
                if (item.source == path)
                    EXPECT_FALSE(fs::exists(item.destination))
                        << label << ": called gone while at its destination: " << item.destination;
        }
    }

    // Rounds of `op` while `where` is swapped (for a link, or with `folder` for
    // another folder), until `ops` operations ran.
    void loop(Op op, const fs::path& where, int ops, bool folder = false) {
        const std::string what = std::string(op_name(op)) + ", " +
                                 fs::relative(where, top).string() + " swapped" +
                                 (folder ? " for another folder" : "");
        fs::remove_all(outside);
        const fs::path mirror = mirror_of(where);
        const auto outside_before = tree_of(outside);
        const auto mirror_before = tree_of(mirror);
        const fs::path aside = top / "swapped-aside";
        Swapper swapper(where, mirror, aside, folder);
        swapper.pause();
        int done = 0, refused = 0, round = 0, told = 0;
        auto count_op = [&](bool ok) {
            ++done;
            if (!ok) ++refused;
        };
        while (done < ops && !HasFailure()) {
            const std::string label = what + ", round " + std::to_string(++round);
            std::optional<int64_t> plan, batch, rename;
            // What the operations said when they refused: a folder swapped away is a
            // refusal that says so, never an internal fault or the system's bare
            // words, and nothing claims a path left the folder when no path climbs
            // out of it. What a message says of a file is checked against the disk
            // once the folder is itself again.
            std::vector<std::string> said;
            std::vector<std::pair<std::string, std::string>> about;  // path, message
            auto say = [&](const auto& failures) {
                for (const auto& f : failures) said.push_back(f.message);
            };
            auto say_of = [&](const auto& failures) {
                for (const auto& f : failures) {
                    said.push_back(f.message);
                    if constexpr (requires { f.path; }) about.emplace_back(f.path, f.message);
                    else about.emplace_back(f.source, f.message);
                }
            };
            swapper.resume();
            if (op == Op::Move || op == Op::Copy || op == Op::RenameInPlace) {
                // Made and confirmed while the folder is swapped too.
                auto p = confirmed(op, &said);
                count_op(p.has_value());
                if (p) {
                    plan = p->id;
                    auto run = organize::execute_plan(state(), app->jobs.batch, p->id, nullptr);
                    count_op(run && run->failed == 0);
                    if (run) say(run->failures);
                    auto undo = organize::undo_plan(state(), app->jobs.batch, p->id, nullptr);
                    count_op(undo && undo->failed == 0);
                    if (undo) say_of(undo->failures);
                }
            } else if (op == Op::Trash) {
                auto out = trash::execute_trash(state(), app->jobs.trash, ids(), now_unix_secs(),
                                                "organize", false);
                count_op(out && out->failed == 0);
                if (out) {
                    say(out->failures);
                    batch = out->batch_id;
                    auto back = trash::undo_trash_batch(state(), app->jobs.trash, out->batch_id,
                                                        now_unix_secs());
                    count_op(back && back->fully_undone);
                    if (back) say_of(back->failures);
                }
            } else {
                auto r = folders::rename_folder(state(), app->jobs.folders, trip.string(), "Japan",
                                                now_unix_secs());
                count_op(r.has_value());
                if (!r) said.push_back(r.error().display());
                if (r) {
                    rename = r->id;
                    auto back = folders::undo_folder_rename(state(), app->jobs.folders, r->id,
                                                            now_unix_secs());
                    count_op(back.has_value());
                    if (!back) said.push_back(back.error().display());
                }
            }
            for (const auto& m : said) {
                EXPECT_FALSE(m.starts_with("内部错误：")) << label << ": " << m;
                EXPECT_EQ(m.find("路径离开了所选的文件夹"), std::string::npos) << label << ": " << m;
                EXPECT_EQ(m.find("No such file or directory"), std::string::npos) << label << ": " << m;
            }
            swapper.pause();
            ASSERT_FALSE(swapper.stuck()) << label << ": the swapped folder could not be put back";
            expect_untouched(outside_before, label);
            if (folder) EXPECT_EQ(tree_of(aside), mirror_before) << label << ": the folder swapped in changed";
            for (const auto& [path, m] : about) expect_said_truly(plan, path, m, label);
            told += int(about.size());
            if (HasFailure()) break;
            put_back(op, plan, batch, rename, label);
        }
        std::printf("[ swaps ] %s: %d operations (%d refused or partly refused, %d undo failures "
                    "checked against the disk), %lld swaps\n",
                    what.c_str(), done, refused, told, static_cast<long long>(swapper.swaps()));
    }
};

// The photo writers: a dated JPEG in the root, the root or the folder above it
// swapped for a link to an outside folder holding another photo of that name.
class PhotoAnchorSwap : public ::testing::Test {
  protected:
    testkit::ThumbEnv env;
    fs::path top, home, lib, photo, outside;
    std::string inside_bytes, outside_bytes;
    int64_t id = 0;

    static std::string dated_jpeg(const fs::path& scratch, const std::string& make, uint32_t width) {
        testkit::save_image(scratch, testkit::quadrant_pattern(width, 24));
        return testkit::with_exif(testkit::read_file(scratch),
                                  testkit::TiffBuilder()
                                      .ascii(testkit::Dir::Primary, 0x010F, make)
                                      .ascii(testkit::Dir::Exif, 0x9003, "2015:05:05 10:00:00")
                                      .build());
    }
    void SetUp() override {
        top = fs::canonical(env.dir());
        home = top / "home";
        lib = home / "lib";
        photo = lib / "q.jpg";
        outside = top / "outside";
        fs::create_directories(lib);
        inside_bytes = dated_jpeg(top / "scratch.jpg", "InsideCam", 32);
        outside_bytes = dated_jpeg(top / "scratch.jpg", "OUTSIDE-PHOTO", 40);
        testkit::write_file(photo, inside_bytes);
        env.exec("INSERT INTO roots (path, added_at) VALUES ('" + lib.string() + "', 0)");
        id = env.add_indexed(photo);
    }

    void expect_apart(const std::map<std::string, std::string>& outside_before, const std::string& label) {
        EXPECT_TRUE(tree_of(outside) == outside_before) << label << ": the outside folder changed";
        const std::string now = testkit::read_file(photo);
        EXPECT_EQ(now.find("OUTSIDE-PHOTO"), std::string::npos) << label << ": outside bytes in the photo";
        EXPECT_NE(now.find("InsideCam"), std::string::npos) << label;
        for (const auto& e : fs::directory_iterator(lib))
            EXPECT_EQ(e.path(), photo) << label << ": left " << e.path();
    }

    void loop(const fs::path& where, int ops) {
        const std::string what = "date write, undo and edit, " + fs::relative(where, top).string() + " swapped";
        fs::remove_all(outside);
        // The same names outside: the swapped folder's namesake holds another q.jpg.
        const fs::path mirror = outside / where.filename();
        testkit::write_file(mirror / fs::relative(photo, where), outside_bytes);
        const auto outside_before = tree_of(outside);
        Swapper swapper(where, mirror, top / "swapped-aside");
        int done = 0, refused = 0;
        for (int round = 1; done < ops && !HasFailure(); ++round) {
            const std::string label = what + ", round " + std::to_string(round);
            auto w = commands::apply_capture_dates(*env.state(), env.jobs.batch,
                                                   {{id, kMarch5, "user_override"}});
            ASSERT_TRUE(w) << label << " " << w.error().debug();
            ++done;
            refused += w->written == 0;
            swapper.pause();
            expect_apart(outside_before, label + " (write)");
            swapper.resume();
            auto u = commands::undo_metadata_batch(*env.state(), env.jobs.batch, w->batch_id);
            ASSERT_TRUE(u) << label << " " << u.error().debug();
            ++done;
            refused += !u->failures.empty();
            auto e = media::write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
            ++done;
            refused += !e.has_value();
            swapper.pause();
            expect_apart(outside_before, label + " (undo and edit)");
            // The next round starts from the photo as it was.
            testkit::write_file(photo, inside_bytes);
            swapper.resume();
        }
        swapper.pause();
        std::printf("[ swaps ] %s: %d operations (%d refused), %lld swaps\n", what.c_str(), done, refused,
                    static_cast<long long>(swapper.swaps()));
    }
};

}  // namespace anchor_swap

using anchor_swap::AnchorSwap;
using anchor_swap::PhotoAnchorSwap;

TEST_F(PhotoAnchorSwap, DatesUndosAndEditsNeverReachOutsideTheRoot) {
    const int ops = anchor_swap::ops_per_loop();
    for (const fs::path& where : {lib, home}) {
        loop(where, ops);
        if (HasFailure()) return;
    }
}

TEST_F(AnchorSwap, PlansNeverReachOutsideTheirFolders) {
    const int ops = anchor_swap::ops_per_loop();
    for (anchor_swap::Op op : {anchor_swap::Op::Move, anchor_swap::Op::Copy}) {
        for (const fs::path& where : {trip.parent_path(), lib, home, dest, dest / "2024"}) {
            loop(op, where, ops);
            if (HasFailure()) return;
        }
    }
    for (const fs::path& where : {trip.parent_path(), lib, home}) {
        loop(anchor_swap::Op::RenameInPlace, where, ops);
        if (HasFailure()) return;
    }
    // The root, the folder above it and the destination swapped for other folders.
    for (const fs::path& where : {lib, home, dest}) {
        loop(anchor_swap::Op::Move, where, ops, true);
        if (HasFailure()) return;
    }
}

TEST_F(AnchorSwap, TrashAndFolderRenamesNeverReachOutsideTheRoot) {
    const int ops = anchor_swap::ops_per_loop();
    for (anchor_swap::Op op : {anchor_swap::Op::Trash, anchor_swap::Op::FolderRename}) {
        for (const fs::path& where : {trip.parent_path(), lib, home}) {
            loop(op, where, ops);
            if (HasFailure()) return;
        }
    }
    for (const fs::path& where : {lib, home}) {
        loop(anchor_swap::Op::Trash, where, ops, true);
        if (HasFailure()) return;
    }
}
