// Date corrections, their undo and edits written into photos, killed at every
// step and at random moments, then started again (with and without a rescan):
// every photo is whole and either as the user had it or fully changed, the index
// agrees with the disk, favourites and marks stay, and the undo completes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <random>
#include <thread>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/meta_journal.hpp"
#include "index/sidecars.hpp"
#include "lib/time.hpp"
#include "media/date_exif.hpp"
#include "media/edit_writeback.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

#include <fmt/format.h>

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kNewDate = 1562265005;  // 2019:07:04 18:30:05
constexpr int kPhotos = 8;
constexpr const char* kDirEnv = "TAVRIN_FILE_WORK_DIR";
constexpr const char* kOpEnv = "TAVRIN_FILE_WORK_OP";

struct Snapshot {
    std::map<std::string, std::string> bytes;
    std::map<std::string, fs::file_time_type> mtimes;
};

Snapshot snapshot_photos(const fs::path& lib) {
    Snapshot s;
    for (const auto& e : fs::directory_iterator(lib)) {
        const std::string name = e.path().filename().string();
        if (name.starts_with(".")) continue;
        s.bytes[name] = read_file(e.path());
        s.mtimes[name] = fs::last_write_time(e.path());
    }
    return s;
}

// One row per asset, in path order, as the index holds it.
struct Row {
    std::string name;
    std::optional<int64_t> captured;
    std::optional<std::string> custom;
    std::string source;
    int64_t favorite = 0;
    int64_t cull = 0;
    int64_t width = 0, height = 0;
    bool has_edit = false;
};

std::vector<Row> index_rows(index::Connection& c) {
    auto st = c.prepare(
        "SELECT path, captured_at_local, date_source_custom, date_source, favorite, cull_state, "
        "COALESCE(width, 0), COALESCE(height, 0), "
        "EXISTS (SELECT 1 FROM sidecars s WHERE s.asset_id = assets.id AND s.has_edit = 1) "
        "FROM assets ORDER BY path");
    EXPECT_TRUE(st);
    std::vector<Row> out;
    while (*st->step())
        out.push_back({fs::path(st->text(0)).filename().string(), st->opt_int64(1), st->opt_text(2),
                       st->text(3), st->int64(4), st->int64(5), st->int64(6), st->int64(7),
                       st->int64(8) != 0});
    return out;
}

int64_t count(index::Connection& c, const std::string& sql) {
    return c.query_int64(sql)->value_or(-1);
}

std::string date_of(const std::string& bytes) {
    auto tags = media::read_date_tags(bytes);
    if (!tags) return "unreadable";
    for (const auto& t : *tags)
        if (t.tag == media::DateTag::Original) return media::saved_tag_text(t);
    return "none";
}

// A JPEG without EXIF that carries an XMP packet with a date and no room for a
// longer one, after its JFIF header: the write grows the packet's segment.
std::string with_xmp_dates(const std::string& jpeg) {
    const std::string packet =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>"
        "<rdf:Description "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/'><xmp:CreateDate>2015-05-05T10:00:00"
        "</xmp:CreateDate></rdf:Description></rdf:RDF></x:xmpmeta>";
    const std::string payload = std::string("http://ns.adobe.com/xap/1.0/\0", 29) + packet;
    const std::size_t app0_end = 4 + (std::size_t(uint8_t(jpeg[4])) << 8 | uint8_t(jpeg[5]));
    const std::size_t len = payload.size() + 2;
    return jpeg.substr(0, app0_end) + "\xFF\xE1" + char(len >> 8) + char(len & 0xFF) + payload +
           jpeg.substr(app0_end);
}

// The library: a folder of small photos of every kind of date layout the
// write-back meets (a JPEG and a PNG with their dates, and without any EXIF,
// the JPEG with dates in its XMP), indexed by a scan, each a favourite with a
// keep mark.
class FileWorkKills : public ::testing::TestWithParam<const char*> {
  protected:
    TempDir dir;
    fs::path lib = dir / "lib";
    fs::path base = dir / "base";
    fs::path pristine = dir / "pristine";
    Snapshot original;
    std::map<std::string, std::string> planted;
    std::vector<int64_t> ids;
    std::string batch_id;

