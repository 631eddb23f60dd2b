// Every journalled operation on a user's files killed at each of its steps and
// at random moments, then started again: each file is whole at its old or its
// planned place, the index agrees with the disk (also after a rescan), the
// favourites, marks, faces and edits stay on their photos, nothing temporary is
// left beside them or in the Trash, the user's own hidden files beside them
// (named like ours, or exactly as ours are) all stay, and the undo completes.

#include <gtest/gtest.h>

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/scan.hpp"
#include "folders/rename.hpp"
#include "fsops/files.hpp"
#include "fsops/temp_files.hpp"
#include "index/assets.hpp"
#include "lib/time.hpp"
#include "organize/execute.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/undo.hpp"
#include "scan/runner.hpp"
#include "scan/seams.hpp"
#include "scan/tables.hpp"
#include "support/process.hpp"
#include "trash/engine.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kMarch5 = 1709622489;
constexpr int64_t kDay = 86400;
// Fewer under the sanitizers, whose every process start costs several times more.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomKills = 6;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr int kRandomKills = 6;
#else
constexpr int kRandomKills = 20;
#endif
#else
constexpr int kRandomKills = 20;
#endif

using Env = std::vector<std::pair<std::string, std::string>>;

// The rescan's probe: what the walk knows, so a file the index already has at
// its place is left as it is.
domain::ProbeResult plain_probe(const domain::ProbeInput& in) {
    domain::ProbeResult r;
    r.path = in.path.string();
    r.filename = in.path.filename().string();
    r.volume_id = in.volume_id;
    r.size = in.size;
    r.mtime = in.mtime;
    r.captured_at_local = kMarch5;
    r.kind = scan::is_video_extension(in.ext) ? domain::AssetKind::Video : domain::AssetKind::Image;
    r.width = 4;
    r.height = 3;
    return r;
}

