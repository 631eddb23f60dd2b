// A later scan that meets many new files sets the scattered indexes aside, tells
// the text indexes of its new rows at its end and makes the indexes again: the
// rows, marks, faces and edits come out as the row-by-row path makes them, and a
// process killed at any step of it, or at a random moment, leaves a library
// that opens whole and agrees with the disk after the next scan.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "fsops/file_fingerprint.hpp"
#include "index/assets.hpp"
#include "lib/fd.hpp"
#include "media/live_photo.hpp"
#include "scan/index_upkeep.hpp"
#include "scan/runner.hpp"
#include "scan/seams.hpp"
#include "scan/tables.hpp"
#include "support/process.hpp"

#include <fmt/format.h>

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr const char* kFillDirEnv = "TAVRIN_LATER_FILL_DIR";
// New files of a root from which these tests' scans set the indexes aside.
constexpr int64_t kFillRows = 10;

// Stands in for the media probe: what the walk knows, a capture time and a
// camera from the file's first bytes, a Live Photo movie when there is one,
// and what the file holds, as the probe keeps it.
domain::ProbeResult stand_in_probe(const domain::ProbeInput& in) {
    domain::ProbeResult r;
    r.path = in.path.string();
    r.filename = in.path.filename().string();
    r.volume_id = in.volume_id;
    r.size = in.size;
    r.mtime = in.mtime;
    if (UniqueFd fd(::open(in.path.c_str(), O_RDONLY | O_CLOEXEC)); fd)
        r.fingerprint = fsops::file_fingerprint(fd.get());
    std::ifstream f(in.path, std::ios::binary);
    std::string head(8, '\0');
    f.read(head.data(), 8);
    head.resize(static_cast<std::size_t>(f.gcount()));
    r.captured_at_local = 1'500'000'000 + static_cast<int64_t>(std::hash<std::string>{}(head) % 100'000'000);
    r.camera_model = "Cam " + head.substr(0, 1);
    const bool video = scan::is_video_extension(in.ext);
    r.kind = video ? domain::AssetKind::Video : domain::AssetKind::Image;
    if (video) {
        r.video_probe_version = 1;
        r.duration_ms = static_cast<int64_t>(in.size) * 10;
    }
    r.width = 4;
    r.height = 3;
    if (auto mov = media::find_live_companion(r.path)) {
        r.kind = domain::AssetKind::LivePair;
        r.live_motion_path = mov->string();
    }
    return r;
}

// The hooks of these scans: the stand-in probe, and from how many new files a
// root sets the indexes aside. `aside` learns, at each write, whether the
// scattered indexes were set aside.
void use_fill_hooks(int64_t fill_rows, std::vector<bool>* aside = nullptr) {
    scan::ScanHooks hooks;
    hooks.probe = stand_in_probe;
    hooks.later_fill_rows = fill_rows;
    if (aside)
        hooks.upsert = [aside](index::Connection& c, std::span<const domain::ProbeResult> rows,
                               int64_t now) -> Result<std::size_t> {
            aside->push_back(c.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE name = "
                                           "'idx_assets_sort_name'")
                                 ->value_or(1) == 0);
            auto n = index::upsert_batch(c, rows, now);
            if (!n) return fail(n.error());
            return static_cast<std::size_t>(*n);
        };
    scan::set_scan_hooks_for_tests(hooks);
}

void scan_to_end(LibraryApp& app) {
    auto channel = std::make_shared<ChannelLog>();
    ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
    ASSERT_FALSE(channel->messages().empty());
    EXPECT_EQ(channel->messages().back()["phase"], "done") << channel->messages().back().dump();
}

std::string rows_text(index::Connection& c, const std::string& sql) {
    std::string out;
    auto st = c.prepare(sql);
    EXPECT_TRUE(st) << sql;
    if (!st) return out;
    while (*st->step()) {
        for (int k = 0; k < st->column_count(); ++k) {
            std::string name = sqlite3_column_name(st->raw(), k);
            if (name == "id" || name == "created_at" || name == "updated_at" ||
                name == "last_scanned_at" || name == "added_at")
                continue;
            out += name + "=" + st->opt_text(k).value_or("NULL") + "|";
        }
        out += "\n";
    }
    return out;
}

