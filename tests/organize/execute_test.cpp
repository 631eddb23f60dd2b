// Running confirmed plans and undoing them: same-volume renames, moves and copies
// to another volume, refusals before any file moves, failing items, Live Photo
// companions, sessions, and a process killed at each step of a run or an undo.

#include "organize/execute.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>

#include "commands/library_app.hpp"
#include "commands/organize.hpp"
#include "fsops/beneath.hpp"
#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "fsops/unchanged.hpp"
#include "index/copy_temps.hpp"
#include "lib/kill_point.hpp"
#include "organize/batch_gate.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/steps.hpp"
#include "organize/undo.hpp"
#include "support/fake_app.hpp"
#include "support/file_changes.hpp"
#include "support/loop_disk.hpp"
#include "support/process.hpp"

using namespace tavrin;
using namespace tavrin::organize;
namespace fs = std::filesystem;

namespace {

// 2024-03-05 07:08:09 as wall-clock seconds.
constexpr int64_t kMarch5 = 1709622489;
constexpr int64_t kDay = 86400;

using testkit::read_file;

// A folder on another mount than the temp folder: /dev/shm is a tmpfs of its own.
struct OtherVolume {
    OtherVolume() {
        dir = fs::path("/dev/shm") / ("tavrin-exec-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        dir = fs::canonical(dir);
    }
    ~OtherVolume() {
        std::error_code ec;
        fs::remove_all(dir, ec);
        fs::remove_all(fs::path("/dev/shm") / (".Trash-" + std::to_string(::getuid())), ec);
    }
    bool usable() const {
        auto a = fsops::mount_of(dir);
        auto b = fsops::mount_of(fs::temp_directory_path());
        return a && b && !(*a == *b);
    }
    fs::path dir;
};

struct Exec : ::testing::Test {
    testkit::TempDir dir;
    testkit::LibraryApp app{dir.path()};
    std::string lib = (dir / "lib").string();
    std::string dest = (dir / "D").string();
    std::shared_ptr<testkit::RecordingChannel> channel =
        std::make_shared<testkit::RecordingChannel>(1);

    void SetUp() override {
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(dir / "lib");
        fs::create_directories(dir / "D");
        lib = fs::canonical(lib).string();
        dest = fs::canonical(dest).string();
        exec("INSERT INTO roots (path, added_at) VALUES ('" + lib + "', 0)");
    }
    AppState& state() { return *app.state(); }
    void exec(const std::string& sql) {
        auto db = app.lock();
        auto r = db->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().debug() << "\n" << sql;
    }
    int64_t count(const std::string& sql) {
        auto db = app.lock();
        return db->query_int64(sql)->value_or(-1);
    }
    std::string text(const std::string& sql) {
        auto db = app.lock();
        auto st = db->prepare(sql);
        if (!st || !*st->step()) return "<none>";
        return st->is_null(0) ? "<null>" : st->text(0);
    }
    // A dated file under the library with its row (its size and time, as a
    // scan would write them); answers the id.
    int64_t add(const std::string& rel, int64_t captured, const std::string& bytes) {
        std::string path = lib + "/" + rel;
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        std::string name = path.substr(path.rfind('/') + 1);
        struct stat st {};
        EXPECT_EQ(::stat(path.c_str(), &st), 0);
        exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
             "captured_at_local, date_source) VALUES ('" + path + "', '" + name + "', " +
             std::to_string(bytes.size()) + ", " + std::to_string(st.st_mtim.tv_sec) + ", 1, 1, " +
             std::to_string(captured) + ", 'exif_original')");
        return count("SELECT max(id) FROM assets");
    }
    // n dated files a-00.jpg ... spread over months of 2024; answers the ids.
    // `size`: each file padded to that many bytes.
    std::vector<int64_t> add_many(int n, const std::string& prefix = "a", std::size_t size = 0) {
        std::vector<int64_t> ids;
        for (int i = 0; i < n; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "%s-%02d.jpg", prefix.c_str(), i);
            std::string bytes = "bytes of " + std::string(name);
            for (std::size_t k = 0; bytes.size() < size; ++k) bytes += char('a' + (k * 7 + std::size_t(i)) % 26);
            ids.push_back(add(name, kMarch5 + i * 13 * kDay, bytes));
        }
        return ids;
    }
    // A confirmed plan moving (or copying) the assets by year and month into `to`.
    StoredPlan confirmed(PlanKind kind, std::vector<int64_t> ids, const std::string& to,
                         std::optional<std::string> session = std::nullopt) {
        PlanRequest r;
        r.kind = kind;
        AssetScope scope;
        scope.kind = AssetScope::Kind::Assets;
        scope.ids = std::move(ids);
        r.scope = std::move(scope);
        r.destination_root = to;
        r.structure = Structure{{FolderSegment::Year, FolderSegment::Month}};
        auto p = plan_create_blocking(state(), r, session);
        EXPECT_TRUE(p) << (p ? "" : p.error().debug());
        if (!p) return {};
        auto c = confirm_plan(state(), p->id);
        EXPECT_TRUE(c) << (c ? "" : c.error().debug());
        return c ? *c : StoredPlan{};
    }
    std::vector<Json> messages() {
        std::lock_guard lock(channel->mu);
        return channel->messages;
    }
    std::map<std::string, std::string> snapshot(const std::vector<std::string>& paths) {
        std::map<std::string, std::string> out;
        for (const auto& p : paths) out[p] = read_file(p);
        return out;
    }
    std::vector<std::string> sources(const StoredPlan& p) {
        std::vector<std::string> out;
        for (const auto& it : p.items) out.push_back(it.source);
        return out;
    }
};

}  // namespace