bool present(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// A folder on another mount than the temp folder: /dev/shm is a tmpfs of its own.
struct OtherMount {
    OtherMount() {
        dir = fs::path("/dev/shm") / ("tavrin-recovery-" + std::to_string(::getpid()));
        fs::create_directories(dir);
        dir = fs::canonical(dir);
    }
    ~OtherMount() {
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

struct Photo {
    int64_t id = 0;
    std::string path;  // where it was put
    std::string bytes;
    std::optional<std::string> motion;  // a Live Photo's movie beside it
    std::string motion_bytes;
};

// What one operation does in the child, and how the parent checks and finishes
// it after a restart.
enum class Op { Organize, Session, Trash, Dedupe, Rename };

std::vector<int64_t> parse_ids(const std::string& text) {
    std::vector<int64_t> ids;
    for (std::size_t at = 0; at < text.size();) {
        auto comma = text.find(',', at);
        if (comma == std::string::npos) comma = text.size();
        ids.push_back(std::stoll(text.substr(at, comma - at)));
        at = comma + 1;
    }
    return ids;
}

// The operation and its undo, as a process of its own on the data folder.
bool run_operation(const fs::path& dir, Op op, const std::string& arg) {
    testkit::LibraryApp app{dir};
    AppState& state = *app.state();
    switch (op) {
        case Op::Organize: {
            int64_t plan = std::stoll(arg);
            return organize::execute_plan(state, app.jobs.batch, plan, nullptr) &&
                   organize::undo_plan(state, app.jobs.batch, plan, nullptr);
        }
        case Op::Session:
            return organize::undo_plan_session(state, app.jobs.batch, arg, nullptr).has_value();
        case Op::Trash:
        case Op::Dedupe: {
            bool dedupe = op == Op::Dedupe;
            auto out = trash::execute_trash(state, app.jobs.trash, parse_ids(arg), now_unix_secs(),
                                            dedupe ? "dedupe" : "organize", dedupe);
            return out &&
                   trash::undo_trash_batch(state, app.jobs.trash, out->batch_id, now_unix_secs());
        }
        case Op::Rename: {
            auto r = folders::rename_folder(state, app.jobs.folders, arg, "Japan", now_unix_secs());
            return r &&
                   folders::undo_folder_rename(state, app.jobs.folders, r->id, now_unix_secs());
        }
    }
    return false;
}

class Recovery : public ::testing::Test {
  protected:
    testkit::TempDir dir;
    std::string lib;
    std::string dest;
    std::vector<Photo> photos;
    std::unique_ptr<testkit::LibraryApp> app;
    int kills = 0;
    int runs = 0;
    // The user's hidden files and their bytes.
    std::map<std::string, std::string> planted;

    void SetUp() override {
        setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
        fs::create_directories(dir / "lib" / "Trip");
        fs::create_directories(dir / "D");
        lib = fs::canonical(dir / "lib").string();
        dest = fs::canonical(dir / "D").string();
        scan::set_scan_hooks_for_tests({plain_probe, nullptr, nullptr});
        restart();
        exec("INSERT INTO roots (path, added_at) VALUES ('" + lib + "', 0)");
        plant_user_files(lib + "/Trip");
        plant_user_files(dest);
    }
    void TearDown() override {
        EXPECT_TRUE(testkit::wait_for_scans());
        scan::reset_scan_hooks_for_tests();
        app.reset();
    }

    // A new process on the same data folder: start-up settles every journal.
    void restart() {
        app.reset();
        app = std::make_unique<testkit::LibraryApp>(dir.path());
        services::settle_open_journals(*app->state());
    }
    // The same without start-up's settling: work the process had in flight stays open.
    void reopen_unsettled() {
        app.reset();
        app = std::make_unique<testkit::LibraryApp>(dir.path());
    }
    AppState& state() { return *app->state(); }
    void exec(const std::string& sql) {
        auto db = app->lock();
        auto r = db->execute_batch(sql);
        ASSERT_TRUE(r) << r.error().debug() << "\n" << sql;
    }
    int64_t count(const std::string& sql) { return app->count(sql); }
    std::string text(const std::string& sql) { return app->text(sql); }
    std::string row_path(int64_t id) { return text("SELECT path FROM assets WHERE id = " + std::to_string(id)); }

    int64_t index_file(const std::string& path, const std::string& bytes, int i) {
        fs::create_directories(fs::path(path).parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
        struct stat st {};
        ::stat(path.c_str(), &st);
        std::string name = fs::path(path).filename().string();
        exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
             "captured_at_local, probe_version, width, height, favorite, cull_state, volume_id) "
             "VALUES ('" + path + "', '" + name + "', " + std::to_string(st.st_size) + ", " +
             std::to_string(st.st_mtim.tv_sec) + ", 1, 1, " + std::to_string(kMarch5 + i * 40 * kDay) +
             ", " + std::to_string(index::PROBE_VERSION) + ", 4, 3, 1, 'keep', '" +
             std::to_string(st.st_dev) + "')");
        int64_t id = count("SELECT max(id) FROM assets");
        // A face and an edit, which must stay on this photo.
        exec("INSERT INTO faces (asset_id, bbox_json, embedding, model, model_version, created_at) "
             "VALUES (" + std::to_string(id) + ", '[1,2,3,4]', x'00', 'm', 1, 1)");
        exec("INSERT INTO sidecars (asset_id, edit_json, has_edit, updated_at) VALUES (" +
             std::to_string(id) + ", '{\"rotate\":" + std::to_string(id) + "}', 1, 1)");
        return id;
    }
    // Hidden files of the user's: names that start or end as ours do, and names
    // of the very shape ours have that no journal of this library holds (another
    // machine's, say, or one whose process id this one has reused).
    void plant(const fs::path& folder, const std::string& name) {
        const std::string path = (folder / name).string();
        const std::string bytes = "the user's own " + name;
        fs::create_directories(folder);
        std::ofstream(path, std::ios::binary) << bytes;
        planted[path] = bytes;
    }
    void plant_user_files(const fs::path& folder) {
        for (const std::string& name :
             {std::string(".tavrin-notes.txt"), std::string(".tavrin-config"),
              std::string(".tavrin-backup-2019.tar"), std::string(".holiday.jpg.tavrin-copy"),
              std::string(".tavrin-copy-999999999-0123456789abcdef.jpg"),
              std::string(".tavrin-date-1-fedcba9876543210.JPG"),
              ".tavrin-copy-" + std::to_string(::getpid()) + "-00112233445566aa"})
            plant(folder, name);
    }
    void expect_planted(const std::string& label) {
        for (const auto& [path, bytes] : planted)
            EXPECT_EQ(testkit::read_file(path), bytes) << label << ": the user's " << path;
    }

    // n photos in lib/Trip (one of them a Live Photo with its movie beside it).
    void add_photos(int n, bool live = true) {
        for (int i = 0; i < n; ++i) {
            Photo p;
            char name[32];
            std::snprintf(name, sizeof name, "IMG_%02d.JPG", i);
            p.path = lib + "/Trip/" + name;
            // The name a copy back to this place once used for its half-made file.
            plant(lib + "/Trip", std::string(".") + name + ".tavrin-copy");
            p.bytes = "photo " + std::to_string(i) + std::string(1000 + i * 37, char('a' + i % 26));
            p.id = index_file(p.path, p.bytes, i);
            if (live && i == 0) {
                p.motion = lib + "/Trip/IMG_00.MOV";
                p.motion_bytes = "movie of the first photo";
                std::ofstream(*p.motion, std::ios::binary) << p.motion_bytes;
                exec("UPDATE assets SET kind = 'live_pair', live_motion_path = '" + *p.motion +
                     "', live_motion_offset = 0 WHERE id = " + std::to_string(p.id));
            }
            photos.push_back(p);
        }
    }
    std::vector<int64_t> ids() const {
        std::vector<int64_t> out;
        for (const auto& p : photos) out.push_back(p.id);
        return out;
    }

    // Favourite, mark, face and edit still on each photo.
    void expect_marks(const std::string& label) {
        for (const auto& p : photos) {
            std::string id = std::to_string(p.id);
            EXPECT_EQ(text("SELECT favorite || cull_state FROM assets WHERE id = " + id), "1keep")
                << label << " " << p.path;
            EXPECT_EQ(count("SELECT count(*) FROM faces WHERE asset_id = " + id), 1) << label;
            EXPECT_EQ(text("SELECT edit_json FROM sidecars WHERE asset_id = " + id),
                      "{\"rotate\":" + id + "}")
                << label;
        }
    }
    void expect_no_temporaries(const std::string& label) {
        for (const auto& root : {fs::path(lib), fs::path(dest), dir / "data/Trash/files"}) {
            if (!fs::exists(root)) continue;
            for (const auto& e : fs::recursive_directory_iterator(root)) {
                if (planted.contains(e.path().string())) continue;
                const std::string name = e.path().filename().string();
                for (const char* kind : {"copy", "date", "edit"})
                    EXPECT_FALSE(fsops::is_generated_temp_name(name, kind)) << label << " " << e.path();
            }
        }
        EXPECT_EQ(count("SELECT count(*) FROM copy_temp_journal"), 0) << label;
        expect_planted(label);
        // Every info file of the Trash has its file: none was left by a move that
        // never happened.
        fs::path info = dir / "data/Trash/info";
        if (fs::exists(info))
            for (const auto& e : fs::directory_iterator(info)) {
                std::string name = e.path().filename().string();
                name.resize(name.size() - std::string(".trashinfo").size());
                EXPECT_TRUE(present((dir / "data/Trash/files" / name).string())) << label << " " << name;
            }
    }
    void expect_nothing_in_flight(const std::string& label) {
        EXPECT_EQ(count("SELECT count(*) FROM journal WHERE undone_at IS NULL AND "
                        "(undo_started_at IS NOT NULL OR (ok = 0 AND error IS NULL))"),
                  0)
            << label;
        EXPECT_EQ(count("SELECT count(*) FROM plans WHERE run_state IS NOT NULL"), 0) << label;
        EXPECT_EQ(count("SELECT count(*) FROM trash_journal WHERE restored_at IS NULL AND "
                        "(restore_started_at IS NOT NULL OR (ok = 0 AND error IS NULL))"),
                  0)
            << label;
        EXPECT_EQ(count("SELECT count(*) FROM trash_batches WHERE run_state IS NOT NULL"), 0) << label;
        EXPECT_EQ(count("SELECT count(*) FROM folder_journal WHERE undone_at IS NULL AND "
                        "(undo_started_at IS NOT NULL OR (ok = 0 AND error IS NULL))"),
                  0)
            << label;
    }
    // A scan of every root: no photo becomes a second row or goes missing.
    void rescan(const std::string& label, int64_t missing) {
        const int64_t rows = count("SELECT count(*) FROM assets");
        auto channel = std::make_shared<testkit::ChannelLog>();
        auto started = commands::scan_start(app->context(), channel, std::nullopt);
        ASSERT_TRUE(started) << label << " " << started.error().display();
        ASSERT_TRUE(testkit::wait_for_scans()) << label;
        EXPECT_EQ(count("SELECT count(*) FROM assets"), rows) << label;
        EXPECT_EQ(count("SELECT count(*) FROM assets WHERE status = 'missing'"), missing) << label;
    }

    // --- organize ---------------------------------------------------------
    organize::StoredPlan confirmed(organize::PlanKind kind, const std::string& to,
                                   std::optional<std::string> session = std::nullopt,
                                   std::vector<int64_t> only = {}) {
        organize::PlanRequest r;
        r.kind = kind;
        organize::AssetScope scope;
        scope.kind = organize::AssetScope::Kind::Assets;
        scope.ids = only.empty() ? ids() : only;
        r.scope = std::move(scope);
        r.destination_root = to;
        r.structure = organize::Structure{{organize::FolderSegment::Year, organize::FolderSegment::Month}};
        auto p = organize::plan_create_blocking(state(), r, session);
        EXPECT_TRUE(p) << (p ? "" : p.error().debug());
        if (!p) return {};
        auto c = organize::confirm_plan(state(), p->id);
        EXPECT_TRUE(c) << (c ? "" : c.error().debug());
        // Beside each place a file goes, the name its half-made copy once had.
        if (c)
            for (const auto& item : c->items) {
                const fs::path to(item.destination);
                plant(to.parent_path(), "." + to.filename().string() + ".tavrin-copy");
            }
        return c ? *c : organize::StoredPlan{};
    }
    const Photo& photo_of(int64_t id) const {
        for (const auto& p : photos)
            if (p.id == id) return p;
        return photos.front();
    }
    // Each file of the plan whole at exactly one of its places (a copy: its source
    // always), the index where the file is.
    void expect_plan_consistent(const organize::StoredPlan& plan, const std::string& label) {
        for (const auto& item : plan.items) {
            const Photo& p = photo_of(item.asset_id);
            bool at_src = present(item.source), at_dst = present(item.destination);
            if (item.operation == organize::PlanKind::Copy) {
                EXPECT_TRUE(at_src) << label;
                EXPECT_EQ(row_path(item.asset_id), item.source) << label;
                if (at_dst) {
                    EXPECT_EQ(testkit::read_file(item.destination), p.bytes) << label;
                    EXPECT_EQ(count("SELECT count(*) FROM assets WHERE path = '" +
                                    item.destination + "' AND favorite = 1"),
                              1)
                        << label << " the copy's own row";
                } else {
                    EXPECT_EQ(count("SELECT count(*) FROM assets WHERE path = '" +
                                    item.destination + "'"),
                              0)
                        << label;
                }
                continue;
            }
            ASSERT_NE(at_src, at_dst) << label << " " << item.source;
            const std::string& here = at_src ? item.source : item.destination;
            EXPECT_EQ(testkit::read_file(here), p.bytes) << label;
            EXPECT_EQ(row_path(item.asset_id), here) << label;
            EXPECT_EQ(text("SELECT status FROM assets WHERE id = " + std::to_string(item.asset_id)),
                      "ok")
                << label;
            if (item.companion) {
                // A Live Photo's movie is with its still, and the index says so.
                const std::string& movie =
                    at_src ? item.companion->source : item.companion->destination;
                EXPECT_TRUE(present(movie)) << label;
                EXPECT_EQ(text("SELECT live_motion_path FROM assets WHERE id = " +
                               std::to_string(item.asset_id)),
                          movie)
                    << label;
            }
        }
    }
    void expect_all_home(const std::string& label) {
        for (const auto& p : photos) {
            EXPECT_EQ(testkit::read_file(p.path), p.bytes) << label;
            EXPECT_EQ(row_path(p.id), p.path) << label;
            EXPECT_EQ(text("SELECT status FROM assets WHERE id = " + std::to_string(p.id)), "ok")
                << label;
            if (p.motion) {
                EXPECT_EQ(testkit::read_file(*p.motion), p.motion_bytes) << label;
                EXPECT_EQ(text("SELECT live_motion_path FROM assets WHERE id = " +
                               std::to_string(p.id)),
                          *p.motion)
                    << label;
            }
        }
        EXPECT_EQ(count("SELECT count(*) FROM assets"), static_cast<int64_t>(photos.size())) << label;
        expect_marks(label);
    }

    // After a restart: consistent, rescanned, then undone to the end.
    void settle_and_undo_plan(const organize::StoredPlan& plan, const std::string& label) {
        expect_nothing_in_flight(label);
        expect_plan_consistent(plan, label);
        // A run cut short still makes its destination a library folder, so what it
        // moved there is rescanned.
        for (const auto& item : plan.items)
            if (item.operation != organize::PlanKind::Copy && present(item.destination)) {
                EXPECT_EQ(count("SELECT count(*) FROM roots WHERE path = '" + *plan.root + "'"), 1)
                    << label;
                break;
            }
        expect_marks(label);
        expect_no_temporaries(label);
        rescan(label, 0);
        expect_plan_consistent(plan, label + " after a rescan");
        std::string status = text("SELECT status FROM plans WHERE id = " + std::to_string(plan.id));
        if (status == "executed" || status == "undone") {
            auto undo = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
            ASSERT_TRUE(undo) << label << " " << undo.error().debug();
            EXPECT_EQ(undo->failed, 0) << label << " "
                                       << (undo->failures.empty() ? "" : undo->failures[0].message);
            EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(plan.id)),
                      "undone")
                << label;
        }
        // Copies of a run that never finished the plan are undone too; no copy row stays.
        expect_all_home(label);
        expect_no_temporaries(label);
    }

    // --- Trash ----------------------------------------------------------------
    void expect_trash_consistent(const std::string& label) {
        for (const auto& p : photos) {
            std::string id = std::to_string(p.id);
            EXPECT_EQ(row_path(p.id), p.path) << label;
            if (present(p.path)) {
                EXPECT_EQ(testkit::read_file(p.path), p.bytes) << label;
                EXPECT_EQ(text("SELECT status FROM assets WHERE id = " + id), "ok") << label;
                continue;
            }
            EXPECT_EQ(text("SELECT status FROM assets WHERE id = " + id), "missing") << label;
            std::string trashed = text(
                "SELECT trashed_path FROM trash_journal WHERE ok = 1 AND restored_at IS NULL AND "
                "role = 'still' AND asset_id = " + id + " ORDER BY id DESC LIMIT 1");
            ASSERT_NE(trashed, "<none>") << label << " " << p.path;
            EXPECT_EQ(testkit::read_file(trashed), p.bytes) << label;
        }
    }
    void settle_and_undo_trash(const std::string& label) {
        expect_nothing_in_flight(label);
        expect_trash_consistent(label);
        expect_marks(label);
        expect_no_temporaries(label);
        int64_t gone = 0;
        for (const auto& p : photos) gone += present(p.path) ? 0 : 1;
        rescan(label, gone);
        expect_trash_consistent(label + " after a rescan");
        std::string batch = text("SELECT id FROM trash_batches WHERE undone_at IS NULL ORDER BY id DESC LIMIT 1");
        if (batch != "<none>") {
            auto undo = trash::undo_trash_batch(state(), app->jobs.trash, std::stoll(batch),
                                                now_unix_secs());
            ASSERT_TRUE(undo) << label << " " << undo.error().debug();
            EXPECT_TRUE(undo->fully_undone)
                << label << " " << (undo->failures.empty() ? "" : undo->failures[0].message);
            EXPECT_FALSE(text("SELECT note FROM trash_batches WHERE id = " + batch)
                             .starts_with("还原进行中程序被中断：还有"))
                << label;
        }
        expect_all_home(label);
        expect_no_temporaries(label);
    }

    // --- folder rename ----------------------------------------------------------
    void settle_and_undo_rename(const std::string& label) {
        expect_nothing_in_flight(label);
        const std::string trip = lib + "/Trip", japan = lib + "/Japan";
        bool at_trip = fs::is_directory(trip), at_japan = fs::is_directory(japan);
        ASSERT_NE(at_trip, at_japan) << label;
        const std::string& here = at_trip ? trip : japan;
        for (const auto& p : photos) {
            std::string now_at = here + p.path.substr(trip.size());
            EXPECT_EQ(testkit::read_file(now_at), p.bytes) << label;
            EXPECT_EQ(row_path(p.id), now_at) << label;
        }
        expect_marks(label);
        rescan(label, 0);
        for (const auto& p : photos) EXPECT_EQ(row_path(p.id), here + p.path.substr(trip.size())) << label;
        if (at_japan) {
            std::string id = text("SELECT id FROM folder_journal WHERE ok = 1 AND undone_at IS NULL "
                                  "ORDER BY id DESC LIMIT 1");
            ASSERT_NE(id, "<none>") << label;
            auto undo = folders::undo_folder_rename(state(), app->jobs.folders, std::stoll(id),
                                                    now_unix_secs());
            ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        }
        expect_all_home(label);
        expect_planted(label);
    }

    // --- the child's side and the loops ------------------------------------------
    struct Child {
        Op op;
        std::string arg;
    };
    Child child_env(Op op, const std::string& arg) { return {op, arg}; }
    testkit::KilledRun run_child(const Child& c, std::optional<std::chrono::microseconds> delay,
                                 const std::string& kill_at = "") {
        Env env;
        if (!kill_at.empty()) env.emplace_back("TAVRIN_TEST_KILL_AT", kill_at);
        // The child works on the data folder alone, as a process of its own.
        app.reset();
        const fs::path data = dir.path();
        auto r = testkit::run_forked_killed_after([&] { return run_operation(data, c.op, c.arg); },
                                                  env, delay);
        ++runs;
        // A child stuck on a lock inherited across the fork was killed where it
        // stood: one more kill at an unplanned moment, checked like the others.
        if (r.hung) std::printf("a child hung and was killed after a minute\n");
        // Killed from outside, or by the step's own kill point.
        if (WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGKILL) ++kills;
        else EXPECT_TRUE(WIFEXITED(r.status) && WEXITSTATUS(r.status) == 0) << r.status;
        restart();
        return r;
    }
    std::string ids_text() const {
        std::string s;
        for (auto id : ids()) s += (s.empty() ? "" : ",") + std::to_string(id);
        return s;
    }
    // The operation once, run to its end and back, for the length the random
    // kills are spread over.
    std::chrono::microseconds calibrate(const std::function<Child()>& prepare,
                                        const std::function<void(const std::string&)>& finish) {
        // A run that hung measures nothing: it is run again.
        testkit::KilledRun r;
        for (int attempt = 0; attempt < 3; ++attempt) {
            r = run_child(prepare(), std::nullopt);
            finish("calibration");
            --runs;
            if (!r.hung) break;
        }
        EXPECT_FALSE(r.hung) << "the run to measure hung three times";
        return r.ran;
    }
    void random_kills(const std::string& what, const std::function<Child()>& prepare,
                      const std::function<void(const std::string&)>& finish) {
        const auto length = calibrate(prepare, finish);
        std::mt19937 random(20240305);
        std::uniform_int_distribution<int64_t> pick(0, length.count() + length.count() / 5);
        kills = runs = 0;
        for (int i = 0; i < kRandomKills && !HasFatalFailure(); ++i) {
            auto delay = std::chrono::microseconds(pick(random));
            std::string label = what + " killed after " + std::to_string(delay.count()) + " µs";
            run_child(prepare(), delay);
            finish(label);
        }
        std::printf("%s: %d of %d runs killed at random moments (run length %lld µs)\n",
                    what.c_str(), kills, runs, static_cast<long long>(length.count()));
    }
    // Each "point:n" kills the child the n-th time it passes the point.
    void every_step(const std::string& what, const std::vector<std::string>& points,
                    const std::function<Child()>& prepare,
                    const std::function<void(const std::string&)>& finish) {
        kills = runs = 0;
        for (const auto& at : points) {
            if (HasFatalFailure()) return;
            run_child(prepare(), std::nullopt, at);
            finish(what + " killed at " + at);
        }
        std::printf("%s: %d of %d runs killed at their steps\n", what.c_str(), kills, runs);
    }
};

}  // namespace