    void SetUp() override {
        fs::create_directories(lib);
        for (int i = 0; i < kPhotos; ++i) {
            const std::string tiff = TiffBuilder()
                                         .ascii(Dir::Primary, 0x010F, "Testcam")
                                         .ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00")
                                         .ascii(Dir::Exif, 0x9004, "2015:05:05 10:00:00")
                                         .build();
            media::RgbImage img = quadrant_pattern(96 + 8 * i, 64);
            switch (i % 4) {
                case 0:
                case 1: {
                    fs::path plain = dir / "plain.jpg";
                    save_image(plain, img);
                    write_file(lib / fmt::format("p{}.jpg", i),
                               i % 4 == 0 ? with_exif(read_file(plain), tiff)
                                          : with_xmp_dates(read_file(plain)));
                    break;
                }
                default:
                    write_file(lib / fmt::format("p{}.png", i), encode_png(40 + i, 30, i % 4 == 2 ? tiff : ""));
            }
        }
        // An old modification time, as a photo dated by its file time has.
        for (const auto& e : fs::directory_iterator(lib))
            fs::last_write_time(e.path(), fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        {
            LibraryApp app(dir.path());
            ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
            auto channel = std::make_shared<ChannelLog>();
            ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
            ASSERT_TRUE(testkit::wait_for_scans());
            auto db = app.lock();
            ASSERT_TRUE(db->execute_batch("UPDATE assets SET favorite = 1, cull_state = 1"));
            auto st = db->prepare("SELECT id FROM assets ORDER BY path");
            while (*st->step()) ids.push_back(st->int64(0));
        }
        ASSERT_EQ(ids.size(), std::size_t(kPhotos));
        original = snapshot_photos(lib);
        // The user's own hidden files beside the photos, named as ours are or
        // once were (one of exactly our shape that no journal holds): every
        // run, kill, start-up and scan leaves them as they are.
        for (const std::string& name :
             {std::string(".tavrin-notes.txt"), std::string(".p1.jpg.tavrin-copy"),
              std::string(".tavrin-date-999999999-0123456789abcdef.jpg"),
              ".tavrin-edit-" + std::to_string(::getpid()) + "-fedcba9876543210.png"}) {
            write_file(lib / name, "the user's " + name);
            planted[name] = "the user's " + name;
        }
        keep_as(base);
    }

    // The library as it is now, kept to start runs from.
    void keep_as(const fs::path& where) {
        fs::remove_all(where);
        fs::create_directories(where / "lib");
        for (const auto& e : fs::directory_iterator(lib)) {
            fs::copy_file(e.path(), where / "lib" / e.path().filename());
            fs::last_write_time(where / "lib" / e.path().filename(), fs::last_write_time(e.path()));
        }
        for (const char* f : {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm"})
            if (fs::exists(dir / f)) fs::copy_file(dir / f, where / f);
    }
    void reset_to(const fs::path& where) {
        // The folder itself stays: it is the root the library recorded, and a
        // folder made again in its place is another one.
        for (const auto& e : fs::directory_iterator(lib)) fs::remove_all(e.path());
        for (const auto& e : fs::directory_iterator(where / "lib")) {
            fs::copy_file(e.path(), lib / e.path().filename());
            fs::last_write_time(lib / e.path().filename(), fs::last_write_time(e.path()));
        }
        for (const char* f : {"library.sqlite", "library.sqlite-wal", "library.sqlite-shm"}) {
            fs::remove(dir / f);
            if (fs::exists(where / f)) fs::copy_file(where / f, dir / f);
        }
    }
    void reset_to_pristine() { reset_to(pristine); }

    void apply_in_process() {
        LibraryApp app(dir.path());
        std::vector<commands::DateChange> changes;
        for (int64_t id : ids) changes.push_back({id, kNewDate, "user_override"});
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, changes);
        ASSERT_TRUE(r) << r.error().debug();
        ASSERT_EQ(r->written, std::size_t(kPhotos));
        batch_id = r->batch_id;
        write_file(dir / "batch", batch_id);
    }

    // The start-up's settling of interrupted work, then (optionally) a scan.
    void restart(bool rescan) {
        {
            LibraryApp app(dir.path());
            services::settle_open_journals(*app.state());
        }
        if (!rescan) return;
        LibraryApp app(dir.path());
        auto channel = std::make_shared<ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
        ASSERT_TRUE(testkit::wait_for_scans());
    }

    // Disk and index hold what the user had, and nothing of the journal is open.
    void expect_as_before(const std::string& when) {
        Snapshot now = snapshot_photos(lib);
        ASSERT_EQ(now.bytes.size(), original.bytes.size()) << when;
        for (const auto& [name, bytes] : original.bytes) {
            EXPECT_TRUE(now.bytes[name] == bytes) << when << ": " << name << " is not as it was";
            EXPECT_TRUE(now.mtimes[name] == original.mtimes.at(name)) << when << ": " << name << " has another time";
        }
        auto conn = index::open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(conn);
        for (const Row& r : index_rows(*conn)) {
            EXPECT_EQ(r.custom, std::nullopt) << when << " " << r.name;
            EXPECT_EQ(r.favorite, 1) << when << " " << r.name;
            EXPECT_EQ(r.cull, 1) << when << " " << r.name;
            // The photos with a date in the file are dated by it again.
            if (date_of(original.bytes.at(r.name)) == "2015:05:05 10:00:00") {
                EXPECT_EQ(r.source, "exif_original") << when << " " << r.name;
            } else {
                EXPECT_NE(r.captured, kNewDate) << when << " " << r.name;
            }
        }
        EXPECT_EQ(count(*conn, "SELECT count(*) FROM assets"), kPhotos) << when;
        expect_row_facts_follow_files(*conn, when);
        expect_journal_closed(*conn, when);
        expect_no_temp_files(when);
    }

    // Each row's size and modification time are its file's, rescan or not.
    void expect_row_facts_follow_files(index::Connection& c, const std::string& when) {
        auto st = c.prepare("SELECT path, size, mtime FROM assets ORDER BY path");
        ASSERT_TRUE(st);
        while (*st->step()) {
            struct stat file {};
            ASSERT_EQ(::stat(st->text(0).c_str(), &file), 0) << when << " " << st->text(0);
            EXPECT_EQ(st->int64(1), file.st_size) << when << " " << st->text(0);
            EXPECT_EQ(st->int64(2), file.st_mtim.tv_sec) << when << " " << st->text(0);
        }
    }

    // Nothing a stopped write made is left beside the photos; the user's own files are.
    void expect_no_temp_files(const std::string& when) {
        for (const auto& e : fs::directory_iterator(lib)) {
            const std::string name = e.path().filename().string();
            if (!planted.contains(name))
                EXPECT_FALSE(name.starts_with(".tavrin-")) << when << ": " << e.path();
        }
        for (const auto& [name, bytes] : planted)
            EXPECT_EQ(read_file(lib / name), bytes) << when << ": the user's " << name;
    }

    // Every photo carries the corrected date, and so does the index.
    void expect_corrected(const std::string& when) {
        Snapshot now = snapshot_photos(lib);
        std::size_t xmp_fields = 0;
        for (const auto& [name, bytes] : now.bytes) {
            EXPECT_EQ(date_of(bytes), "2019:07:04 18:30:05") << when << ": " << name;
            auto xmp = media::read_xmp_dates(bytes);
            ASSERT_TRUE(xmp) << when << ": " << name;
            xmp_fields += xmp->fields.size();
            for (const auto& f : xmp->fields)
                EXPECT_TRUE(f.value.starts_with("2019-07-04T18:30:05"))
                    << when << ": " << name << " " << f.value;
            // Written now: backups and other libraries see the change by its time.
            EXPECT_TRUE(now.mtimes[name] > original.mtimes.at(name)) << when << ": " << name << " kept its time";
        }
        EXPECT_EQ(xmp_fields, 2u) << when;
        expect_no_temp_files(when);
        auto conn = index::open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(conn);
        expect_row_facts_follow_files(*conn, when);
        for (const Row& r : index_rows(*conn)) {
            EXPECT_EQ(r.captured, kNewDate) << when << " " << r.name;
            EXPECT_EQ(r.custom, "user_override") << when << " " << r.name;
            EXPECT_EQ(r.favorite, 1) << when << " " << r.name;
        }
        EXPECT_EQ(count(*conn, "SELECT count(*) FROM assets"), kPhotos) << when;
        expect_journal_closed(*conn, when);
    }

    void expect_journal_closed(index::Connection& c, const std::string& when) {
        EXPECT_EQ(count(c, "SELECT count(*) FROM meta_batches WHERE state IN ('applying', 'undoing')"), 0)
            << when;
        EXPECT_EQ(count(c, "SELECT count(*) FROM meta_journal WHERE undone_at IS NULL AND "
                           "file_step IN ('planned', 'writing', 'restoring')"),
                  0)
            << when;
        EXPECT_EQ(count(c, "SELECT count(*) FROM edit_apply_journal"), 0) << when;
    }

    std::string batch_state() {
        auto conn = index::open_library_db(dir / "library.sqlite");
        auto st = conn->prepare("SELECT state FROM meta_batches ORDER BY created_at DESC, rowid DESC");
        return *st->step() ? st->text(0) : "none";
    }

    // What a run of `op` that was killed leaves, once started again.
    void check_after_kill(const std::string& op, bool rescan, bool retry_undo, const std::string& when) {
        if (op == "undo" && retry_undo) {
            // The user retries the undo before anything else settled it.
            LibraryApp app(dir.path());
            const bool files_corrected = date_of(read_file(lib / "p1.jpg")) == "2019:07:04 18:30:05";
            auto u = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch_id);
            ASSERT_TRUE(u) << when << u.error().debug();
            if (files_corrected) EXPECT_GT(u->count, 0u) << when;
        }
        restart(rescan);
        if (op == "apply") {
            const std::string state = batch_state();
            if (state == "applied") {
                expect_corrected(when);
                LibraryApp app(dir.path());
                auto u =
                    commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch_id_from_db());
                ASSERT_TRUE(u) << when;
                EXPECT_EQ(u->count, std::size_t(kPhotos)) << when;
            } else {
                // Rolled back at the start, or killed before the batch was journalled.
                EXPECT_TRUE(state == "rolled_back" || state == "none") << when << ": " << state;
            }
            expect_as_before(when);
            return;
        }
        if (op == "undo") {
            if (batch_state() == "applied") {
                // Killed before the undo began: the correction stands, and the undo does it all.
                expect_corrected(when);
                LibraryApp app(dir.path());
                auto u = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch_id);
                ASSERT_TRUE(u) << when;
                EXPECT_EQ(u->count, std::size_t(kPhotos)) << when;
            }
            EXPECT_EQ(batch_state(), "undone") << when;
            expect_as_before(when);
            LibraryApp app(dir.path());
            auto again = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch_id);
            ASSERT_TRUE(again);
            EXPECT_EQ(again->count, 0u) << when;
            return;
        }
        // edit: each photo is the old one with its recipe, or the turned one without.
        auto conn = index::open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(conn);
        expect_journal_closed(*conn, when);
        expect_no_temp_files(when);
        Snapshot now = snapshot_photos(lib);
        for (const Row& r : index_rows(*conn)) {
            EXPECT_EQ(r.favorite, 1) << when << " " << r.name;
            const bool untouched = now.bytes.at(r.name) == original.bytes.at(r.name);
            EXPECT_EQ(r.has_edit, untouched) << when << " " << r.name;
            media::RgbImage img = load_image(lib / r.name);
            if (untouched) {
                EXPECT_GT(img.width, img.height) << when << " " << r.name;
            } else {
                EXPECT_LT(img.width, img.height) << when << " " << r.name;
                EXPECT_EQ(r.width, int64_t(img.width)) << when << " " << r.name;
                EXPECT_EQ(r.height, int64_t(img.height)) << when << " " << r.name;
            }
        }
        EXPECT_EQ(count(*conn, "SELECT count(*) FROM assets"), kPhotos) << when;
    }

    std::string batch_id_from_db() {
        auto conn = index::open_library_db(dir / "library.sqlite");
        auto st = conn->prepare("SELECT batch_id FROM meta_batches ORDER BY created_at DESC, rowid DESC");
        return *st->step() ? st->text(0) : "";
    }

    // Prepares the library for runs of `op`: from the library the set-up made,
    // dates applied before an undo, recipes saved before an edit.
    void prepare(const std::string& op) {
        reset_to(base);
        if (op == "undo") apply_in_process();
        if (op == "edit") {
            LibraryApp app(dir.path());
            auto db = app.lock();
            for (int64_t id : ids)
                ASSERT_TRUE(index::save_edit_recipe(*db, id, domain::EditRecipe{90, std::nullopt}, 100));
        }
        keep_as(pristine);
    }

    std::vector<std::pair<std::string, std::string>> child_env(const std::string& op) {
        return {{kDirEnv, dir.path().string()}, {kOpEnv, op}};
    }
};