TEST_F(Exec, MovesByYearAndMonthThenUndoPutsEveryFileBack) {
    auto ids = add_many(20);
    auto plan = confirmed(PlanKind::Move, ids, dest);
    ASSERT_EQ(plan.items.size(), 20u);
    auto before = snapshot(sources(plan));

    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 20);
    EXPECT_EQ(run->failed, 0);
    EXPECT_FALSE(run->cancelled);
    for (const auto& item : plan.items) {
        EXPECT_FALSE(fs::exists(item.source));
        EXPECT_EQ(read_file(item.destination), before[item.source]);
        EXPECT_TRUE(fs::path(item.destination).parent_path().string().starts_with(dest + "/2024/"))
            << item.destination;
        EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)),
                  item.destination);
    }
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE op = 'rename' AND ok = 1"), 20);
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(plan.id)), "executed");

    auto msgs = messages();
    ASSERT_GE(msgs.size(), 2u);
    EXPECT_EQ(msgs.front()["phase"], "preparing");
    EXPECT_EQ(msgs.front()["message"], "正在检查目标位置与磁盘空间");
    std::vector<int64_t> working;
    for (const auto& m : msgs)
        if (m["phase"] == "working") working.push_back(m["done"].get<int64_t>());
    EXPECT_EQ(working, (std::vector<int64_t>{1, 9, 17, 20}));
    EXPECT_EQ(msgs.back()["phase"], "done");
    EXPECT_EQ(msgs.back()["done"], 20);
    // The destination is inside no library root: it becomes one, and is remembered.
    EXPECT_EQ(run->added_root_ids.size(), 1u);
    EXPECT_EQ(count("SELECT use_count FROM organize_targets WHERE path = '" + dest + "'"), 1);

    auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->done, 20);
    EXPECT_EQ(undo->failed, 0);
    for (const auto& item : plan.items) {
        EXPECT_EQ(read_file(item.source), before[item.source]);
        EXPECT_FALSE(fs::exists(item.destination));
        EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)),
                  item.source);
    }
    EXPECT_FALSE(fs::exists(dest + "/2024"));
    EXPECT_TRUE(fs::is_directory(dest));
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(plan.id)), "undone");
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE undone_at IS NULL"), 0);

    auto again = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->done, 0);
    EXPECT_EQ(messages().back()["total"], 20);
}

// A long run leaves every row finished and every asset (and its text-search
// entry) at its new place; killed part-way, every file that moved already has
// its row at the new place, and only the one file in flight is left to settle.
TEST_F(Exec, RunsLongerThanABookkeepingBatchFinishEveryRow) {
    auto ids = add_many(70, "m");
    auto plan = confirmed(PlanKind::Move, ids, dest);
    ASSERT_EQ(plan.items.size(), 70u);
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 70);
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE ok = 1 AND plan_id = " +
                    std::to_string(plan.id)),
              70);
    for (const auto& item : plan.items)
        EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)),
                  item.destination);
    EXPECT_EQ(count("SELECT count(*) FROM assets_fts WHERE assets_fts MATCH '\"" + dest + "/\"'"),
              70);

    auto killed = add_many(70, "n");
    const std::string to = dest + "/killed";
    fs::create_directories(to);
    auto second = confirmed(PlanKind::Move, killed, to);
    ASSERT_EQ(second.items.size(), 70u);
    auto before = snapshot(sources(second));
    const int status = testkit::run_own_test(
        "ExecKillChild.Run", {{"TAVRIN_EXEC_KILL_DIR", dir.path().c_str()},
                              {"TAVRIN_EXEC_KILL_PLAN", std::to_string(second.id)},
                              {"TAVRIN_EXEC_KILL_MODE", "execute"},
                              {"TAVRIN_TEST_KILL_AT", "file-done:68"}});
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
    // The killed item's row was never finished; every earlier one was, with its asset.
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE ok = 1 AND plan_id = " +
                    std::to_string(second.id)),
              67);
    int64_t following = 0;
    for (const auto& item : second.items)
        if (fs::exists(item.destination) &&
            text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)) ==
                item.destination)
            ++following;
    EXPECT_EQ(following, 67);
    auto undo = undo_plan(state(), app.jobs.batch, second.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->failed, 0);
    for (const auto& item : second.items) {
        EXPECT_EQ(read_file(item.source), before[item.source]);
        EXPECT_FALSE(fs::exists(item.destination));
        EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)),
                  item.source);
    }
}

TEST_F(Exec, AFileAtAPlannedPlaceFailsOnlyThatItem) {
    auto ids = add_many(3);
    auto plan = confirmed(PlanKind::Move, ids, dest);
    ASSERT_EQ(plan.items.size(), 3u);
    const auto& taken = plan.items[1];
    fs::create_directories(fs::path(taken.destination).parent_path());
    std::ofstream(taken.destination) << "someone else's";
    std::string src_bytes = read_file(taken.source);

    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 2);
    EXPECT_EQ(run->failed, 1);
    ASSERT_EQ(run->failures.size(), 1u);
    EXPECT_EQ(run->failures[0].source, taken.source);
    EXPECT_EQ(run->failures[0].message,
              "参数无效：目标文件已存在，拒绝覆盖：" + taken.destination);
    EXPECT_EQ(read_file(taken.source), src_bytes);
    EXPECT_EQ(read_file(taken.destination), "someone else's");
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE ok = 0"), 1);

    // The refused rename moved nothing: the undo closes its row and touches neither
    // file, and counts what the run moved, not that row.
    auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->failed, 0);
    EXPECT_EQ(undo->done, 2);
    EXPECT_EQ(messages().back()["total"], 2);
    EXPECT_EQ(read_file(taken.source), src_bytes);
    EXPECT_EQ(read_file(taken.destination), "someone else's");
    for (const auto& item : plan.items) EXPECT_TRUE(fs::exists(item.source));
}

TEST_F(Exec, RefusalsChangeNothing) {
    auto ids = add_many(2);
    // A draft: refused, the refusal kept on the plan.
    PlanRequest r;
    r.kind = PlanKind::Move;
    AssetScope scope;
    scope.kind = AssetScope::Kind::Assets;
    scope.ids = ids;
    r.scope = scope;
    r.destination_root = dest;
    auto draft = plan_create_blocking(state(), r, std::nullopt);
    ASSERT_TRUE(draft);
    auto refused = execute_plan(state(), app.jobs.batch, draft->id, commands::progress_to(channel));
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(),
              "参数无效：计划还没有确认（当前状态：draft），请先生成预览并确认");
    EXPECT_EQ(text("SELECT error FROM plans WHERE id = " + std::to_string(draft->id)),
              refused.error().display());

    // The destination folder and its parent vanished: refused before anything moves.
    fs::create_directories(dest + "/X/Y");
    std::string nested = dest + "/X/Y";
    auto plan = confirmed(PlanKind::Move, ids, nested);
    fs::remove_all(dest + "/X");
    auto gone = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "参数无效：目标文件夹不存在了：" + nested);
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(plan.id)), "confirmed");
    EXPECT_EQ(count("SELECT count(*) FROM journal"), 0);
    for (const auto& item : plan.items) EXPECT_TRUE(fs::exists(item.source));

    // The confirmed folder is gone for good: the run does not make another in
    // its place (a plan whose last level did not exist yet pins the parent).
    fs::create_directories(dest + "/X");
    auto other = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(other) << other.error().debug();
    EXPECT_EQ(other->done, 0);
    EXPECT_FALSE(fs::exists(nested));
    for (const auto& item : plan.items) EXPECT_TRUE(fs::exists(item.source));
}

