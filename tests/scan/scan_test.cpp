#include <gtest/gtest.h>
#include <sqlite3.h>
#include <tbb/global_control.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <future>
#include <map>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "diagnostics/events.hpp"
#include "fsops/file_fingerprint.hpp"
#include "index/assets.hpp"
#include "media/live_photo.hpp"
#include "scan/root_scan.hpp"
#include "scan/runner.hpp"
#include "scan/seams.hpp"
#include "scan/tables.hpp"
#include "scan/walker.hpp"
#include "lib/fd.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
namespace fs = std::filesystem;

namespace {

// Stands in for the media probe: what the walk knows, fixed dimensions, a Live
// Photo movie when there is one, and status error for files that begin with "BAD".
domain::ProbeResult fake_probe(const domain::ProbeInput& in) {
    domain::ProbeResult r;
    r.path = in.path.string();
    r.filename = in.path.filename().string();
    r.volume_id = in.volume_id;
    r.size = in.size;
    r.mtime = in.mtime;
    r.captured_at_local = in.mtime;
    r.captured_at_utc = in.mtime;
    bool video = scan::is_video_extension(in.ext);
    r.kind = video ? domain::AssetKind::Video : domain::AssetKind::Image;
    if (video) r.video_probe_version = 1;
    if (in.ext != "png") {
        r.width = 4;
        r.height = 3;
    }
    if (auto mov = media::find_live_companion(r.path)) {
        r.kind = domain::AssetKind::LivePair;
        r.live_motion_path = mov->string();
    }
    std::ifstream f(in.path, std::ios::binary);
    char head[3] = {};
    f.read(head, 3);
    if (std::string_view(head, 3) == "BAD") r.status = domain::AssetStatus::Error;
    return r;
}

struct Scan : ::testing::Test {
    testkit::TempDir dir;
    testkit::LibraryApp app{dir.path()};
    fs::path lib = dir / "lib";
    std::atomic<int> probes{0};

    void SetUp() override {
        fs::create_directories(lib);
        scan::set_scan_hooks_for_tests({[this](const domain::ProbeInput& in) {
                                            ++probes;
                                            return fake_probe(in);
                                        },
                                        nullptr, nullptr});
    }
    void TearDown() override {
        EXPECT_TRUE(testkit::wait_for_scans());
        scan::reset_scan_hooks_for_tests();
    }

    int64_t add_root(const fs::path& p) {
        auto r = commands::roots_add(app.context(), p.string());
        EXPECT_TRUE(r) << (r ? "" : r.error().display());
        return r ? (*r)["id"].get<int64_t>() : 0;
    }
    // Runs a whole scan and returns its channel messages.
    std::vector<Json> run_scan(std::optional<std::vector<int64_t>> ids = std::nullopt) {
        auto channel = std::make_shared<testkit::ChannelLog>();
        auto started = commands::scan_start(app.context(), channel, ids);
        EXPECT_TRUE(started) << (started ? "" : started.error().display());
        EXPECT_TRUE(testkit::wait_for_scans());
        return channel->messages();
    }
    int64_t count(const std::string& sql) {
        auto db = app.lock();
        return db->query_int64(sql)->value_or(-1);
    }
    std::string text(const std::string& sql) {
        auto db = app.lock();
        auto st = db->prepare(sql);
        return *st->step() ? st->opt_text(0).value_or("NULL") : "no row";
    }
};

std::vector<std::string> phases(const std::vector<Json>& msgs) {
    std::vector<std::string> out;
    for (const auto& m : msgs) out.push_back(m["phase"].get<std::string>());
    return out;
}

}  // namespace

TEST(ScanRules, DirectoryFilter) {
    using scan::DirChild;
    using scan::EntryType;
    std::optional<std::string> home = "/home/u/";
    struct Case {
        std::string dir, name;
        EntryType type;
        bool keep;
    };
    std::vector<Case> cases = {
        {"/home/u", "Library", EntryType::Dir, false},
        {"//home/./u", "Library", EntryType::Dir, false},
        {"/home/u/x", "Library", EntryType::Dir, true},
        {"/home/u", "Library", EntryType::File, true},
        {"/p", "node_modules", EntryType::Dir, false},
        {"/p", "Node_Modules", EntryType::Dir, true},
        {"/p", "Tools.APP", EntryType::Dir, false},
        {"/p", "My.photoslibrary", EntryType::Dir, false},
        {"/p", "x.lrdata", EntryType::Dir, false},
        {"/p", "x.lrdata", EntryType::Error, true},
        {"/p", "2020", EntryType::Dir, true},
    };
    for (const auto& c : cases) {
        DirChild child;
        child.name = c.name;
        child.type = c.type;
        EXPECT_EQ(scan::keep_scan_dir_entry(c.dir, child, home), c.keep) << c.dir << " " << c.name;
    }
    DirChild lib;
    lib.name = "Library";
    lib.type = EntryType::Dir;
    EXPECT_TRUE(scan::keep_scan_dir_entry("/home/u", lib, std::nullopt));
    EXPECT_TRUE(scan::is_skipped_dir_name("Library"));
}

// The walk reads folders on threads of its own, so it ends where the shared
// task pool gives it no worker (a machine of one core, or every worker busy
// in another pool).
TEST(ScanWalk, EndsWithoutAWorkerOfTheSharedPool) {
    testkit::TempDir dir;
    std::filesystem::create_directories(dir / "a" / "b");
    std::filesystem::create_directories(dir / "c");
    testkit::write_file(dir / "a" / "b" / "f.jpg", "x");
    tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
    std::set<std::string> seen;
    const std::string root = dir.path().string();
    scan::walk_tree(root, {}, [&](scan::WalkEntry& e) {
        seen.insert(e.path.substr(root.size() + 1));
        return true;
    });
    EXPECT_EQ(seen, (std::set<std::string>{"a", "a/b", "a/b/f.jpg", "c"}));
}