const char* const kOps[] = {"apply", "undo", "edit"};

// Random kills per operation. Under the sanitizers each start of the child
// costs seconds (its shadow memory, and the checks of every library's start-up),
// and what they look for is in the paths the kills at every step already take:
// there six random kills (each way of starting again after one, with and
// without a rescan, and an undo retried), in the plain build the full count.
#if defined(__SANITIZE_ADDRESS__)
constexpr int kRandomKills = 6;
#else
constexpr int kRandomKills = 20;
#endif

}  // namespace

// The child: runs one operation over the whole library, as the commands do.
TEST(FileWorkKillChild, Run) {
    const char* dir_env = std::getenv(kDirEnv);
    if (!dir_env) GTEST_SKIP() << "runs only as the child of the kill tests";
    const fs::path dir = dir_env;
    const std::string op = std::getenv(kOpEnv);
    LibraryApp app(dir);
    std::vector<int64_t> ids;
    {
        auto db = app.lock();
        auto st = db->prepare("SELECT id FROM assets ORDER BY path");
        while (*st->step()) ids.push_back(st->int64(0));
    }
    write_file(dir / "started", "1");
    if (op == "apply") {
        std::vector<commands::DateChange> changes;
        for (int64_t id : ids) changes.push_back({id, kNewDate, "user_override"});
        auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, changes);
        ASSERT_TRUE(r) << r.error().debug();
    } else if (op == "undo") {
        auto r =
            commands::undo_metadata_batch(*app.state(), app.jobs.batch, read_file(dir / "batch"));
        ASSERT_TRUE(r) << r.error().debug();
    } else {
        for (int64_t id : ids) {
            auto r = media::write_edit_to_original(*app.state(), id, domain::EditRecipe{90, std::nullopt});
            ASSERT_TRUE(r) << r.error().debug();
        }
    }
    write_file(dir / "finished", "1");
    std::_Exit(0);
}