TEST_F(Exec, NotExecutedPlansCannotBeUndone) {
    auto ids = add_many(1);
    auto plan = confirmed(PlanKind::Move, ids, dest);
    auto r = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().display(), "参数无效：只有已执行的计划可以撤销（当前状态：confirmed）");
    auto missing = undo_plan(state(), app.jobs.batch, 999, commands::progress_to(channel));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), "not_found");
}

TEST_F(Exec, FormatBytesTable) {
    struct Case {
        uint64_t n;
        const char* text;
    } cases[] = {{0, "0 B"},
                 {1023, "1023 B"},
                 {1024, "1.0 KB"},
                 {2 * 1024 * 1024, "2.0 MB"},
                 {3ull << 29, "1.5 GB"},
                 {5ull << 40, "5120.0 GB"}};
    for (const auto& c : cases) EXPECT_EQ(format_bytes(c.n), c.text) << c.n;
}

TEST_F(Exec, AcrossVolumesMovesToTheTrashKeepsTheTimeAndUndoes) {
    OtherVolume other;
    if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a mount of its own";
    auto ids = add_many(2);
    auto plan = confirmed(PlanKind::Move, ids, other.dir.string());
    ASSERT_EQ(plan.items.size(), 2u);
    auto before = snapshot(sources(plan));
    struct timespec old_times[2] = {{1600000000, 0}, {1600000000, 0}};
    for (const auto& item : plan.items) ::utimensat(AT_FDCWD, item.source.c_str(), old_times, 0);
    exec("UPDATE assets SET mtime = 1600000000");  // as a scan would see them

    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 2);
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE op = 'move' AND ok = 1"), 2);
    for (const auto& item : plan.items) {
        EXPECT_FALSE(fs::exists(item.source));
        EXPECT_EQ(read_file(item.destination), before[item.source]);
        struct stat st {};
        ASSERT_EQ(::stat(item.destination.c_str(), &st), 0);
        EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    }
    // The sources went to the Trash, not away.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "data/Trash/files"),
                            fs::directory_iterator()),
              2);

    auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->done, 2);
    for (const auto& item : plan.items) {
        EXPECT_EQ(read_file(item.source), before[item.source]);
        EXPECT_FALSE(fs::exists(item.destination));
    }
}

TEST_F(Exec, AcrossVolumesASourceSavedIntoWhileItsCopyIsPlacedStaysWhereItIs) {
    OtherVolume other;
    if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a mount of its own";
    auto ids = add_many(1);
    auto plan = confirmed(PlanKind::Move, ids, other.dir.string());
    ASSERT_EQ(plan.items.size(), 1u);
    const auto& item = plan.items.front();
    const std::string before = read_file(item.source);
    // Another program saves into the source itself (its inode kept) while the
    // verified copy is being put at its destination.
    bool saved = false;
    set_kill_point_observer_for_tests([&](std::string_view point) {
        if (point != "copy-placed" || saved) return;
        saved = true;
        std::ofstream(item.source, std::ios::binary | std::ios::trunc) << "saved meanwhile";
    });
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    set_kill_point_observer_for_tests({});
    ASSERT_TRUE(saved);
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 0);
    EXPECT_EQ(run->failed, 1);
    ASSERT_EQ(run->failures.size(), 1u);
    EXPECT_EQ(run->failures.front().message,
              "参数无效：文件在复制之后被别的程序改动了（可能是它又保存了这个文件），没有移入废纸篓，它留在原处：" +
                  item.source + "；复制好的是改动之前的内容：" + item.destination);
    // The save stays where it was made, the copy of what was read beside it;
    // nothing went to the Trash, and the row still names the source.
    EXPECT_EQ(read_file(item.source), "saved meanwhile");
    EXPECT_EQ(read_file(item.destination), before);
    EXPECT_FALSE(fs::exists(dir / "data/Trash/files") &&
                 fs::directory_iterator(dir / "data/Trash/files") != fs::directory_iterator());
    EXPECT_FALSE(fs::exists(dir / "data/Trash/info") &&
                 fs::directory_iterator(dir / "data/Trash/info") != fs::directory_iterator());
    EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(ids.front())), item.source);
}

// A change that writes no byte of a source (its mode, owner or attributes, its
// times set back, a hard link a snapshot tool makes) met right before the
// source goes to the Trash keeps nothing from it: the copy holds every byte.
// A save of the same size whose times are set back is a save: that source stays.
TEST_F(Exec, AcrossVolumesAChangeThatWritesNoByteStillMovesTheSource) {
    OtherVolume other;
    if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a mount of its own";
    const auto& changes = testkit::file_changes();
    auto ids = add_many(int(changes.size()), "c");
    auto plan = confirmed(PlanKind::Move, ids, other.dir.string());
    ASSERT_EQ(plan.items.size(), changes.size());
    const fs::path spare = dir / "spare";
    fs::create_directories(spare);
    // A save's open would wait for the lease on the source this very hook holds.
    fsops::set_write_watch_unavailable_for_tests(true);
    std::size_t hits = 0;
    std::map<std::string, std::size_t> met;
    set_kill_point_observer_for_tests([&](std::string_view point) {
        if (point != "copied-source-looked-at" || hits >= changes.size()) return;
        // The item being moved: the one source still in place not met before.
        for (const auto& item : plan.items)
            if (!met.contains(item.source) && fs::exists(item.source) && fs::exists(item.destination)) {
                met[item.source] = hits;
                changes[hits++].make(item.source, spare);
                return;
            }
    });
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    set_kill_point_observer_for_tests({});
    fsops::set_write_watch_unavailable_for_tests(false);
    ASSERT_TRUE(run) << run.error().debug();
    ASSERT_EQ(hits, changes.size());
    EXPECT_EQ(run->done, int64_t(changes.size()) - 1);
    EXPECT_EQ(run->failed, 1);
    for (const auto& [source, change] : met)
        EXPECT_EQ(fs::exists(source), changes[change].writes_bytes) << changes[change].name;
}