TEST_F(Recovery, OrganizeRunAndUndoOnOneVolume) {
    add_photos(5);
    organize::StoredPlan plan;
    auto prepare = [&] {
        plan = confirmed(organize::PlanKind::Move, dest);
        return child_env(Op::Organize, std::to_string(plan.id));
    };
    auto finish = [&](const std::string& label) { settle_and_undo_plan(plan, label); };
    // The second pass of a point is the Live Photo's movie, or the next photo.
    every_step("organize move",
               {"journal-open:1", "journal-open:2", "file-done:1", "file-done:2", "plan-item-done:1",
                "undo-started:1", "undo-started:2", "undo-file-done:1", "undo-file-done:2"},
               prepare, finish);
    random_kills("organize move", prepare, finish);
}

// Before start-up settles anything (the disk was not there, say), a rescan
// neither indexes a moved photo as a new row nor marks its row missing, and the
// retried undo completes without the database's own words reaching the page.
TEST_F(Recovery, RescanLeavesUnsettledWorkAlone) {
    add_photos(4, false);
    for (const char* point : {"undo-file-done:2", "file-done:2"}) {
        auto plan = confirmed(organize::PlanKind::Move, dest);
        if (std::string(point).starts_with("undo")) {
            ASSERT_TRUE(organize::execute_plan(state(), app->jobs.batch, plan.id, nullptr));
        }
        app.reset();
        const fs::path data = dir.path();
        const bool undo = std::string(point).starts_with("undo");
        auto r = testkit::run_forked_killed_after(
            [&] {
                testkit::LibraryApp child{data};
                return undo
                           ? organize::undo_plan(*child.state(), child.jobs.batch, plan.id, nullptr)
                                 .has_value()
                           : organize::execute_plan(*child.state(), child.jobs.batch, plan.id,
                                                    nullptr)
                                 .has_value();
            },
            {{"TAVRIN_TEST_KILL_AT", point}}, std::nullopt);
        ASSERT_TRUE(r.killed_itself()) << point << (r.hung ? ": given up, the child did nothing for a minute" : "");
        reopen_unsettled();
        if (count("SELECT count(*) FROM roots WHERE path = '" + dest + "'") == 0)
            exec("INSERT INTO roots (path, added_at) VALUES ('" + dest + "', 0)");
        rescan(point, 0);
        auto again = organize::undo_plan(state(), app->jobs.batch, plan.id, nullptr);
        ASSERT_TRUE(again) << point << " " << again.error().display();
        EXPECT_EQ(again->failed, 0) << point << " "
                                    << (again->failures.empty() ? "" : again->failures[0].message);
        expect_all_home(point);
        restart();
    }
}