// The kill hook at every step of the operation: the first file and a later one.
// (An operation per test, so that the suite's shards share the long work.)
TEST_P(FileWorkKills, AtEveryStep) {
    const std::string op = GetParam();
    struct Point {
        const char* op;
        const char* point;
        std::vector<int> passes;
    };
    const Point points[] = {
        {"apply", "date_batch:planned", {1}},
        {"apply", "date_write:copied", {1, 5}},
        {"apply", "date_write:before_rename", {1, 5}},
        {"apply", "date_write:exchanged", {1, 5}},
        {"apply", "date_write:checked", {1}},
        {"apply", "date_write:after_rename", {1, 5}},
        {"apply", "date_write:indexed", {1, kPhotos}},
        {"apply", "date_batch:file_done", {1, kPhotos}},
        {"undo", "date_write:copied", {1}},
        {"undo", "date_write:before_rename", {1, 5}},
        {"undo", "date_write:exchanged", {1, 5}},
        {"undo", "date_write:checked", {5}},
        {"undo", "date_write:after_rename", {1, 5}},
        {"undo", "date_write:indexed", {1}},
        {"undo", "date_undo:file_done", {1, kPhotos}},
        {"edit", "edit_apply:temp_written", {1}},
        {"edit", "edit_apply:before_rename", {1, 5}},
        {"edit", "edit_apply:exchanged", {1, 5}},
        {"edit", "edit_apply:checked", {1}},
        {"edit", "edit_apply:after_rename", {1, 5}},
    };
    std::string prepared;
    int run = 0;
    std::map<std::string, int> kills;
    for (const auto& p : points) {
        if (op != p.op) continue;
        if (prepared != p.op) {
            prepare(p.op);
            prepared = p.op;
        }
        for (int n : p.passes) {
            reset_to_pristine();
            auto env = child_env(p.op);
            env.emplace_back("TAVRIN_TEST_KILL_AT", fmt::format("{}:{}", p.point, n));
            const int status = run_own_test("FileWorkKillChild.Run", env);
            const std::string when = fmt::format("{} {}:{}", p.op, p.point, n);
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << when << " " << status;
            ++kills[p.op];
            // Every other run is followed by a rescan; undo alternates with a retry.
            check_after_kill(p.op, run % 2 == 1, p.op == std::string("undo") && run % 3 == 0, when);
            ++run;
        }
    }
    for (const auto& [op, n] : kills) std::cout << "[ kills ] at every step, " << op << ": " << n << "\n";
}