TEST_F(Exec, CopiesGetRowsOfTheirOwnAndUndoRemovesOnlyThem) {
    auto ids = add_many(2);
    auto plan = confirmed(PlanKind::Copy, ids, dest);
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 2);
    ASSERT_EQ(run->created_asset_ids.size(), 2u);
    EXPECT_EQ(count("SELECT count(*) FROM journal WHERE op = 'copy' AND ok = 1"), 2);
    for (const auto& item : plan.items) {
        EXPECT_EQ(read_file(item.destination), read_file(item.source));
        EXPECT_EQ(count("SELECT count(*) FROM assets WHERE path = '" + item.destination + "'"), 1);
    }
    EXPECT_EQ(count("SELECT count(*) FROM assets"), 4);

    // One copy was changed by the user meanwhile: it is not provably ours and stays.
    std::ofstream(plan.items[0].destination, std::ios::app) << "edited";
    auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->done, 1);
    EXPECT_EQ(undo->failed, 1);
    ASSERT_EQ(undo->failures.size(), 1u);
    EXPECT_EQ(undo->failures[0].message,
              "参数无效：无法确认这个副本是本计划创建的，跳过以免误删：" +
                  plan.items[0].destination);
    EXPECT_TRUE(fs::exists(plan.items[0].destination));
    EXPECT_FALSE(fs::exists(plan.items[1].destination));
    EXPECT_EQ(count("SELECT count(*) FROM assets"), 3);
    for (const auto& item : plan.items) EXPECT_TRUE(fs::exists(item.source));
}

TEST_F(Exec, NotEnoughRoomRefusesBeforeAnyFileMoves) {
    fs::path small = dir / "small";
    fs::create_directories(small);
    if (::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "no permission to mount a small tmpfs";
    int64_t id = add("big.jpg", kMarch5, std::string(2 * 1024 * 1024, 'z'));
    auto plan = confirmed(PlanKind::Move, {id}, small.string());
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ::umount(small.c_str());
    ASSERT_FALSE(run);
    EXPECT_TRUE(run.error().display().starts_with(
        "参数无效：目标磁盘空间不足：需要 2.0 MB，可用 "))
        << run.error().display();
    EXPECT_EQ(count("SELECT count(*) FROM journal"), 0);
    EXPECT_TRUE(fs::exists(lib + "/big.jpg"));
}

TEST_F(Exec, CancelBeforeTheFirstItemMovesNothing) {
    auto ids = add_many(3);
    auto plan = confirmed(PlanKind::Move, ids, dest);
    // A cancel asked for while the run prepares is seen before the first item.
    struct CancelOnPreparing : Channel {
        organize::BatchGate* gate;
        void send(const Json& m) override {
            if (m["phase"] == "preparing") request_batch_cancel(*gate);
            last = m;
        }
        Json last;
    };
    auto c = std::make_shared<CancelOnPreparing>();
    c->gate = &app.jobs.batch;
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(c));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_TRUE(run->cancelled);
    EXPECT_EQ(run->done, 0);
    EXPECT_EQ(c->last["phase"], "cancelled");
    EXPECT_EQ(count("SELECT count(*) FROM journal"), 0);
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(plan.id)), "executed");
    EXPECT_FALSE(batch_busy(app.jobs.batch));
}

TEST_F(Exec, SessionUndoStopsAfterAPlanWithFailedRows) {
    std::vector<StoredPlan> plans;
    for (const char* prefix : {"p", "q", "r"}) {
        auto ids = add_many(3, prefix);
        plans.push_back(confirmed(PlanKind::Move, ids, dest, std::string("s1")));
        auto run =
            execute_plan(state(), app.jobs.batch, plans.back().id, commands::progress_to(channel));
        ASSERT_TRUE(run) << run.error().debug();
        ASSERT_EQ(run->done, 3);
    }
    // Two old places of the middle plan are taken again.
    for (int i = 0; i < 2; ++i) std::ofstream(plans[1].items[i].source) << "new file";

    auto none =
        undo_plan_session(state(), app.jobs.batch, "nobody", commands::progress_to(channel));
    ASSERT_TRUE(none);
    EXPECT_EQ(commands::to_json(*none).dump(), R"({"undone":0,"remaining":0,"error":null})");
    auto bad =
        undo_plan_session(state(), app.jobs.batch, "no spaces!", commands::progress_to(channel));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().display(), "参数无效：会话标识无效");

    auto r = undo_plan_session(state(), app.jobs.batch, " s1 ", commands::progress_to(channel));
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(commands::to_json(*r).dump(),
              R"({"undone":2,"remaining":1,"error":"有一份整理有 2 项没能还原，后面的没有继续"})");
    for (const auto& item : plans[2].items) EXPECT_TRUE(fs::exists(item.source));
    for (const auto& item : plans[0].items) EXPECT_TRUE(fs::exists(item.destination));
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(plans[0].id)),
              "executed");
    EXPECT_EQ(read_file(plans[1].items[0].source), "new file");
    EXPECT_TRUE(fs::exists(plans[1].items[0].destination));
}

// ---------------------------------------------------------------------------
// A process killed at each step of a run or an undo: after a restart the undo
// brings every file back whole, and nothing is left twice.

TEST(ExecKillChild, Run) {
    const char* d = std::getenv("TAVRIN_EXEC_KILL_DIR");
    if (!d) GTEST_SKIP() << "runs only as the child of the kill test";
    testkit::LibraryApp app{fs::path(d)};
    int64_t plan = std::atoll(std::getenv("TAVRIN_EXEC_KILL_PLAN"));
    bool undo = std::string(std::getenv("TAVRIN_EXEC_KILL_MODE")) == "undo";
    // A destination like an exFAT card through FUSE: no hard link, no
    // no-replace rename, no file made without a name, no birth time.
    if (std::getenv("TAVRIN_EXEC_KILL_LIKE_FUSE")) fsops::set_like_fuse_exfat_for_tests(true);
    if (const char* stretch = std::getenv("TAVRIN_EXEC_KILL_STRETCH")) fsops::set_fill_stretch_for_tests(std::atoi(stretch));
    auto r = undo ? undo_plan(*app.state(), app.jobs.batch, plan, nullptr)
                  : execute_plan(*app.state(), app.jobs.batch, plan, nullptr);
    ASSERT_TRUE(r) << r.error().debug();
    std::_Exit(0);
}