TEST_F(Scan, StreamsProgressThenDoneEventAndCountsEveryKindOfEntry) {
    testkit::TempDir diag;
    diagnostics::reset_session_for_tests();
    diagnostics::set_diagnostics_dir(diag.path());

    for (int i = 0; i < 598; ++i)
        testkit::write_file(
            lib / ("d" + std::to_string(i % 7)) / ("p" + std::to_string(i) + ".JPG"), "j");
    testkit::write_file(lib / "live/IMG_0001.HEIC", "h");
    testkit::write_file(lib / "live/IMG_0001.MOV", "m");   // motion part: counted, never probed
    testkit::write_file(lib / "clips/alone.mov", "m");     // an ordinary video
    testkit::write_file(lib / "notes.txt", "t");           // unsupported
    testkit::write_file(lib / "bad\xff.jpg", "x");         // name not UTF-8
    testkit::write_file(lib / "caf\xe9/in.jpg", "x");      // folder not UTF-8
    testkit::write_file(lib / ".hidden/h.jpg", "x");       // never seen
    testkit::write_file(lib / "node_modules/n.jpg", "x");  // never entered
    testkit::write_file(lib / "Tools.APP/t.jpg", "x");
    testkit::write_file(lib / "Node_Modules/kept.jpg", "x");
    testkit::write_file(lib / "broken.png", "BAD");
    fs::create_directories(dir / "elsewhere");
    testkit::write_file(dir / "elsewhere/out.jpg", "x");
    fs::create_symlink(dir / "elsewhere/out.jpg", lib / "link.jpg");
    fs::create_directory_symlink(dir / "elsewhere", lib / "linked-folder");
    add_root(lib);

    auto msgs = run_scan();
    ASSERT_TRUE(app.wait_for_event("scan://done"));
    // 598 + HEIC + MOV + alone.mov + kept.jpg + broken.png = 603 candidates; 602 probed
    // in batches of 256: 256, 256 and the rest (less the motion part). Batches that wait
    // for the writer are written together, with one message: one to three messages.
    auto probing = phases(msgs);
    ASSERT_GE(probing.size(), 3u);
    EXPECT_EQ(probing.front(), "walking");
    EXPECT_EQ(probing.back(), "done");
    probing.erase(probing.begin());
    probing.pop_back();
    EXPECT_LE(probing.size(), 3u);
    EXPECT_EQ(probing, std::vector<std::string>(probing.size(), "probing"));
    for (std::size_t i = 2; i + 1 < msgs.size(); ++i)
        EXPECT_GT(msgs[i]["indexed"].get<int>(), msgs[i - 1]["indexed"].get<int>());
    EXPECT_EQ(msgs[0]["currentRoot"], "lib");
    EXPECT_EQ(msgs[0]["currentFile"], nullptr);
    EXPECT_EQ(msgs[1]["currentRoot"], "lib");
    EXPECT_TRUE(msgs[1]["currentFile"].is_string());
    const Json& done = msgs.back();
    EXPECT_EQ(done["currentRoot"], nullptr);
    EXPECT_EQ(done["currentFile"], nullptr);
    EXPECT_EQ(done["rootsDone"], 1);
    EXPECT_EQ(done["rootsTotal"], 1);
    EXPECT_EQ(done["filesSeen"], 606);
    EXPECT_EQ(done["candidates"], 603);
    EXPECT_EQ(done["indexed"], 602);
    EXPECT_EQ(done["unchanged"], 0);
    EXPECT_EQ(done["failed"], 1);
    EXPECT_EQ(done["skippedUnsupported"], 1);
    EXPECT_EQ(done["skippedInvalidName"], 2);
    EXPECT_EQ(done["skippedUnreadable"], 0);
    EXPECT_EQ(done["message"], nullptr);
    std::vector<std::string> keys;
    for (auto& [k, v] : done.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{
                  "phase", "currentRoot", "currentFile", "rootsDone", "rootsTotal", "filesSeen",
                  "candidates", "indexed", "unchanged", "failed", "skippedUnsupported",
                  "skippedInvalidName", "skippedUnreadable", "elapsedMs", "message"}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].second, done);

    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 602);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path GLOB '*.MOV'"), 0);
    EXPECT_EQ(text("SELECT live_motion_path FROM assets WHERE filename = 'IMG_0001.HEIC'"),
              (lib / "live/IMG_0001.MOV").string());
    EXPECT_EQ(text("SELECT last_scan_state FROM roots"), "done");
    EXPECT_EQ(*commands::scan_status(app.context()),
              (Json{{"running", false}, {"cancelled", false}, {"rootsTotal", 0}}));

    std::string log = testkit::read_file(diag / "events.jsonl");
    auto line = SortedJson::parse(log.substr(0, log.find('\n')));
    EXPECT_EQ(line["kind"], "scan");
    EXPECT_EQ(line["completed"], true);
    EXPECT_EQ(line["scanned"], 606);
    EXPECT_EQ(line["roots"], 1);
    diagnostics::reset_session_for_tests();
}