TEST_F(Recovery, OrganizeRunAndUndoAcrossVolumes) {
    OtherMount other;
    if (!other.usable()) GTEST_SKIP() << "/dev/shm is not a mount of its own";
    add_photos(4);
    organize::StoredPlan plan;
    auto prepare = [&] {
        plan = confirmed(organize::PlanKind::Move, other.dir.string());
        return child_env(Op::Organize, std::to_string(plan.id));
    };
    auto finish = [&](const std::string& label) { settle_and_undo_plan(plan, label); };
    every_step("organize move across volumes",
               {"journal-open:2", "copy-written:1", "copy-written:2", "copy-placed:2", "trash-slot-made:1",
                "file-done:1", "file-done:2", "undo-started:2", "copy-written:5", "copy-placed:5",
                "undo-file-done:1", "undo-file-done:2"},
               prepare, finish);
    random_kills("organize move across volumes", prepare, finish);
}

TEST_F(Recovery, OrganizeCopyAndUndo) {
    add_photos(4);
    organize::StoredPlan plan;
    auto prepare = [&] {
        plan = confirmed(organize::PlanKind::Copy, dest);
        return child_env(Op::Organize, std::to_string(plan.id));
    };
    auto finish = [&](const std::string& label) { settle_and_undo_plan(plan, label); };
    every_step("organize copy",
               {"journal-open:2", "copy-written:1", "copy-written:2", "copy-placed:1", "copy-placed:2", "file-done:1",
                "file-done:2", "trash-slot-made:1", "undo-file-done:1", "undo-file-done:2"},
               prepare, finish);
    random_kills("organize copy", prepare, finish);
}