// Killed from outside at random moments of its work, `kRandomKills` times.
TEST_P(FileWorkKills, AtRandomMoments) {
    std::random_device rd;
    const unsigned seed = rd();
    std::mt19937 rng(seed);
    std::cout << "[ seed  ] " << seed << "\n";
    {
        const char* op = GetParam();
        prepare(op);
        // How long the work takes here, measured once from the moment the child
        // has its library open: the kills fall inside it.
        reset_to_pristine();
        fs::remove(dir / "started");
        pid_t timed = spawn_own_test("FileWorkKillChild.Run", child_env(op));
        ASSERT_GT(timed, 0);
        while (!fs::exists(dir / "started")) std::this_thread::sleep_for(std::chrono::microseconds(200));
        const auto t0 = std::chrono::steady_clock::now();
        int timed_status = 0;
        waitpid(timed, &timed_status, 0);
        ASSERT_TRUE(WIFEXITED(timed_status) && WEXITSTATUS(timed_status) == 0) << op << " " << timed_status;
        const auto work =
            std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
        std::uniform_int_distribution<int64_t> delay(0, work.count());
        int during = 0;
        for (int k = 0; k < kRandomKills; ++k) {
            reset_to_pristine();
            fs::remove(dir / "started");
            fs::remove(dir / "finished");
            pid_t pid = spawn_own_test("FileWorkKillChild.Run", child_env(op));
            ASSERT_GT(pid, 0);
            // From the moment the child has its library open. On a busy machine
            // the child may open it and finish its work between two looks: then
            // there is nothing left to kill (and its pid must not be signalled).
            bool reaped = false;
            while (!fs::exists(dir / "started")) {
                int status = 0;
                if (waitpid(pid, &status, WNOHANG) == pid) {
                    ASSERT_TRUE(fs::exists(dir / "started") && WIFEXITED(status) && WEXITSTATUS(status) == 0)
                        << op << " ended early: " << status;
                    reaped = true;
                    break;
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
            if (!reaped) {
                std::this_thread::sleep_for(std::chrono::microseconds(delay(rng)));
                ::kill(pid, SIGKILL);
                int status = 0;
                waitpid(pid, &status, 0);
            }
            if (!fs::exists(dir / "finished")) ++during;
            check_after_kill(op, k % 2 == 1, std::string(op) == "undo" && k % 3 == 0,
                             fmt::format("{} random kill {} (seed {})", op, k, seed));
        }
        std::cout << "[ kills ] at random, " << op << ": " << kRandomKills << ", " << during << " before the work ended\n";
    }
}

INSTANTIATE_TEST_SUITE_P(EachOperation, FileWorkKills, ::testing::ValuesIn(kOps),
                         [](const ::testing::TestParamInfo<const char*>& info) { return std::string(info.param); });