// The walk runs ahead of the writes: a message tells the files found so far
// beside those written, so that the two numbers say how far the scan is. The
// first write waits here until every file has been probed (and so found).
TEST_F(Scan, ProgressTellsTheFilesFoundAheadOfThoseWritten) {
    constexpr int kFiles = 600;
    for (int i = 0; i < kFiles; ++i) testkit::write_file(lib / ("p" + std::to_string(i) + ".jpg"), "j");
    add_root(lib);
    std::atomic<bool> gave_up{false};
    std::atomic<bool> writing{false};
    scan::ScanHooks hooks;
    // Batches are probed one after another: the second batch's probes wait
    // until the first write has begun, so that the first write holds the first
    // batch alone however the threads are scheduled.
    hooks.probe = [&](const domain::ProbeInput& in) {
        if (++probes > int(scan::kScanBatchSize)) {
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
            while (!writing && !gave_up)
                if (std::chrono::steady_clock::now() > deadline)
                    gave_up = true;
                else
                    std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return fake_probe(in);
    };
    hooks.upsert = [&](index::Connection& conn, std::span<const domain::ProbeResult> rows,
                       int64_t now) -> Result<std::size_t> {
        writing = true;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(2);
        while (probes.load() < kFiles && !gave_up)
            if (std::chrono::steady_clock::now() > deadline)
                gave_up = true;
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        auto n = index::upsert_batch(conn, rows, now);
        if (!n) return fail(n.error());
        return static_cast<std::size_t>(*n);
    };
    scan::set_scan_hooks_for_tests(hooks);

    auto msgs = run_scan();
    ASSERT_FALSE(gave_up) << "the files were never all probed";
    ASSERT_GE(msgs.size(), 4u);
    EXPECT_EQ(msgs[1]["phase"], "probing");
    EXPECT_EQ(msgs[1]["candidates"], kFiles);
    EXPECT_EQ(msgs[1]["indexed"], scan::kScanBatchSize);
    for (std::size_t i = 1; i + 1 < msgs.size(); ++i) {
        EXPECT_EQ(msgs[i]["candidates"], kFiles) << i;
        EXPECT_LE(msgs[i]["indexed"].get<int>(), kFiles) << i;
    }
    EXPECT_EQ(msgs.back()["phase"], "done");
    EXPECT_EQ(msgs.back()["indexed"], kFiles);
}

TEST_F(Scan, RescanSkipsUpToDateRowsAndMarksDeletedFilesMissing) {
    for (auto name : {"a.jpg", "b.jpg", "c.jpg", "pic.png", "raw.heic", "clip.mp4"})
        testkit::write_file(lib / "2020" / name, "x");
    testkit::write_file(dir / "lib2/other.jpg", "x");  // a sibling root sharing the prefix
    testkit::write_file(lib / "live/IMG_2.MOV", "m");  // a video alone, until its still comes
    add_root(lib);
    add_root(dir / "lib2");
    run_scan();
    {
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(
            "UPDATE assets SET updated_at = 7, status = 'missing' WHERE filename = 'c.jpg';"
            "UPDATE assets SET width = NULL, height = NULL WHERE filename = 'raw.heic';"
            "UPDATE assets SET probe_version = 2 WHERE filename = 'b.jpg'"));
    }
    fs::remove(lib / "2020/a.jpg");
    fs::remove(lib / "2020/c.jpg");
    fs::remove(dir / "lib2/other.jpg");
    testkit::write_file(lib / "live/IMG_2.jpg", "s");
    probes = 0;

    auto msgs = run_scan(std::vector<int64_t>{1});
    // b.jpg (old probe version), pic.png (no dimensions) and the new still are probed;
    // the HEIC without dimensions and the video are up to date; the movie's own row goes.
    EXPECT_EQ(probes.load(), 3);
    EXPECT_EQ(phases(msgs), (std::vector<std::string>{"walking", "probing", "done"}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE filename = 'IMG_2.MOV'"), 0);
    EXPECT_EQ(text("SELECT live_motion_path FROM assets WHERE filename = 'IMG_2.jpg'"),
              (lib / "live/IMG_2.MOV").string());
    EXPECT_EQ(msgs.back()["unchanged"], 2);
    EXPECT_EQ(msgs.back()["rootsTotal"], 1);
    EXPECT_EQ(text("SELECT status FROM assets WHERE filename = 'a.jpg'"), "missing");
    EXPECT_EQ(count("SELECT updated_at = (SELECT last_scanned_at FROM roots WHERE id = 1) "
                    "FROM assets WHERE filename = 'a.jpg'"),
              1);
    EXPECT_EQ(count("SELECT updated_at FROM assets WHERE filename = 'c.jpg'"), 7);
    EXPECT_EQ(text("SELECT status FROM assets WHERE filename = 'other.jpg'"), "ok");

    // Nothing changed since: only the walking and done messages.
    probes = 0;
    fs::remove(lib / "2020/pic.png");
    auto again = run_scan(std::vector<int64_t>{1});
    EXPECT_EQ(phases(again), (std::vector<std::string>{"walking", "done"}));
    EXPECT_EQ(probes.load(), 0);
}

// A rescan checks each file against its row on the threads that read the
// folders, from known rows read in several parts of the table: it meets every
// change a first scan of the same disk finds, though each folder's own time is
// put back after its files changed, and counts every file as a walk does.
TEST_F(Scan, ARescanMeetsEveryChangeAFirstScanFindsWhateverTheFoldersTimes) {
    auto use_hooks = [&](std::atomic<int>* counter) {
        scan::ScanHooks hooks;
        hooks.probe = [counter](const domain::ProbeInput& in) {
            if (counter) ++*counter;
            return fake_probe(in);
        };
        hooks.rows_a_load_part = 7;
        scan::set_scan_hooks_for_tests(hooks);
    };
    use_hooks(&probes);
    for (int d = 0; d < 12; ++d)
        for (int f = 0; f < 20; ++f)
            testkit::write_file(
                lib / ("d" + std::to_string(d)) / ("p" + std::to_string(f) + ".jpg"),
                "photo " + std::to_string(d * 100 + f));
    testkit::write_file(lib / "live/IMG_1.HEIC", "h");
    testkit::write_file(lib / "live/IMG_1.MOV", "m");
    testkit::write_file(lib / "live/IMG_2.HEIC", "h2");
    testkit::write_file(lib / "live/IMG_2.MOV", "m2");
    testkit::write_file(lib / "d0/notes.txt", "t");
    testkit::write_file(lib / "d0/bad\xff.jpg", "x");
    add_root(lib);
    run_scan();
    ASSERT_EQ(count("SELECT COUNT(*) FROM assets"), 242);

    std::map<fs::path, fs::file_time_type> folder_times;
    for (const auto& e : fs::directory_iterator(lib))
        if (e.is_directory()) folder_times[e.path()] = fs::last_write_time(e.path());
    auto later = [](const fs::path& p) {
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(7));
    };
    testkit::write_file(lib / "d1/p1.jpg", "photo 101, now longer");  // size changed
    testkit::write_file(lib / "d2/p2.jpg", "PHOTO 202");              // same size,
    later(lib / "d2/p2.jpg");                                         // another time
    fs::remove(lib / "d3/p3.jpg");                                    // deleted
    testkit::write_file(lib / "d4/new.jpg", "new");                   // added
    fs::rename(lib / "d5/p5.jpg", lib / "d6/moved.jpg");              // moved
    fs::remove(lib / "live/IMG_2.MOV");                               // a still alone now
    for (const auto& [folder, time] : folder_times) fs::last_write_time(folder, time);

    probes = 0;
    auto msgs = run_scan();
    const Json& done = msgs.back();
    EXPECT_EQ(done["phase"], "done");
    // The changed, the added, the moved and the still that lost its movie.
    EXPECT_EQ(probes.load(), 5);
    EXPECT_EQ(done["indexed"], 5);
    EXPECT_EQ(done["filesSeen"], 245);
    EXPECT_EQ(done["candidates"], 243);
    EXPECT_EQ(done["unchanged"], 237);
    EXPECT_EQ(done["skippedUnsupported"], 1);
    EXPECT_EQ(done["skippedInvalidName"], 1);
    EXPECT_EQ(text("SELECT group_concat(path, ' ') FROM (SELECT substr(path, " +
                   std::to_string(lib.string().size() + 2) +
                   ") AS path FROM assets WHERE status = 'missing' ORDER BY path)"),
              "d3/p3.jpg d5/p5.jpg");

    // The rows a first scan of the same disk makes, less the missing ones.
    auto present = [](testkit::LibraryApp& a) {
        auto db = a.lock();
        std::string out;
        auto st = db->prepare(
            "SELECT path, size, mtime, kind, live_motion_path FROM assets "
            "WHERE status <> 'missing' ORDER BY path");
        while (*st->step())
            out += st->text(0) + " " + st->text(1) + " " + st->text(2) + " " + st->text(3) + " " +
                   st->opt_text(4).value_or("-") + "\n";
        return out;
    };
    testkit::TempDir other;
    testkit::LibraryApp fresh{other.path()};
    use_hooks(nullptr);
    ASSERT_TRUE(commands::roots_add(fresh.context(), lib.string()));
    auto channel = std::make_shared<testkit::ChannelLog>();
    ASSERT_TRUE(commands::scan_start(fresh.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
    EXPECT_EQ(present(app), present(fresh));
    EXPECT_NE(present(app).find("/d6/moved.jpg"), std::string::npos);
}

// Hidden files are the user's to keep and never indexed: the scan removes
// nothing, whatever the name looks like (what a killed write of ours leaves is
// removed at start-up, by the name its journal kept).
TEST_F(Scan, LeavesEveryHiddenFileAlone) {
    const std::vector<std::string> hidden = {".a.jpg.tavrin-copy", ".tavrin-notes.txt", ".tavrin-config",
                                             ".tavrin-edit-999999999-01-1.jpg",
                                             ".tavrin-copy-999999999-0123456789abcdef.jpg"};
    testkit::write_file(lib / "2020/a.jpg", "x");
    for (const auto& name : hidden) testkit::write_file(lib / "2020" / name, "user " + name);
    add_root(lib);
    run_scan();
    for (const auto& name : hidden) EXPECT_EQ(testkit::read_file(lib / "2020" / name), "user " + name);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 1);
    EXPECT_EQ(text("SELECT filename FROM assets"), "a.jpg");
}

TEST_F(Scan, UnreadableFoldersKeepEveryRowOutOfTheMissingMarks) {
    testkit::write_file(lib / "open/a.jpg", "x");
    testkit::write_file(lib / "locked/b.jpg", "x");
    testkit::write_file(lib / "gone.jpg", "x");
    add_root(lib);
    run_scan();
    ASSERT_EQ(count("SELECT COUNT(*) FROM assets WHERE status = 'ok'"), 3);
    fs::remove(lib / "gone.jpg");

    std::string locked = (lib / "locked").string();
    scan::set_scan_hooks_for_tests(
        {fake_probe, nullptr, [locked](const std::string& d) { return d == locked ? EACCES : 0; }});
    auto msgs = run_scan();
    EXPECT_EQ(msgs.back()["phase"], "done");
    EXPECT_EQ(msgs.back()["skippedUnreadable"], 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE status = 'missing'"), 0);
    EXPECT_EQ(text("SELECT last_scan_state FROM roots"), "done");
}

TEST_F(Scan, AnEmptyFolderInPlaceOfADiskNeverMarksTheLibraryMissing) {
    testkit::write_file(lib / "a.jpg", "x");
    testkit::write_file(lib / "sub/b.jpg", "x");
    int64_t id = add_root(lib);
    run_scan();
    ASSERT_EQ(count("SELECT COUNT(*) FROM assets WHERE status = 'ok'"), 2);

    // The disk goes away and leaves its empty mount folder: the rows were recorded on
    // the disk's device, which the empty folder is not on.
    fs::remove_all(lib);
    fs::create_directories(lib);
    {
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch("UPDATE assets SET volume_id = '999999'"));
    }
    auto channel = std::make_shared<testkit::ChannelLog>();
    auto refused = commands::scan_start(app.context(), channel, std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().text(), "没有可用的来源目录：请先添加文件夹，或重新连接外接硬盘");
    EXPECT_FALSE(app.jobs.scan.flags.running->load());

    // Even a root that looked reachable when the scan began (the disk went away while
    // it ran) keeps its rows when the walk meets no file.
    auto db_root = [&] {
        auto db = app.lock();
        return **index::load_root_by_id(*db, id);
    }();
    scan::ProgressSink sink(
        [channel](const scan::ScanProgress& p) { channel->send(commands::scan_progress_json(p)); });
    auto state = app.state();
    scan::JobContext job{*state, sink, app.jobs.scan.flags.cancel, 100, scan::Clock::now(), 1,
                         {},     0,    scan::current_scan_hooks()};
    auto r = scan::scan_root(job, db_root);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->outcome, scan::RootOutcome::Done);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE status = 'missing'"), 0);

    // Rows of the folder's own device whose files were deleted are marked as usual.
    {
        auto db = app.lock();
        struct stat st {};
        ASSERT_EQ(::stat(lib.c_str(), &st), 0);
        ASSERT_TRUE(db->execute_batch("UPDATE assets SET volume_id = '" +
                                      std::to_string(static_cast<uint64_t>(st.st_dev)) + "'"));
    }
    run_scan();
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE status = 'missing'"), 2);
}

TEST_F(Scan, CancelWhileProbingWritesWhatWasProbedAndEndsWithoutEvent) {
    testkit::write_file(lib / "first/a.jpg", "x");
    for (int i = 0; i < 40; ++i)
        testkit::write_file(lib / "second" / (std::to_string(i) + ".jpg"), "x");
    fs::create_directories(dir / "third");
    add_root(lib / "first");
    add_root(lib / "second");
    add_root(dir / "third");
    scan::set_scan_hooks_for_tests({[this](const domain::ProbeInput& in) {
                                        if (in.path.string().find("/second/") != std::string::npos)
                                            (void)commands::scan_cancel(app.context());
                                        return fake_probe(in);
                                    },
                                    nullptr, nullptr});
    auto msgs = run_scan();
    EXPECT_EQ(phases(msgs),
              (std::vector<std::string>{"walking", "probing", "walking", "probing", "cancelled"}));
    EXPECT_EQ(msgs.back()["currentRoot"], "second");
    EXPECT_EQ(msgs.back()["rootsDone"], 1);
    EXPECT_EQ(msgs.back()["rootsTotal"], 3);
    // The files whose probe had begun when the cancel came are written; no other
    // file of the batch is probed.
    const int second = msgs[3]["indexed"].get<int>() - 1;
    EXPECT_GE(second, 1);
    EXPECT_LE(second, static_cast<int>(std::max(8u, std::thread::hardware_concurrency())));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE path LIKE '%/second/%'"), second);
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(*commands::scan_status(app.context()),
              (Json{{"running", false}, {"cancelled", true}, {"rootsTotal", 0}}));
    EXPECT_EQ(text("SELECT group_concat(COALESCE(last_scan_state, '-'), ' ') FROM "
                   "(SELECT last_scan_state FROM roots ORDER BY path)"),
              "done cancelled -");
    // Nothing is marked missing by a cancelled root.
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets WHERE status = 'missing'"), 0);
}

// The scan's thread holds what it uses: the handle that started it may go away
// while it runs (a test's does), and the scan still ends and says so where that
// handle's events went.
TEST(ScanJob, EndsAfterTheHandleThatStartedItIsGone) {
    testkit::TempDir dir;
    const fs::path lib = dir / "lib";
    testkit::write_file(lib / "a.jpg", "x");
    auto app = std::make_unique<testkit::LibraryApp>(dir.path());
    ASSERT_TRUE(commands::roots_add(app->context(), lib.string()));
    std::promise<void> probing, go_on;
    std::shared_future<void> go = go_on.get_future().share();
    std::atomic<bool> began{false};
    scan::set_scan_hooks_for_tests({[&](const domain::ProbeInput& in) {
                                        if (!began.exchange(true)) probing.set_value();
                                        go.wait();
                                        return fake_probe(in);
                                    },
                                    nullptr, nullptr});
    auto channel = std::make_shared<testkit::ChannelLog>();
    std::weak_ptr<EventSink> sink = app->event_sink();
    ASSERT_TRUE(commands::scan_start(app->context(), channel, std::nullopt));
    probing.get_future().wait();
    app.reset();
    // Only the scan holds where the events go now.
    auto events = std::static_pointer_cast<testkit::EventLog>(sink.lock());
    go_on.set_value();
    EXPECT_TRUE(testkit::wait_for_scans());
    scan::reset_scan_hooks_for_tests();
    EXPECT_EQ(channel->messages().back()["phase"], "done");
    ASSERT_TRUE(events);
    ASSERT_EQ(events->all().size(), 1u);
    EXPECT_EQ(events->all()[0].first, "scan://done");
}

TEST_F(Scan, AFailedBatchRecordsTheRootFailedAndSendsTheFirstLine) {
    testkit::write_file(lib / "a.jpg", "x");
    add_root(lib);
    scan::set_scan_hooks_for_tests({fake_probe,
                                    [](index::Connection&, std::span<const domain::ProbeResult>,
                                       int64_t) -> Result<std::size_t> {
                                        return fail(
                                            AppError::database(1, "disk I/O error\nsecond line"));
                                    },
                                    nullptr});
    auto msgs = run_scan();
    EXPECT_EQ(phases(msgs), (std::vector<std::string>{"walking", "failed"}));
    EXPECT_EQ(msgs.back()["message"], "数据库错误：disk I/O error");
    EXPECT_EQ(text("SELECT last_scan_state || ' ' || last_scan_error FROM roots"),
              "failed 数据库错误：disk I/O error");
    EXPECT_TRUE(app.events().empty());
}

TEST_F(Scan, StartRefusesInOrderAndKeepsARunningScanAlone) {
    auto channel = std::make_shared<testkit::ChannelLog>();
    auto start = [&] {
        auto r = commands::scan_start(app.context(), channel, std::nullopt);
        return r ? std::string("ok") : r.error().text();
    };
    EXPECT_EQ(start(), "没有可用的来源目录：请先添加文件夹，或重新连接外接硬盘");
    EXPECT_FALSE(app.jobs.scan.flags.running->load());

    auto& s = app.jobs;
    s.faces.flags.running->store(true);
    s.batch.busy->store(true);
    EXPECT_EQ(start(), "人脸索引正在进行，等它结束或取消后再扫描");
    s.faces.flags.running->store(false);
    EXPECT_EQ(start(), "整理任务正在进行，等它结束后再扫描");
    s.batch.busy->store(false);
    s.dedupe.flags.running->store(true);
    EXPECT_EQ(start(), "去重任务正在进行，等它结束后再扫描");
    s.dedupe.flags.running->store(false);
    s.themes.flags.running->store(true);
    EXPECT_EQ(start(), "主题索引正在进行，等它结束后再扫描");
    s.themes.flags.running->store(false);

    s.scan.flags.running->store(true);
    s.scan.flags.cancel->store(true);
    EXPECT_EQ(start(), "已有扫描在进行中");
    EXPECT_TRUE(s.scan.flags.cancel->load());
    EXPECT_EQ(*commands::scan_cancel(app.context()), true);
    s.scan.flags.running->store(false);
    EXPECT_EQ(*commands::scan_cancel(app.context()), false);

    // Only unknown ids or only an offline root: nothing to scan.
    testkit::write_file(lib / "a.jpg", "x");
    int64_t id = add_root(lib);
    fs::create_directories(dir / "gone");
    int64_t gone = add_root(dir / "gone");
    fs::remove(dir / "gone");
    auto refused = commands::scan_start(app.context(), channel, std::vector<int64_t>{gone, 999});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid_argument");
    auto msgs = run_scan(std::vector<int64_t>{999, id});
    EXPECT_EQ(msgs.back()["rootsTotal"], 1);
}

// Runs inside a child under an unprivileged user id (see the next test): scans the
// tree it is pointed at, after recording rows for files it will not be able to read.
TEST(ScanUnprivileged, DISABLED_Child) {
    const char* root = std::getenv("TAVRIN_UNPRIVILEGED_ROOT");
    ASSERT_NE(root, nullptr);
    testkit::TempDir dir;
    testkit::LibraryApp app(dir.path());
    scan::set_scan_hooks_for_tests({fake_probe, nullptr, nullptr});
    ASSERT_TRUE(commands::roots_add(app.context(), root));
    {
        auto db = app.lock();
        for (auto rel : {"/locked/b.jpg", "/open/gone.jpg"})
            ASSERT_TRUE(db->execute_batch(
                std::string("INSERT INTO assets (path, filename, size, mtime, created_at, "
                            "updated_at) VALUES ('") +
                root + rel + "', 'x', 1, 1, 1, 1)"));
    }
    auto channel = std::make_shared<testkit::ChannelLog>();
    ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
    auto db = app.lock();
    std::printf(
        "RESULT missing=%lld unreadable=%lld phase=%s\n",
        static_cast<long long>(
            db->query_int64("SELECT COUNT(*) FROM assets WHERE status = 'missing'")->value_or(-1)),
        static_cast<long long>(channel->messages().back()["skippedUnreadable"].get<int64_t>()),
        channel->messages().back()["phase"].get<std::string>().c_str());
}

TEST(ScanUnprivileged, AFolderThatCannotBeReadMarksNothingMissing) {
    if (::geteuid() != 0 || !fs::exists("/usr/bin/setpriv"))
        GTEST_SKIP() << "needs root and setpriv";
    testkit::TempDir dir;
    fs::path lib = dir / "lib";
    testkit::write_file(lib / "open/a.jpg", "x");
    testkit::write_file(lib / "locked/b.jpg", "x");
    for (auto p : {dir.path(), lib, lib / "open"}) fs::permissions(p, fs::perms(0755));
    fs::permissions(lib / "open/a.jpg", fs::perms(0644));
    fs::permissions(lib / "locked", fs::perms::none);
    std::string exe = fs::read_symlink("/proc/self/exe").string();
    // The child test runs whole, whatever shard of the suite this one runs in.
    std::string cmd =
        "env -u GTEST_TOTAL_SHARDS -u GTEST_SHARD_INDEX TAVRIN_UNPRIVILEGED_ROOT='" + lib.string() +
        "' /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups '" + exe +
        "' --gtest_also_run_disabled_tests --gtest_filter=ScanUnprivileged.DISABLED_Child "
        "2>&1";
    FILE* out = ::popen(cmd.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string text;
    char buf[4096];
    while (std::size_t n = std::fread(buf, 1, sizeof buf, out)) text.append(buf, n);
    int status = ::pclose(out);
    fs::permissions(lib / "locked", fs::perms(0755));
    ASSERT_EQ(status, 0) << text;
    EXPECT_NE(text.find("RESULT missing=0 unreadable=1 phase=done"), std::string::npos) << text;
}

TEST_F(Scan, MarksOfARemovedRootComeBackWhenTheScanMeetsTheFilesAgain) {
    testkit::write_file(lib / "fav.jpg", "x");
    testkit::write_file(lib / "dated.jpg", "x");
    testkit::write_file(lib / "plain.jpg", "x");
    int64_t id = add_root(lib);
    run_scan();
    {
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(
            "UPDATE assets SET favorite = 1 WHERE filename = 'fav.jpg';"
            "UPDATE assets SET date_source_custom = 'manual', captured_at_local = 1000, "
            "captured_at_utc = 1000, tz_offset_min = 0 WHERE filename = 'dated.jpg'"));
    }
    ASSERT_TRUE(commands::roots_remove(app.context(), id));
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ((*commands::detached_marks_stats(app.context()))["count"], 2);

    add_root(lib);
    EXPECT_EQ(count("SELECT COUNT(*) FROM assets"), 0);  // adding alone restores nothing
    run_scan();
    EXPECT_EQ(count("SELECT favorite FROM assets WHERE filename = 'fav.jpg'"), 1);
    EXPECT_EQ(count("SELECT captured_at_local = mtime FROM assets WHERE filename = 'fav.jpg'"), 1);
    EXPECT_EQ(count("SELECT captured_at_utc FROM assets WHERE filename = 'dated.jpg'"), 1000);
    EXPECT_EQ(text("SELECT date_source_custom FROM assets WHERE filename = 'dated.jpg'"), "manual");
    EXPECT_EQ(count("SELECT COUNT(*) FROM detached_marks"), 0);
}

TEST_F(Scan, RealProbeIndexesFilesAndARescanLeavesThemAlone) {
    scan::reset_scan_hooks_for_tests();
    testkit::write_file(
        lib / "2021/a.jpg",
        testkit::with_exif(testkit::encode_jpeg(32, 24),
                           testkit::TiffBuilder()
                               .ascii(testkit::Dir::Primary, 0x0110, "Cam")
                               .ascii(testkit::Dir::Exif, 0x9003, "2021:06:07 08:09:10")
                               .build()));
    testkit::write_file(lib / "2021/b.png", testkit::encode_png(8, 6));
    testkit::write_file(lib / "2021/broken.jpg", "%PDF-1.4\n%not a picture\n");
    add_root(lib);

    auto first = run_scan();
    EXPECT_EQ(first.back()["indexed"], 3);
    EXPECT_EQ(first.back()["failed"], 1);
    EXPECT_EQ(text("SELECT width || 'x' || height || ' ' || camera_model || ' ' || date_source "
                   "FROM assets WHERE filename = 'a.jpg'"),
              "32x24 Cam exif_original");
    EXPECT_EQ(text("SELECT width || 'x' || height FROM assets WHERE filename = 'b.png'"), "8x6");
    EXPECT_EQ(text("SELECT status FROM assets WHERE filename = 'broken.jpg'"), "error");

    // Good rows stay as they are; a row in error is looked at again every time.
    auto again = run_scan();
    EXPECT_EQ(again.back()["unchanged"], 2);
    EXPECT_EQ(again.back()["indexed"], 1);
}

// Every file probed keeps what it holds (its fingerprint); a row from before
// that was kept takes it at the next scan from its unchanged file, which is not
// probed again, while a file that changed is probed as always.
TEST_F(Scan, EveryRowKeepsWhatItsFileHoldsAndARowFromBeforeTakesItUnprobed) {
    scan::reset_scan_hooks_for_tests();
    testkit::write_file(lib / "a.jpg", testkit::encode_jpeg(32, 24));
    testkit::write_file(lib / "b.png", testkit::encode_png(8, 6));
    add_root(lib);
    auto holds = [](const fs::path& p) {
        UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
        std::string hex;
        for (unsigned char c : fsops::file_fingerprint(fd.get()).value_or(""))
            hex += fmt::format("{:02X}", c);
        return hex;
    };
    auto kept = [&](const char* name) {
        return text(std::string("SELECT hex(fingerprint) FROM assets WHERE filename = '") + name + "'");
    };
    run_scan();
    EXPECT_EQ(kept("a.jpg"), holds(lib / "a.jpg"));
    EXPECT_EQ(kept("b.png"), holds(lib / "b.png"));
    EXPECT_EQ(holds(lib / "a.jpg").size(), 2 * fsops::kFingerprintBytes);

    // Rows of a library from before: a.jpg as it was probed then (a fact of that
    // probe kept, which a new probe would overwrite), b.png changed since.
    {
        auto db = app.lock();
        ASSERT_TRUE(db->execute("UPDATE assets SET fingerprint = NULL, software = 'probed before'"));
    }
    testkit::write_file(lib / "b.png", testkit::encode_png(9, 6));
    auto again = run_scan();
    EXPECT_EQ(again.back()["unchanged"], 1);
    EXPECT_EQ(again.back()["indexed"], 1);
    EXPECT_EQ(kept("a.jpg"), holds(lib / "a.jpg"));
    EXPECT_EQ(text("SELECT software FROM assets WHERE filename = 'a.jpg'"), "probed before");
    EXPECT_EQ(kept("b.png"), holds(lib / "b.png"));
    EXPECT_EQ(text("SELECT coalesce(software, 'probed again') FROM assets WHERE filename = 'b.png'"),
              "probed again");
    // Taking it is no news: the scan tells of unchanged files only.
    {
        auto db = app.lock();
        ASSERT_TRUE(db->execute("UPDATE assets SET fingerprint = NULL"));
    }
    auto third = run_scan();
    EXPECT_EQ(third.back()["unchanged"], 2);
    EXPECT_EQ(phases(third), (std::vector<std::string>{"walking", "done"}));
    EXPECT_EQ(kept("a.jpg"), holds(lib / "a.jpg"));
    EXPECT_EQ(kept("b.png"), holds(lib / "b.png"));
}

namespace {

// Every row by path (ids and times aside), the schema, the counters, the text
// index's settings and what it finds, as one text.
std::string library_image(testkit::LibraryApp& app) {
    auto db = app.lock();
    std::string out;
    auto dump = [&](const std::string& sql) {
        auto st = db->prepare(sql);
        EXPECT_TRUE(st) << sql;
        if (!st) return;
        while (*st->step()) {
            for (int c = 0; c < st->column_count(); ++c) {
                std::string name = sqlite3_column_name(st->raw(), c);
                if (name == "id" || name == "created_at" || name == "updated_at") continue;
                out += name + "=" + st->opt_text(c).value_or("NULL") + "|";
            }
            out += "\n";
        }
    };
    dump("SELECT * FROM assets ORDER BY path");
    dump("SELECT type, name, tbl_name, sql FROM sqlite_master ORDER BY type, name");
    dump("SELECT * FROM library_counts ORDER BY 1, 2, 3, 4, 5, 6");
    dump("SELECT * FROM deferred_indexes");
    // The text index's settings too: a fill may tune them only while it runs.
    for (const char* term : {"2021", "a.jpg", "IMG_", "png", "broken"})
        dump(std::string("SELECT a.path FROM assets_fts f JOIN assets a ON a.id = f.rowid "
                         "WHERE assets_fts MATCH '\"") + term + "\"' ORDER BY a.path");
    // The city's index too (a scan names no city: it holds the rows, empty).
    for (std::string table : {"assets_fts", "assets_place_fts"}) {
        dump("SELECT k, v FROM " + table + "_config ORDER BY k");
        dump("SELECT COUNT(*) FROM " + table + "_docsize");
        EXPECT_TRUE(
            db->execute_batch("INSERT INTO " + table + "(" + table + ") VALUES('integrity-check')"))
            << table;
    }
    return out;
}

void write_mixed_library(const fs::path& lib) {
    for (int i = 0; i < 40; ++i) {
        std::string day = std::to_string(10 + i % 5);
        testkit::write_file(
            lib / "2021" / day / ("IMG_" + std::to_string(i) + ".jpg"),
            testkit::with_exif(testkit::encode_jpeg(16 + i, 12),
                               testkit::TiffBuilder()
                                   .ascii(testkit::Dir::Primary, 0x0110, "Cam " + day)
                                   .ascii(testkit::Dir::Exif, 0x9003,
                                          "2021:06:" + day + " 08:09:" + std::to_string(10 + i))
                                   .build()));
    }
    testkit::write_file(lib / "2021/b.png", testkit::encode_png(8, 6));
    testkit::write_file(lib / "2021/a.jpg", testkit::encode_jpeg(32, 24));
    testkit::write_file(lib / "2021/broken.jpg", "%PDF-1.4\n%not a picture\n");
    testkit::write_file(lib / "2021/IMG_0001.HEIC", "not really a heic");
    testkit::write_file(lib / "2021/IMG_0001.MOV", "not really a movie");
    testkit::write_file(lib / "2021/clip.mp4", "not really a movie either");
    testkit::write_file(lib / "2021/notes.txt", "side file");
    if (auto corpus = testkit::corpus_dir(); !corpus.empty()) {
        // A few real camera files too, small ones.
        fs::create_directories(lib / "corpus");
        int copied = 0;
        for (const auto& e : fs::recursive_directory_iterator(corpus))
            if (e.is_regular_file() && e.path().extension() != ".md" &&
                e.file_size() < (8 << 20) && copied++ < 12)
                fs::copy_file(e.path(), lib / "corpus" / e.path().filename(),
                              fs::copy_options::skip_existing);
    }
}

}  // namespace

// A first scan fills an empty library with its indexes set aside; the rows, the
// schema, the counters and the text index come out as the row-by-row path makes them.
TEST(ScanFirstFill, GivesTheRowsOfTheRowByRowPath) {
    testkit::TempDir dir;
    fs::path lib = dir / "lib";
    write_mixed_library(lib);
    std::string images[2];
    int rescans[2] = {};
    for (int bulk = 0; bulk < 2; ++bulk) {
        testkit::TempDir home;
        testkit::LibraryApp app{home.path()};
        scan::ScanHooks hooks;
        hooks.bulk_first_fill = bulk == 1;
        scan::set_scan_hooks_for_tests(hooks);
        auto root = commands::roots_add(app.context(), lib.string());
        ASSERT_TRUE(root);
        auto channel = std::make_shared<testkit::ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
        ASSERT_TRUE(testkit::wait_for_scans());
        EXPECT_EQ(channel->messages().back()["phase"], "done");
        images[bulk] = library_image(app);
        // A rescan finds the same rows up to date either way.
        auto again = std::make_shared<testkit::ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app.context(), again, std::nullopt));
        ASSERT_TRUE(testkit::wait_for_scans());
        rescans[bulk] = again->messages().back()["unchanged"].get<int>();
    }
    EXPECT_GE(rescans[0], 40);
    EXPECT_EQ(rescans[0], rescans[1]);
    scan::reset_scan_hooks_for_tests();
    EXPECT_NE(images[0].find("IMG_7.jpg"), std::string::npos);
    EXPECT_EQ(images[0], images[1]);
}