// What the scan leaves, as one text: every row by path (ids and times aside)
// with its faces and edit, the archived marks left, the roots' outcomes, the
// schema, the counters, what is set aside, the text indexes' settings and what
// they find; both text indexes are checked whole on the way.
std::string fill_image(index::Connection& c) {
    std::string out = rows_text(c, "SELECT * FROM assets ORDER BY path");
    out += rows_text(c, "SELECT a.path, f.bbox_json FROM faces f JOIN assets a ON a.id = f.asset_id "
                      "ORDER BY a.path");
    out += rows_text(c, "SELECT a.path, s.edit_json, s.has_edit FROM sidecars s JOIN assets a ON "
                      "a.id = s.asset_id ORDER BY a.path");
    out += rows_text(c, "SELECT * FROM detached_marks ORDER BY path");
    out += rows_text(c, "SELECT path, last_scan_state FROM roots ORDER BY path");
    out += rows_text(c, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    out += rows_text(c, "SELECT * FROM library_counts ORDER BY 1, 2, 3, 4, 5, 6");
    out += rows_text(c, "SELECT * FROM deferred_indexes");
    out += rows_text(c, "SELECT * FROM fts_behind");
    for (const char* term : {"second", "fresh", "IMG_", "kept", "clip", "moved", "Bergen"})
        out += rows_text(c, std::string("SELECT a.path FROM assets a WHERE a.id IN (SELECT rowid "
                                      "FROM assets_fts WHERE assets_fts MATCH '\"") +
                              term + "\"') OR a.id IN (SELECT rowid FROM assets_place_fts WHERE "
                                     "assets_place_fts MATCH '\"" + term + "\"') ORDER BY a.path");
    for (std::string table : {"assets_fts", "assets_place_fts"}) {
        out += rows_text(c, "SELECT k, v FROM " + table + "_config ORDER BY k");
        out += rows_text(c, "SELECT COUNT(*) FROM " + table + "_docsize");
        EXPECT_TRUE(
            c.execute_batch("INSERT INTO " + table + "(" + table + ") VALUES('integrity-check')"))
            << table;
    }
    return out;
}

std::string fill_image_of(LibraryApp& app) {
    auto db = app.lock();
    return fill_image(*db);
}

// The media files under `root` with their sizes: the scan never changes them.
std::map<std::string, uintmax_t> media_files_under(const fs::path& root) {
    std::map<std::string, uintmax_t> out;
    for (const auto& e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file()) out[e.path().string()] = e.file_size();
    return out;
}

// Copies a database page by page through SQLite, the pages in its log included.
void copy_library_whole(const fs::path& from, const fs::path& to) {
    sqlite3* src = nullptr;
    sqlite3* dst = nullptr;
    ASSERT_EQ(sqlite3_open_v2(from.c_str(), &src, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_open(to.c_str(), &dst), SQLITE_OK);
    sqlite3_backup* backup = sqlite3_backup_init(dst, "main", src, "main");
    ASSERT_NE(backup, nullptr) << sqlite3_errmsg(dst);
    EXPECT_EQ(sqlite3_backup_step(backup, -1), SQLITE_DONE);
    EXPECT_EQ(sqlite3_backup_finish(backup), SQLITE_OK);
    sqlite3_close(dst);
    sqlite3_close(src);
}

// The roots a database holds, by path, joined by '|'.
std::string root_paths_of(const fs::path& db_path) {
    sqlite3* db = nullptr;
    std::string out;
    if (sqlite3_open_v2(db_path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT path FROM roots ORDER BY path", -1, &st, nullptr) ==
            SQLITE_OK)
            while (sqlite3_step(st) == SQLITE_ROW)
                out += (out.empty() ? "" : "|") +
                       std::string(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
        sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return out;
}

// A library with a first scan behind it and the user's work on its rows (a
// favourite, marks, a typed place, a corrected date, faces, edits, marks
// archived with a removed root), then files added on disk under a second root
// and under the first, one changed, one moved, one deleted, and the removed
// root back. `home` holds the library; `pristine` is its database as the scan
// to test finds it.
class LaterFill : public ::testing::Test {
  protected:
    TempDir dir;
    fs::path home = dir / "home";
    fs::path lib = dir / "lib";
    fs::path pristine = dir / "pristine.sqlite";
    std::map<std::string, uintmax_t> files;

    void TearDown() override {
        EXPECT_TRUE(testkit::wait_for_scans());
        scan::reset_scan_hooks_for_tests();
    }

    void SetUp() override {
        fs::create_directories(home);
        for (int i = 0; i < 30; ++i)
            write_file(lib / "first/2020" / fmt::format("IMG_{:04}.jpg", i), fmt::format("{}kept", i % 7));
        write_file(lib / "first/2020/pic.png", "png kept");
        write_file(lib / "first/2020/IMG_0100.HEIC", "heic");
        write_file(lib / "first/2020/IMG_0100.MOV", "movie");
        write_file(lib / "first/2020/clip.mp4", "clip kept");
        write_file(lib / "third/a.jpg", "third a");
        write_file(lib / "third/b.jpg", "third b");
        use_fill_hooks(kFillRows);
        {
            LibraryApp app(home);
            for (const char* root : {"first", "third"})
                ASSERT_TRUE(commands::roots_add(app.context(), (lib / root).string()));
            scan_to_end(app);
            auto db = app.lock();
            const std::string first = (lib / "first/2020/").string();
            ASSERT_TRUE(db->execute_batch(fmt::format(
                "UPDATE assets SET favorite = 1 WHERE path IN ('{0}IMG_0001.jpg', '{0}IMG_0002.jpg');"
                "UPDATE assets SET cull_state = 2, cull_state_at = 5 WHERE path = '{0}IMG_0003.jpg';"
                "UPDATE assets SET place_override = 'Oslo' WHERE path = '{0}IMG_0004.jpg';"
                "UPDATE assets SET date_source_custom = 'user_override', captured_at_local = 99, "
                "captured_at_utc = 99, sort_key = 99 WHERE path = '{0}IMG_0005.jpg';"
                "UPDATE assets SET place_city = 'Bergen', place_version = 1 WHERE path IN "
                "('{0}IMG_0006.jpg', '{0}IMG_0007.jpg');"
                "INSERT INTO faces (asset_id, bbox_json, embedding, model, model_version, created_at) "
                "SELECT id, '[1,2,3,4]', x'00', 'm', 1, 0 FROM assets WHERE path IN "
                "('{0}IMG_0001.jpg', '{0}IMG_0006.jpg');"
                "INSERT INTO sidecars (asset_id, edit_json, updated_at, has_edit) "
                "SELECT id, '{{\"rotate\":90}}', 0, 1 FROM assets WHERE path IN "
                "('{0}IMG_0001.jpg', '{0}IMG_0007.jpg');"
                "UPDATE assets SET favorite = 1, cull_state = 1 WHERE path = '{1}';",
                first, (lib / "third/a.jpg").string())));
        }
        {
            // The third root goes, its marks archived, and comes back below.
            LibraryApp app(home);
            auto roots = commands::roots_list(app.context());
            ASSERT_TRUE(roots);
            for (const auto& r : *roots)
                if (r["path"] == (lib / "third").string())
                    ASSERT_TRUE(commands::roots_remove(app.context(), r["id"].get<int64_t>()));
        }
        // What the scan to test meets on disk.
        for (int i = 0; i < 300; ++i)
            write_file(lib / "second" / fmt::format("day{}", i % 3) / fmt::format("IMG_{:04}.jpg", i),
                       fmt::format("{}second fresh", i));
        write_file(lib / "second/day0/IMG_0500.HEIC", "heic 2");
        write_file(lib / "second/day0/IMG_0500.MOV", "movie 2");
        for (int i = 0; i < 40; ++i)
            write_file(lib / "first/fresh" / fmt::format("IMG_{:04}.jpg", 1000 + i), fmt::format("{}fresh", i));
        write_file(lib / "first/2020/IMG_0006.jpg", "6kept, and now longer");  // changed: faces go
        fs::rename(lib / "first/2020/IMG_0008.jpg", lib / "first/2020/moved.jpg");
        fs::remove(lib / "first/2020/IMG_0009.jpg");
        {
            LibraryApp app(home);
            for (const char* root : {"second", "third"})
                ASSERT_TRUE(commands::roots_add(app.context(), (lib / root).string()));
        }
        // The library is closed and its background work over (LibraryApp ends
        // it); copied through SQLite all the same, with whatever its log holds.
        copy_library_whole(home / "library.sqlite", pristine);
        ASSERT_EQ(root_paths_of(pristine),
                  (lib / "first").string() + "|" + (lib / "second").string() + "|" +
                      (lib / "third").string());
        files = media_files_under(lib);
    }

    void restore_pristine() {
        for (const char* tail : {"-wal", "-shm"}) fs::remove(home.string() + "/library.sqlite" + tail);
        fs::copy_file(pristine, home / "library.sqlite", fs::copy_options::overwrite_existing);
    }

    // The library after a scan from the pristine state, with indexes set aside
    // from `fill_rows` new files; `aside` learns what each write found.
    std::string scanned(int64_t fill_rows, std::vector<bool>* aside = nullptr) {
        restore_pristine();
        use_fill_hooks(fill_rows, aside);
        LibraryApp app(home);
        scan_to_end(app);
        return fill_image_of(app);
    }

    std::string full_schema() {
        TempDir other;
        LibraryApp app(other.path());
        auto db = app.lock();
        return rows_text(*db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    }
};

}  // namespace

// The rows of a scan that set the indexes aside are the rows of one that kept
// them up to date: new, changed, moved and deleted files, the user's marks,
// faces, edits and archived marks, and the text indexes.
TEST_F(LaterFill, GivesTheRowsOfTheRowByRowPath) {
    std::vector<bool> kept_aside, fill_aside;
    const std::string kept = scanned(1'000'000, &kept_aside);
    const std::string filled = scanned(kFillRows, &fill_aside);
    EXPECT_EQ(filled, kept);
    // The first root's and the second's writes found the indexes set aside; the
    // third root, two files back, kept them up to date.
    ASSERT_GE(fill_aside.size(), 3u);
    EXPECT_TRUE(fill_aside.front());
    EXPECT_FALSE(fill_aside.back());
    for (bool a : kept_aside) EXPECT_FALSE(a);
    // What the scan had to do was done.
    EXPECT_NE(filled.find("second/day2/IMG_0299.jpg"), std::string::npos);
    EXPECT_NE(filled.find("moved.jpg"), std::string::npos);
    EXPECT_EQ(media_files_under(lib), files);
    LibraryApp app(home);
    auto db = app.lock();
    const std::string first = (lib / "first/2020/").string();
    auto text = [&](const std::string& sql) {
        auto st = db->prepare(sql);
        return *st->step() ? st->opt_text(0).value_or("NULL") : "no row";
    };
    EXPECT_EQ(text("SELECT group_concat(filename, ' ') FROM (SELECT filename FROM assets WHERE "
                   "favorite = 1 ORDER BY filename)"),
              "IMG_0001.jpg IMG_0002.jpg a.jpg");
    EXPECT_EQ(text("SELECT status FROM assets WHERE path = '" + first + "IMG_0009.jpg'"), "missing");
    EXPECT_EQ(text("SELECT COUNT(*) FROM faces"), "1");  // the changed file's face went
    EXPECT_EQ(text("SELECT COUNT(*) FROM sidecars WHERE has_edit = 1"), "2");
    EXPECT_EQ(text("SELECT COUNT(*) FROM detached_marks"), "0");
}

// The child of the kill tests: the scan over the pristine library, to its end.
TEST(LaterFillKillChild, Run) {
    const char* dir_env = std::getenv(kFillDirEnv);
    if (!dir_env) GTEST_SKIP() << "runs only as the child of the kill tests";
    const fs::path dir = dir_env;
    use_fill_hooks(kFillRows);
    LibraryApp app(dir / "home");
    write_file(dir / "started", "1");
    auto channel = std::make_shared<ChannelLog>();
    ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
    std::_Exit(channel->messages().back()["phase"] == "done" ? 0 : 3);
}

// The child of the remake's kill tests: a start's upkeep of what a killed scan left.
TEST(LaterFillKillChild, Upkeep) {
    const char* dir_env = std::getenv(kFillDirEnv);
    if (!dir_env) GTEST_SKIP() << "runs only as the child of the kill tests";
    LibraryApp app(fs::path(dir_env) / "home");
    std::_Exit(scan::run_index_upkeep(*app.state()) ? 0 : 3);
}

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomFillKills = 6;
#else
constexpr int kRandomFillKills = 20;
#endif

class LaterFillKills : public LaterFill {
  protected:
    std::string reference, schema;

    void SetUp() override {
        LaterFill::SetUp();
        if (HasFatalFailure()) return;
        reference = scanned(kFillRows);
        schema = full_schema();
    }

    std::vector<std::pair<std::string, std::string>> child_env() {
        return {{kFillDirEnv, dir.path().string()}};
    }

    // What a killed scan leaves: a library that opens, whose start makes every
    // index and both text indexes whole again, and after the next scan the rows
    // of a scan that was never killed; the files as they were.
    void check_after(const std::string& when) {
        SCOPED_TRACE(when);
        use_fill_hooks(kFillRows);
        {
            LibraryApp app(home);
            ASSERT_TRUE(scan::run_index_upkeep(*app.state()));
            auto db = app.lock();
            EXPECT_EQ(rows_text(*db, "SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY "
                                   "type, name"),
                      schema);
            EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM deferred_indexes")->value_or(-1), 0);
            EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM fts_behind")->value_or(-1), 0);
            for (std::string table : {"assets_fts", "assets_place_fts"})
                EXPECT_TRUE(db->execute_batch("INSERT INTO " + table + "(" + table +
                                              ") VALUES('integrity-check')"))
                    << table;
        }
        LibraryApp app(home);
        scan_to_end(app);
        EXPECT_EQ(fill_image_of(app), reference);
        EXPECT_EQ(media_files_under(lib), files);
    }
};

}  // namespace

// The kill hook at every step of the scan's fill: setting the indexes aside,
// a batch written, the text indexes caught up, an index made again; in the
// first root and in the second.
TEST_F(LaterFillKills, AtEveryStep) {
    const char* points[] = {"scan:fill-began:1",    "scan:fill-began:2",    "scan:batch-written:1",
                            "scan:batch-written:2", "scan:batch-written:3", "scan:text-caught-up:1",
                            "scan:text-caught-up:2", "scan:index-made:1",   "scan:index-made:30"};
    for (const char* point : points) {
        restore_pristine();
        auto env = child_env();
        env.emplace_back("TAVRIN_TEST_KILL_AT", point);
        const int status = run_own_test("LaterFillKillChild.Run", env);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
        check_after(point);
        if (HasFailure()) return;
    }
}

// The start after a killed scan makes its indexes again in the background; that
// killed in turn, at its steps, is finished by the start after.
TEST_F(LaterFillKills, ARemakeKilledInTurnIsFinishedByTheStartAfter) {
    for (const char* point :
         {"upkeep:text-caught-up:1", "upkeep:index-made:1", "upkeep:index-made:20"}) {
        restore_pristine();
        auto env = child_env();
        env.emplace_back("TAVRIN_TEST_KILL_AT", "scan:batch-written:2");
        int status = run_own_test("LaterFillKillChild.Run", env);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
        env.back().second = point;
        status = run_own_test("LaterFillKillChild.Upkeep", env);
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
        check_after(point);
        if (HasFailure()) return;
    }
}

// Killed from outside at random moments of its work.
TEST_F(LaterFillKills, AtRandomMoments) {
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rng(seed);
    std::cout << "[ seed  ] " << seed << "\n";
    // Starts the child and, from the moment it has its library open, kills it
    // after `delay` (never: it runs to its end, and `ran` learns how long).
    auto run_child = [&](std::optional<std::chrono::microseconds> delay,
                         std::chrono::microseconds* ran = nullptr) {
        restore_pristine();
        return run_own_test_killed_after("LaterFillKillChild.Run", child_env(), dir / "started", delay, ran);
    };
    // How long the scan takes here, once: the kills fall inside it.
    std::chrono::microseconds work{0};
    const int timed = run_child(std::nullopt, &work);
    ASSERT_TRUE(WIFEXITED(timed) && WEXITSTATUS(timed) == 0) << timed;
    check_after("uninterrupted");
    std::uniform_int_distribution<int64_t> delay(0, work.count());
    int killed = 0;
    for (int k = 0; k < kRandomFillKills && !HasFailure(); ++k) {
        const auto after = std::chrono::microseconds(delay(rng));
        const int status = run_child(after);
        if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) ++killed;
        else EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
        check_after(fmt::format("killed after {} µs", after.count()));
    }
    std::cout << "[ kills ] " << killed << " of " << kRandomFillKills << " at random moments\n";
}