TEST_F(Exec, KilledAtEveryStepTheUndoStillRestoresEveryFile) {
    OtherVolume other;
    struct Case {
        const char* point;
        bool cross;
        const char* mode;
        int at = 2;
        bool like_fuse = false;
        // Onto a real exFAT card through FUSE; files of many pages, each
        // stretch of a copy journalled before it is written.
        bool card = false;
    };
    // The three files go into one new folder: it is made (and recorded) once.
    std::vector<Case> cases = {{"folders-made", false, "execute", 1},
                               {"journal-open", false, "execute"},
                               {"file-done", false, "execute"},
                               {"undo-file-done", false, "undo"}};
    if (other.usable())
        for (Case c : {Case{"journal-open", true, "execute"}, Case{"file-done", true, "execute"},
                       Case{"copy-written", true, "execute"},
                       Case{"undo-file-done", true, "undo"},
                       // Made by name, killed before its record: an empty file.
                       Case{"temp-created", true, "execute", 2, true}, Case{"copy-written", true, "execute", 2, true},
                       Case{"undo-file-done", true, "undo", 2, true}})
            cases.push_back(c);
    for (Case c : {Case{"file-done", false, "execute", 2, true}, Case{"undo-file-done", false, "undo", 2, true}})
        cases.push_back(c);
    // A copy killed while filling its file on the card, or once it is whole:
    // the card keeps no birth time and gives inode numbers afresh.
    testkit::LoopDisk card(testkit::LoopDisk::Kind::ExfatFuse, fs::canonical(dir.path()) / "card");
    ASSERT_TRUE(card.failure().empty()) << card.failure();
    if (card.skip_reason().empty())
        for (Case c : {Case{"temp-filled", true, "execute", 2, false, true},
                       Case{"copy-written", true, "execute", 2, false, true}})
            cases.push_back(c);
    else
        std::cout << "[ skip  ] " << card.skip_reason() << "\n";
    int n = 0;
    for (const auto& c : cases) {
        std::string label = std::string(c.point) + (c.cross ? " across" : " same") + (c.like_fuse ? " no links" : "") +
                            (c.card ? " onto a card" : "");
        std::string to = (c.card ? card.path().string() : c.cross ? other.dir.string() : dest) + "/k" + std::to_string(n);
        fs::create_directories(to);
        auto ids = add_many(3, "k" + std::to_string(n++), c.card ? 20000 : 0);
        auto plan = confirmed(PlanKind::Move, ids, to);
        ASSERT_EQ(plan.items.size(), 3u) << label;
        auto before = snapshot(sources(plan));
        if (std::string(c.mode) == "undo") {
            auto run =
                execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
            ASSERT_TRUE(run && run->done == 3) << label;
        }
        std::vector<std::pair<std::string, std::string>> env = {
            {"TAVRIN_EXEC_KILL_DIR", dir.path().c_str()},
            {"TAVRIN_EXEC_KILL_PLAN", std::to_string(plan.id)},
            {"TAVRIN_EXEC_KILL_MODE", c.mode},
            {"TAVRIN_TEST_KILL_AT", std::string(c.point) + ":" + std::to_string(c.at)}};
        if (c.like_fuse) env.emplace_back("TAVRIN_EXEC_KILL_LIKE_FUSE", "1");
        if (c.card) env.emplace_back("TAVRIN_EXEC_KILL_STRETCH", "8192");
        const int status = testkit::run_own_test("ExecKillChild.Run", env);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << label << " " << status;
        // What start-up does first: the copy that was cut short goes, by its journalled name.
        {
            auto db = app.lock();
            ASSERT_TRUE(index::settle_copy_temps(*db, 0));
        }
        EXPECT_EQ(count("SELECT count(*) FROM copy_temp_journal"), 0) << label;

        // Every file is whole at one of its two places, and at most a copy its
        // row names is there twice.
        for (const auto& item : plan.items) {
            bool at_src = fs::exists(item.source), at_dst = fs::exists(item.destination);
            EXPECT_TRUE(at_src || at_dst) << label << " " << item.source;
            if (at_src) {
                EXPECT_EQ(read_file(item.source), before[item.source]) << label;
            }
            if (at_dst) {
                EXPECT_EQ(read_file(item.destination), before[item.source]) << label;
            }
            if (at_src && at_dst) {
                EXPECT_EQ(count("SELECT count(*) FROM journal WHERE dst = '" + item.destination +
                                "'"),
                          1)
                    << label;
            }
        }
        auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
        ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        EXPECT_EQ(undo->failed, 0) << label << " "
                                   << (undo->failures.empty() ? "" : undo->failures[0].message);
        for (const auto& item : plan.items) {
            EXPECT_EQ(read_file(item.source), before[item.source]) << label;
            EXPECT_FALSE(fs::exists(item.destination)) << label;
            if (const fs::path folder = fs::path(item.destination).parent_path(); fs::exists(folder)) {
                for (const auto& e : fs::directory_iterator(folder))
                    EXPECT_FALSE(fsops::is_generated_temp_name(e.path().filename().native(), "copy"))
                        << label << " " << e.path();
            }
            if (const fs::path folder = fs::path(item.source).parent_path(); fs::exists(folder)) {
                for (const auto& e : fs::directory_iterator(folder))
                    EXPECT_FALSE(fsops::is_generated_temp_name(e.path().filename().native(), "copy"))
                        << label << " " << e.path();
            }
            EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)),
                      item.source)
                << label;
        }
    }
}