TEST_F(Recovery, SessionUndoRetriedAfterAKillFinishesEveryPlan) {
    add_photos(6, false);
    std::vector<organize::StoredPlan> plans;
    auto prepare = [&] {
        plans.clear();
        auto all = ids();
        std::vector<int64_t> a(all.begin(), all.begin() + 3), b(all.begin() + 3, all.end());
        for (const auto& part : {a, b}) {
            fs::create_directories(dest + "/s" + std::to_string(plans.size()));
            plans.push_back(confirmed(organize::PlanKind::Move,
                                      dest + "/s" + std::to_string(plans.size()),
                                      std::string("s1"), part));
            auto run = organize::execute_plan(state(), app->jobs.batch, plans.back().id, nullptr);
            EXPECT_TRUE(run && run->done == 3);
        }
        return child_env(Op::Session, "s1");
    };
    auto finish = [&](const std::string& label) {
        expect_nothing_in_flight(label);
        for (const auto& p : plans) expect_plan_consistent(p, label);
        rescan(label, 0);
        // The retry takes up every plan the killed one left, never "0 undone".
        auto again = organize::undo_plan_session(state(), app->jobs.batch, "s1", nullptr);
        ASSERT_TRUE(again) << label << " " << again.error().debug();
        EXPECT_EQ(again->remaining, 0) << label;
        EXPECT_FALSE(again->error) << label << " " << again->error.value_or("");
        for (const auto& p : plans) {
            EXPECT_EQ(text("SELECT status FROM plans WHERE id = " + std::to_string(p.id)), "undone")
                << label;
            // The count of items start-up found still out is no longer true.
            EXPECT_FALSE(text("SELECT error FROM plans WHERE id = " + std::to_string(p.id))
                             .starts_with("撤销进行中程序被中断：还有"))
                << label;
        }
        expect_all_home(label);
    };
    every_step("session undo", {"undo-started:2", "undo-file-done:1", "undo-file-done:4"}, prepare,
               finish);
    random_kills("session undo", prepare, finish);
}

TEST_F(Recovery, TrashAndRestore) {
    add_photos(5);
    auto prepare = [&] { return child_env(Op::Trash, ids_text()); };
    auto finish = [&](const std::string& label) { settle_and_undo_trash(label); };
    // The first photo is a Live Photo: the second pass is its movie.
    every_step("trash",
               {"trash-row-open:1", "trash-row-open:2", "trash-recorded:1", "trash-recorded:2",
                "trash-moved:1", "trash-moved:2", "restore-started:1", "restore-started:2",
                "trash-restored:1", "trash-restored:2"},
               prepare, finish);
    random_kills("trash", prepare, finish);
}

TEST_F(Recovery, DuplicatesToTheTrashAndBack) {
    add_photos(4, false);
    // Each photo has a twin that is kept: the spare copies may go.
    std::vector<int64_t> spares = ids();
    for (std::size_t i = 0; i < spares.size(); ++i) {
        std::string hash = "hash" + std::to_string(i);
        exec("UPDATE assets SET content_hash = '" + hash + "' WHERE id = " + std::to_string(spares[i]));
        exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, content_hash) "
             "VALUES ('/elsewhere/twin" + std::to_string(i) + ".jpg', 'twin', 1, 1, 1, 1, '" + hash + "')");
    }
    auto prepare = [&] { return child_env(Op::Dedupe, ids_text()); };
    auto finish = [&](const std::string& label) {
        // The twins lie outside the roots: the rescan leaves them as they are.
        exec("DELETE FROM assets WHERE path LIKE '/elsewhere/%'");
        settle_and_undo_trash(label);
        for (std::size_t i = 0; i < spares.size(); ++i)
            exec("INSERT INTO assets (path, filename, size, mtime, created_at, updated_at, "
                 "content_hash) VALUES ('/elsewhere/twin" + std::to_string(i) +
                 ".jpg', 'twin', 1, 1, 1, 1, 'hash" + std::to_string(i) + "')");
    };
    every_step("duplicates to the Trash",
               {"trash-recorded:2", "trash-moved:2", "restore-started:2", "trash-restored:2"}, prepare,
               finish);
    random_kills("duplicates to the Trash", prepare, finish);
}