// A folder inside the destination or the library swapped for a link to a place
// outside after the preview: nothing is written or read through it.
// The root swapped for a link between the preview and the confirmation: the
// plan is not confirmed, and stays a draft to be made again.
TEST_F(Exec, APlanIsNotConfirmedOverARootThatMoved) {
    auto ids = add_many(2);
    PlanRequest r;
    r.kind = PlanKind::Move;
    AssetScope scope;
    scope.kind = AssetScope::Kind::Assets;
    scope.ids = ids;
    r.scope = scope;
    r.destination_root = dest;
    auto draft = plan_create_blocking(state(), r, std::nullopt);
    ASSERT_TRUE(draft) << draft.error().debug();
    // The root's identity is recorded on its first use.
    ASSERT_TRUE(load_plan_anchors(state(), *load_plan(state(), draft->id)));
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    fs::rename(lib, lib + "-real");
    fs::create_symlink(outside, lib);
    auto c = confirm_plan(state(), draft->id);
    fs::remove(lib);
    fs::rename(lib + "-real", lib);
    ASSERT_FALSE(c);
    EXPECT_EQ(c.error().display(), std::string("参数无效：") + fsops::kAnchorMoved + lib);
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(draft->id)), "draft");
    EXPECT_EQ(count("SELECT count(*) FROM plan_anchors"), 0);
    auto again = confirm_plan(state(), draft->id);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_GT(count("SELECT count(*) FROM plan_anchors WHERE plan_id = " + std::to_string(draft->id)), 0);
}

TEST_F(Exec, FoldersSwappedForLinksAfterThePreviewAreNeverFollowed) {
    fs::path outside = dir / "outside";
    fs::create_directories(outside);
    auto ids = add_many(3);
    auto plan = confirmed(PlanKind::Move, ids, dest);
    ASSERT_EQ(plan.items.size(), 3u);
    auto before = snapshot(sources(plan));
    fs::create_symlink(outside, dest + "/2024");
    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 0);
    EXPECT_EQ(run->failed, 3);
    ASSERT_FALSE(run->failures.empty());
    EXPECT_TRUE(run->failures[0].message.starts_with("参数无效：路径里有符号链接，拒绝经过：" +
                                                      dest + "/2024"))
        << run->failures[0].message;
    EXPECT_TRUE(fs::is_empty(outside));
    for (const auto& item : plan.items) {
        EXPECT_EQ(read_file(item.source), before[item.source]);
        EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(item.asset_id)),
                  item.source);
    }
    fs::remove(dest + "/2024");

    // The source folder swapped for a link to a folder holding a file of the
    // same name: that file is not taken.
    fs::create_directories(lib + "/sub");
    int64_t id = add("sub/s.jpg", kMarch5, "mine");
    auto second = confirmed(PlanKind::Move, {id}, dest);
    fs::rename(lib + "/sub", lib + "/sub-real");
    std::ofstream(outside / "s.jpg") << "not mine";
    fs::create_symlink(outside, lib + "/sub");
    auto moved = execute_plan(state(), app.jobs.batch, second.id, commands::progress_to(channel));
    ASSERT_TRUE(moved) << moved.error().debug();
    EXPECT_EQ(moved->failed, 1);
    EXPECT_EQ(read_file(outside / "s.jpg"), "not mine");
    EXPECT_FALSE(fs::exists(second.items[0].destination));

    // The undo does not put a file back through a link either.
    fs::remove(lib + "/sub");
    fs::rename(lib + "/sub-real", lib + "/sub");
    fs::remove(outside / "s.jpg");
    auto third = confirmed(PlanKind::Move, {id}, dest);
    ASSERT_TRUE(execute_plan(state(), app.jobs.batch, third.id, commands::progress_to(channel)));
    ASSERT_TRUE(fs::exists(third.items[0].destination));
    fs::rename(lib + "/sub", lib + "/sub-real");
    fs::create_symlink(outside, lib + "/sub");
    auto undo = undo_plan(state(), app.jobs.batch, third.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->failed, 1);
    EXPECT_TRUE(fs::is_empty(outside));
    EXPECT_EQ(read_file(third.items[0].destination), "mine");
    EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(third.id)), "executed");
}

// A destination used before is not followed through a link put at its place, or
// above it, when the next plan is made: the plan is refused rather than aimed at
// the outside folder the link leads to. A folder never chosen before is taken
// as it resolves.
TEST_F(Exec, APlanIsNotMadeThroughALinkAtOrAboveAFolderUsedBefore) {
    auto ids = add_many(2);
    const fs::path parent = dir / "P";
    const std::string to = (parent / "D").string();
    fs::create_directories(to);
    auto first = confirmed(PlanKind::Move, ids, to);
    ASSERT_TRUE(execute_plan(state(), app.jobs.batch, first.id, nullptr));
    ASSERT_TRUE(undo_plan(state(), app.jobs.batch, first.id, nullptr));
    const fs::path outside = dir / "outside";
    fs::create_directories(outside / "D");

    auto request = [&](const std::string& into, bool as_target) {
        PlanRequest r;
        r.kind = PlanKind::Move;
        r.structure = Structure{{FolderSegment::Year}};
        if (as_target) {
            r.targets = std::vector<PlanTarget>{{into, ids, std::nullopt}};
            return r;
        }
        AssetScope scope;
        scope.kind = AssetScope::Kind::Assets;
        scope.ids = ids;
        r.scope = std::move(scope);
        r.destination_root = into;
        return r;
    };
    const std::string refusal = std::string("参数无效：") + fsops::kAnchorMoved + to;
    for (const fs::path& swapped : {fs::path(to), parent}) {
        fs::rename(swapped, swapped.string() + "-real");
        fs::create_symlink(swapped == parent ? outside : outside / "D", swapped);
        for (const auto& [into, as_target] : {std::pair{to, false}, std::pair{to, true},
                                              std::pair{to + "/new", true}}) {
            auto p = plan_create_blocking(state(), request(into, as_target), std::nullopt);
            ASSERT_FALSE(p) << swapped << " " << into << " planned into " << p->root.value_or("");
            EXPECT_EQ(p.error().display(), refusal) << swapped << " " << into;
        }
        fs::remove(swapped);
        fs::rename(swapped.string() + "-real", swapped);
    }
    EXPECT_TRUE(fs::is_empty(outside / "D"));
    auto again = plan_create_blocking(state(), request(to, false), std::nullopt);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->root, to);

    const fs::path elsewhere = dir / "elsewhere";
    fs::create_directories(elsewhere);
    fs::create_symlink(elsewhere, dir / "via");
    auto through = plan_create_blocking(state(), request((dir / "via").string(), false), std::nullopt);
    ASSERT_TRUE(through) << through.error().debug();
    EXPECT_EQ(through->root, fs::canonical(elsewhere).string());
}

// The folder a run wrote into becomes the library root, never what its path
// leads to when the roots are added: a link there then is refused and logged,
// and the root is added once the folder is back, with the identity it had.
TEST_F(Exec, ADestinationSwappedForALinkIsNotAddedAsARoot) {
    auto ids = add_many(1);
    const fs::path outside = dir / "outside";
    fs::create_directories(outside);
    for (bool made_by_run : {false, true}) {
        SCOPED_TRACE(made_by_run ? "made by the run" : "there before");
        const std::string to = dest + (made_by_run ? "/new" : "/old");
        fs::create_directories(to);
        PlanRequest r;
        r.kind = PlanKind::Copy;
        r.targets = std::vector<PlanTarget>{{to, ids, std::nullopt}};
        auto draft = plan_create_blocking(state(), r, std::nullopt);
        ASSERT_TRUE(draft) << draft.error().debug();
        // Not there when confirmed: the run makes it.
        if (made_by_run) fs::remove(to);
        auto plan = confirm_plan(state(), draft->id);
        ASSERT_TRUE(plan) << plan.error().debug();
        auto anchors = load_plan_anchors(state(), *plan);
        ASSERT_TRUE(anchors) << anchors.error().debug();
        fs::create_directories(to);
        struct stat real {};
        ASSERT_EQ(::stat(to.c_str(), &real), 0);

        fs::rename(to, to + "-real");
        fs::create_symlink(outside, to);
        std::vector<int64_t> added;
        add_destination_roots(state(), {to}, 1, &added, &*anchors);
        fs::remove(to);
        fs::rename(to + "-real", to);
        EXPECT_TRUE(added.empty());
        EXPECT_EQ(count("SELECT count(*) FROM roots WHERE path <> '" + lib + "'"), 0);

        add_destination_roots(state(), {to}, 1, &added, &*anchors);
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(text("SELECT path || ' ' || pin_dev || ' ' || pin_ino FROM roots WHERE id = " +
                       std::to_string(added[0])),
                  to + " " + std::to_string(real.st_dev) + " " + std::to_string(real.st_ino));
        exec("DELETE FROM roots WHERE path <> '" + lib + "'");
    }
}

// An undo takes away only the folders its run made: a folder that was there
// before the plan stays, also when it is empty again. The run counts the
// folders it made as its undo counts those it removes (not the plan's two
// destination folders, one of which was there).
TEST_F(Exec, UndoRemovesOnlyTheFoldersItsRunMade) {
    auto ids = add_many(4);  // 2024-03 (three) and 2024-04 (one)
    fs::create_directories(dest + "/2024/03");
    auto plan = confirmed(PlanKind::Move, ids, dest);
    ASSERT_EQ(plan.summary.groups.size(), 2u);
    EXPECT_EQ(plan.summary.new_folders, 1);  // as the run counts them
    auto run = execute_plan(state(), app.jobs.batch, plan.id, nullptr);
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->folders_made, 1);
    EXPECT_EQ(commands::to_json(*run)["foldersMade"], 1);
    ASSERT_TRUE(fs::exists(dest + "/2024/04"));
    auto undo = undo_plan(state(), app.jobs.batch, plan.id, nullptr);
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->failed, 0);
    EXPECT_EQ(undo->folders_removed, run->folders_made);
    EXPECT_TRUE(fs::is_directory(dest + "/2024/03"));
    EXPECT_FALSE(fs::exists(dest + "/2024/04"));
}

// A plan of several sources, each organized where it lies, has no single root:
// its undo still takes away the folders its run made in every source, and says
// how many went and how many stay because they hold something. Its preview, its
// run and its undo give the same figures: the folders made (the year's too, not
// only the month's that hold the photos), and the photos, a Live Photo's movie
// going with its still.
TEST_F(Exec, AnUndoOfSeveralSourcesRemovesTheFoldersItsRunMadeInEach) {
    const int64_t a = add("phone/a.jpg", kMarch5, "a");
    const int64_t live = add("phone/IMG_2.HEIC", kMarch5, "still");
    exec("UPDATE assets SET live_motion_path = '" + lib + "/phone/IMG_2.MOV' WHERE id = " +
         std::to_string(live));
    std::ofstream(lib + "/phone/IMG_2.MOV") << "motion";
    const int64_t b = add("whatsapp/b.jpg", kMarch5, "b");
    PlanRequest r;
    r.kind = PlanKind::Move;
    const Structure by_month{{FolderSegment::Year, FolderSegment::Month}};
    r.targets = std::vector<PlanTarget>{{lib + "/phone", {a, live}, by_month},
                                        {lib + "/whatsapp", {b}, by_month}};
    auto made = plan_create_blocking(state(), r, std::nullopt);
    ASSERT_TRUE(made) << made.error().debug();
    auto plan = confirm_plan(state(), made->id);
    ASSERT_TRUE(plan) << plan.error().debug();
    ASSERT_FALSE(plan->root);
    EXPECT_EQ(plan->summary.groups.size(), 2u);
    EXPECT_EQ(plan->summary.new_folders, 4);
    EXPECT_EQ(plan->summary.count, 3);
    EXPECT_EQ(plan->summary.companions, 1);
    auto run = execute_plan(state(), app.jobs.batch, plan->id, nullptr);
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->folders_made, 4);  // 2024 and 2024/03 in each source
    EXPECT_EQ(run->done, 3);
    ASSERT_TRUE(fs::exists(lib + "/phone/2024/03/a.jpg"));
    ASSERT_TRUE(fs::exists(lib + "/phone/2024/03/IMG_2.MOV"));
    ASSERT_TRUE(fs::exists(lib + "/whatsapp/2024/03/b.jpg"));
    // Something of the user's in one of the run's folders keeps that folder.
    std::ofstream(lib + "/whatsapp/2024/notes.txt") << "mine";

    auto undo = undo_plan(state(), app.jobs.batch, plan->id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->done, 3);
    EXPECT_EQ(undo->failed, 0);
    EXPECT_EQ(messages().front()["total"], 3);
    EXPECT_EQ(messages().back()["done"], 3);
    EXPECT_TRUE(fs::exists(lib + "/phone/IMG_2.MOV"));
    EXPECT_TRUE(fs::exists(lib + "/phone/a.jpg"));
    EXPECT_TRUE(fs::exists(lib + "/whatsapp/b.jpg"));
    EXPECT_FALSE(fs::exists(lib + "/phone/2024"));
    EXPECT_FALSE(fs::exists(lib + "/whatsapp/2024/03"));
    EXPECT_TRUE(fs::exists(lib + "/whatsapp/2024/notes.txt"));
    EXPECT_EQ(undo->folders_removed, 3);
    EXPECT_EQ(undo->folders_left, 1);
    auto json = commands::to_json(*undo);
    EXPECT_EQ(json["foldersRemoved"], 3);
    EXPECT_EQ(json["foldersLeft"], 1);
}