TEST_F(Recovery, FolderRenameAndUndo) {
    add_photos(5);
    fs::create_directories(lib + "/Trip/day1");
    auto prepare = [&] { return child_env(Op::Rename, lib + "/Trip"); };
    auto finish = [&](const std::string& label) { settle_and_undo_rename(label); };
    every_step("folder rename",
               {"folder-journal-open:1", "folder-renamed:1", "folder-undo-started:1",
                "folder-restored:1"},
               prepare, finish);
    random_kills("folder rename", prepare, finish);
}

namespace {

// A disk that can be unplugged and plugged back: a folder of /dev/shm (a file
// system of its own) bound onto a folder of the test; unbound, the folder is an
// empty one of the test's own file system, as an absent disk leaves it.
struct PluggableDisk {
    PluggableDisk(const fs::path& at) : mount_point(at) {
        store = fs::path("/dev/shm") / ("tavrin-disk-" + std::to_string(::getpid()));
        fs::create_directories(store);
        fs::create_directories(mount_point);
        plugged = ::mount(store.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) == 0;
        usable = plugged;
    }
    ~PluggableDisk() {
        unplug();
        std::error_code ec;
        fs::remove_all(store, ec);
    }
    void unplug() {
        if (plugged && ::umount2(mount_point.c_str(), MNT_DETACH) == 0) plugged = false;
    }
    void plug() {
        if (!plugged)
            plugged = ::mount(store.c_str(), mount_point.c_str(), nullptr, MS_BIND, nullptr) == 0;
    }
    fs::path store, mount_point;
    bool plugged = false, usable = false;
};

}  // namespace