TEST_F(Exec, AFailingMotionFilePutsTheStillBack) {
    int64_t id = add("IMG_1.HEIC", kMarch5, "still");
    exec("UPDATE assets SET live_motion_path = '" + lib + "/IMG_1.MOV' WHERE id = " +
         std::to_string(id));
    std::ofstream(lib + "/IMG_1.MOV") << "motion";
    auto plan = confirmed(PlanKind::Move, {id}, dest);
    ASSERT_EQ(plan.items.size(), 1u);
    ASSERT_TRUE(plan.items[0].companion);
    const auto& item = plan.items[0];
    fs::create_directories(fs::path(item.companion->destination).parent_path());
    std::ofstream(item.companion->destination) << "in the way";

    auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->failed, 1);
    ASSERT_EQ(run->failures.size(), 1u);
    EXPECT_EQ(run->failures[0].message,
              "参数无效：目标文件已存在，拒绝覆盖：" + item.companion->destination);
    EXPECT_EQ(read_file(item.source), "still");
    EXPECT_FALSE(fs::exists(item.destination));
    EXPECT_EQ(read_file(lib + "/IMG_1.MOV"), "motion");
    EXPECT_EQ(read_file(item.companion->destination), "in the way");
    EXPECT_EQ(text("SELECT error FROM journal WHERE src = '" + item.source +
                   "' AND undone_at IS NOT NULL AND ok = 0"),
              "Live Photo 的动态视频失败，静态帧已退回");
    EXPECT_EQ(text("SELECT path FROM assets WHERE id = " + std::to_string(id)), item.source);

    auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->failed, 0);
    EXPECT_EQ(undo->done, 0);  // the run moved no photo
    EXPECT_EQ(read_file(item.source), "still");
    EXPECT_EQ(read_file(item.companion->destination), "in the way");
}

// An exFAT card through FUSE (no hard links, no no-replace rename, no file
// made without a name) as the destination: copies onto it and moves across
// disks onto it succeed and undo; moves off it send the card's photos to the
// card's own Trash (.Trash-<uid> at its top) and undo back onto it.
TEST_F(Exec, OnAnExfatCardThroughFuseCopiesAndMovesAndUndoes) {
    testkit::LoopDisk card(testkit::LoopDisk::Kind::ExfatFuse, dir / "card");
    TAVRIN_REQUIRE_DISK(card);
    const std::string to = fs::canonical(card.path()).string();
    for (PlanKind kind : {PlanKind::Copy, PlanKind::Move}) {
        const std::string label = kind == PlanKind::Copy ? "copy" : "move";
        auto plan = confirmed(kind, add_many(2, label), to);
        ASSERT_EQ(plan.items.size(), 2u) << label;
        auto before = snapshot(sources(plan));
        auto run = execute_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
        ASSERT_TRUE(run) << label << " " << run.error().debug();
        EXPECT_EQ(run->done, 2) << label << " " << (run->failures.empty() ? "" : run->failures[0].message);
        for (const auto& item : plan.items) {
            EXPECT_EQ(read_file(item.destination), before[item.source]) << label;
            EXPECT_EQ(fs::exists(item.source), kind == PlanKind::Copy) << label;
        }
        auto undo = undo_plan(state(), app.jobs.batch, plan.id, commands::progress_to(channel));
        ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        EXPECT_EQ(undo->done, 2) << label << " " << (undo->failures.empty() ? "" : undo->failures[0].message);
        for (const auto& item : plan.items) {
            EXPECT_EQ(read_file(item.source), before[item.source]) << label;
            EXPECT_FALSE(fs::exists(item.destination)) << label;
        }
    }

    // Off the card: the photos moved there are moved on to the library's disk.
    auto onto = confirmed(PlanKind::Move, add_many(2, "off"), to);
    ASSERT_TRUE(execute_plan(state(), app.jobs.batch, onto.id, commands::progress_to(channel)));
    std::vector<int64_t> ids;
    for (const auto& item : onto.items) ids.push_back(item.asset_id);
    auto off = confirmed(PlanKind::Move, ids, dest);
    ASSERT_EQ(off.items.size(), 2u);
    auto on_card = snapshot(sources(off));
    // (The undos above sent the copies they took back there too.)
    const fs::path card_trash = fs::path(to) / (".Trash-" + std::to_string(::getuid())) / "files";
    auto in_card_trash = [&] { return std::distance(fs::directory_iterator(card_trash), fs::directory_iterator()); };
    const auto trashed_before = in_card_trash();
    auto run = execute_plan(state(), app.jobs.batch, off.id, commands::progress_to(channel));
    ASSERT_TRUE(run) << run.error().debug();
    EXPECT_EQ(run->done, 2) << (run->failures.empty() ? "" : run->failures[0].message);
    EXPECT_EQ(in_card_trash(), trashed_before + 2);
    for (const auto& item : off.items) {
        EXPECT_FALSE(fs::exists(item.source));
        EXPECT_EQ(read_file(item.destination), on_card[item.source]);
    }
    auto undo = undo_plan(state(), app.jobs.batch, off.id, commands::progress_to(channel));
    ASSERT_TRUE(undo) << undo.error().debug();
    EXPECT_EQ(undo->done, 2) << (undo->failures.empty() ? "" : undo->failures[0].message);
    for (const auto& item : off.items) {
        EXPECT_EQ(read_file(item.source), on_card[item.source]);
        EXPECT_FALSE(fs::exists(item.destination));
    }
}