// Killed while files moved to and from a second disk, started again with that
// disk unplugged: what lies on it is waiting for it, not lost, and is settled
// at the start after it is back. An undo that a start-up found cut short, and
// retried to the end later, leaves no count of items still out.
TEST_F(Recovery, AnUnpluggedDiskWaitsAndIsSettledWhenBack) {
    PluggableDisk disk(dir / "disk");
    if (!disk.usable) GTEST_SKIP() << "no permission to mount";
    add_photos(3, false);
    const std::string lost = "中断后两处都找不到这个文件";
    auto in_flight = [&] {
        return count("SELECT count(*) FROM journal WHERE undone_at IS NULL AND ok = 0 AND error IS NULL");
    };
    // Organize runs onto the disk: into a folder on it, and into the disk's top.
    const std::vector<std::pair<std::string, std::string>> runs = {
        {"file-done:1", (disk.mount_point / "Sorted").string()},
        {"trash-slot-made:2", disk.mount_point.string()},
    };
    for (const auto& [point, to] : runs) {
        const std::string label = "organize killed at " + point + " into " + to;
        fs::create_directories(to);
        auto plan = confirmed(organize::PlanKind::Move, to);
        app.reset();
        const fs::path data = dir.path();
        const int64_t id = plan.id;
        auto r = testkit::run_forked_killed_after(
            [&] {
                testkit::LibraryApp child{data};
                return organize::execute_plan(*child.state(), child.jobs.batch, id, nullptr)
                    .has_value();
            },
            {{"TAVRIN_TEST_KILL_AT", point}}, std::nullopt);
        ASSERT_TRUE(r.killed_itself()) << label << (r.hung ? ": given up, the child did nothing for a minute" : "");

        // The file in flight and the intents written ahead of it wait: whether a
        // copy reached the disk cannot be seen.
        disk.unplug();
        restart();
        const int64_t waiting = in_flight();
        EXPECT_GE(waiting, 1) << label;
        EXPECT_EQ(count("SELECT count(*) FROM journal WHERE error = '" + lost + "'"), 0) << label;
        EXPECT_NE(text("SELECT error FROM plans WHERE id = " + std::to_string(id)).find("磁盘没有接上"),
                  std::string::npos)
            << label;
        // Not settled while the disk is away, however often the program starts.
        restart();
        EXPECT_EQ(in_flight(), waiting) << label;

        disk.plug();
        restart();
        expect_nothing_in_flight(label);
        expect_plan_consistent(plan, label);
        EXPECT_EQ(text("SELECT error FROM plans WHERE id = " + std::to_string(id)).find("磁盘没有接上"),
                  std::string::npos)
            << label;
        auto undo = organize::undo_plan(state(), app->jobs.batch, id, nullptr);
        ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        EXPECT_EQ(undo->failed, 0) << label << " "
                                   << (undo->failures.empty() ? "" : undo->failures[0].message);
        expect_all_home(label);
    }

    // Killed from outside at random moments of a run and its undo onto the disk.
    {
        const std::string to = (disk.mount_point / "Random").string();
        fs::create_directories(to);
        auto measure = confirmed(organize::PlanKind::Move, to);
        app.reset();
        const fs::path data = dir.path();
        auto full = testkit::run_forked_killed_after(
            [&] { return run_operation(data, Op::Organize, std::to_string(measure.id)); }, {},
            std::nullopt);
        restart();
        expect_all_home("the measured run");
        std::mt19937 random(20240305);
        std::uniform_int_distribution<int64_t> pick(0, full.ran.count() + full.ran.count() / 5);
        int killed = 0;
        for (int i = 0; i < kRandomKills / 2 && !HasFatalFailure(); ++i) {
            auto plan = confirmed(organize::PlanKind::Move, to);
            const auto delay = std::chrono::microseconds(pick(random));
            const std::string label = "onto the disk, killed after " + std::to_string(delay.count()) + " µs";
            app.reset();
            auto r = testkit::run_forked_killed_after(
                [&] { return run_operation(data, Op::Organize, std::to_string(plan.id)); }, {}, delay);
            if (WIFSIGNALED(r.status)) ++killed;
            disk.unplug();
            restart();
            EXPECT_EQ(count("SELECT count(*) FROM journal WHERE error = '" + lost + "'"), 0) << label;
            disk.plug();
            restart();
            settle_and_undo_plan(plan, label);
        }
        std::printf("onto an unpluggable disk: %d of %d runs killed at random moments\n", killed,
                    kRandomKills / 2);
    }

    // Photos of a root on the disk, killed on their way into the disk's Trash.
    const std::string photos_root = (disk.mount_point / "Photos").string();
    fs::create_directories(photos_root);
    exec("INSERT INTO roots (path, added_at) VALUES ('" + photos_root + "', 0)");
    std::vector<int64_t> on_disk;
    for (int i = 0; i < 3; ++i)
        on_disk.push_back(index_file(photos_root + "/D" + std::to_string(i) + ".JPG",
                                     "disk photo " + std::to_string(i), i));
    std::string list;
    for (auto id : on_disk) list += (list.empty() ? "" : ",") + std::to_string(id);
    app.reset();
    const fs::path data = dir.path();
    auto r = testkit::run_forked_killed_after(
        [&] { return run_operation(data, Op::Trash, list); }, {{"TAVRIN_TEST_KILL_AT", "trash-moved:2"}},
        std::nullopt);
    ASSERT_TRUE(r.killed_itself()) << (r.hung ? "given up: the child did nothing for a minute" : "");
    disk.unplug();
    restart();
    EXPECT_EQ(count("SELECT count(*) FROM trash_journal WHERE ok = 0 AND error IS NULL"), 1);
    EXPECT_EQ(count("SELECT count(*) FROM trash_journal WHERE error = '" + lost + "'"), 0);
    EXPECT_NE(text("SELECT note FROM trash_batches ORDER BY id DESC LIMIT 1").find("磁盘没有接上"),
              std::string::npos);
    disk.plug();
    restart();
    expect_nothing_in_flight("the Trash with the disk back");
    std::string batch = text("SELECT id FROM trash_batches ORDER BY id DESC LIMIT 1");
    EXPECT_EQ(text("SELECT note FROM trash_batches WHERE id = " + batch).find("磁盘没有接上"),
              std::string::npos);
    auto back = trash::undo_trash_batch(state(), app->jobs.trash, std::stoll(batch), now_unix_secs());
    ASSERT_TRUE(back) << back.error().debug();
    EXPECT_TRUE(back->fully_undone) << (back->failures.empty() ? "" : back->failures[0].message);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(testkit::read_file(photos_root + "/D" + std::to_string(i) + ".JPG"),
                  "disk photo " + std::to_string(i));
}
