// Another program saves the photo into the very file (cp over it, a shell
// redirection, an editor that truncates and writes: the inode stays) while a
// date write, its undo or an edit's burn-in rewrites it. The save is never
// removed with the old file: it keeps the photo's name, the writer's version
// is dropped and the answer says so, the counts say what was written, the
// index follows the file at the name, and a start afterwards changes none of
// it. A save by rename that lands at the swap, and a kill right then, are
// settled the same way by the next start: the latest save keeps the name.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <map>

#include <fmt/format.h>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/photo_writers.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/sidecars.hpp"
#include "fsops/unchanged.hpp"
#include "lib/kill_point.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_replace.hpp"
#include "scan/runner.hpp"
#include "support/file_changes.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// Writes `bytes` into the file open at `fd` from its start, as a program that
// truncates and writes does.
void save_into_fd(int fd, const std::string& bytes) {
    ASSERT_EQ(::ftruncate(fd, 0), 0);
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), 0), ssize_t(bytes.size()));
}


// A library of one photo, scanned; for an undo, its date written first; for an
// edit, a turn saved.
struct InPlacePhoto {
    TempDir dir;
    fs::path lib = fs::canonical(dir.path()) / "lib";
    fs::path photo;
    std::string batch;
    std::string saved, saved_again;
    std::unique_ptr<LibraryApp> app;

    explicit InPlacePhoto(PhotoWriter op, const std::string& name = "p.jpg") : photo(lib / name) {
        fs::create_directories(lib);
        fs::create_directories(dir / "state");
        save_image(photo, quadrant_pattern(96, 64));
        save_image(dir / "saved.jpg", quadrant_pattern(56, 48));
        saved = read_file(dir / "saved.jpg");
        save_image(dir / "saved_again.jpg", quadrant_pattern(48, 40));
        saved_again = read_file(dir / "saved_again.jpg");
        open_app();
        EXPECT_TRUE(commands::roots_add(app->context(), lib.string()));
        EXPECT_TRUE(commands::scan_start(app->context(), std::make_shared<ChannelLog>(), std::nullopt));
        EXPECT_TRUE(scan::wait_for_scan_threads(std::chrono::seconds(30)));
        EXPECT_EQ(app->count("SELECT id FROM assets"), 1);
        const auto prepared = prepare_photo_writer(*app, op);
        EXPECT_TRUE(prepared);
        batch = prepared.value_or("");
    }
    void open_app() {
        app.reset();
        app = std::make_unique<LibraryApp>(dir / "state");
    }

    // Runs the writer: its first failure's words, and what it counted written.
    std::pair<std::string, uint64_t> run(PhotoWriter op) {
        auto ran = run_photo_writer(*app, op, batch);
        EXPECT_TRUE(ran);
        return ran.value_or(std::pair<std::string, uint64_t>{});
    }

    // The index holds the file the photo's name holds.
    void expect_index_follows() {
        struct stat st {};
        ASSERT_EQ(::stat(photo.c_str(), &st), 0);
        EXPECT_EQ(app->count("SELECT size FROM assets WHERE id = 1"), int64_t(st.st_size));
        EXPECT_EQ(app->count("SELECT mtime FROM assets WHERE id = 1"), int64_t(st.st_mtim.tv_sec));
    }
};

}  // namespace

// Where a file system has leases, a program that holds the photo open to write
// at the last look before the swap makes the writer leave the photo as it is,
// in words that say it is open to write (it has saved nothing yet); the writes
// it would make at later steps come after the writer. Without leases, the
// sizes and times find those saves after the swap.
TEST(InPlaceSaves, ASaveWrittenIntoThePhotoKeepsItsNameAndIsNeverRemoved) {
    // Where the other program writes its save, and through what.
    struct Seam {
        const char* name;
        const char* opens_at;  // the step at which it opens the photo by its name
        // The step at which it writes through that descriptor ("", or one the
        // writer does not reach: after the writer).
        const char* saves_at;
        bool refused;          // the writer's version is dropped
        // The step at which it saves once more, by the photo's name (then the
        // new file's), right after the first save: only without leases, as
        // the first descriptor is open at the last look before the swap.
        const char* again_at = nullptr;
        // Only a lease finds a save that comes after the writer through a
        // descriptor opened before the swap.
        bool needs_leases = false;
        // With leases, the photo is found open to write (not yet saved) at the
        // last look before the swap.
        bool open_at_the_look = false;
    };
    const Seam seams[] = {
        {"a save right before the swap", "exchanging", "exchanging", true},
        {"a save through a descriptor opened before the swap, written after it was checked", "before_rename",
         "checked", true, nullptr, false, true},
        {"a save through a descriptor opened before the swap, written right after it", "before_rename", "exchanged",
         true, nullptr, false, true},
        {"a save through a descriptor opened before the swap, written after the writer ended", "before_rename", "",
         true, nullptr, true, true},
        {"a save into the new file right after the swap", "exchanged", "exchanged", false},
        {"a save into the old photo and another into the new file, both right after the swap", "before_rename",
         "exchanged", true, "exchanged"},
    };
    // Leases are watched again after the test, however it ends.
    struct WatchBack {
        ~WatchBack() { fsops::set_write_watch_unavailable_for_tests(false); }
    } watch_back;
    for (const bool leases : {true, false}) {
        fsops::set_write_watch_unavailable_for_tests(!leases);
        if (leases) {
            TempDir probe;
            write_file(probe / "f", "x");
            UniqueFd fd(::open((probe / "f").c_str(), O_RDONLY | O_CLOEXEC));
            if (fsops::WriteWatch(fd.get()).state() == fsops::WriteWatch::State::Unknown) {
                std::cout << "[ note  ] no leases on the temporary folder's file system: the seams run without\n";
                continue;
            }
        }
        for (const Seam& seam : seams) {
            if (leases ? bool(seam.again_at) : seam.needs_leases) continue;
            for (const PhotoWriterCase& w : kPhotoWriters) {
                SCOPED_TRACE(fmt::format("{}: {}{}", w.name, seam.name, leases ? "" : " (no leases)"));
                InPlacePhoto p(w.op);
                UniqueFd saver;
                bool saved = false;
                const std::string opens = fmt::format("{}:{}", w.prefix, seam.opens_at);
                const std::string saves = fmt::format("{}:{}", w.prefix, seam.saves_at);
                bool saved_twice = !seam.again_at;
                set_kill_point_observer_for_tests([&](std::string_view point) {
                    if (saved && saved_twice) return;
                    if (point == opens && !saver) saver = UniqueFd(::open(p.photo.c_str(), O_WRONLY | O_CLOEXEC));
                    if (point == saves && saver && !saved) {
                        save_into_fd(saver.get(), p.saved);
                        saved = true;
                    }
                    if (saved && !saved_twice && point == fmt::format("{}:{}", w.prefix, seam.again_at)) {
                        UniqueFd again(::open(p.photo.c_str(), O_WRONLY | O_CLOEXEC));
                        ASSERT_TRUE(again);
                        save_into_fd(again.get(), p.saved_again);
                        saved_twice = true;
                    }
                });
                auto [answer, written] = p.run(w.op);
                set_kill_point_observer_for_tests({});
                // A save after the writer: the index holds the photo as the
                // writer left it, the next scan finds the save.
                const bool saved_after = !saved;
                if (saved_after) p.expect_index_follows();
                if (!saved && saver) {
                    save_into_fd(saver.get(), p.saved);
                    saved = true;
                }
                ASSERT_TRUE(saved && saved_twice);
                saver.reset();

                // The latest save is at the photo's name, whole; an earlier one
                // beside it; nothing else is in the folder: no version of the
                // writer's, nothing hidden.
                const auto folder = folder_bytes(p.lib);
                EXPECT_TRUE(read_file(p.photo) == (seam.again_at ? p.saved_again : p.saved));
                EXPECT_EQ(folder.size(), seam.again_at ? 2u : 1u);
                if (seam.again_at) EXPECT_TRUE(folder.count("p-1.jpg") && folder.at("p-1.jpg") == p.saved);
                if (seam.refused) {
                    const std::string_view said =
                        leases && seam.open_at_the_look ? media::kPhotoOpenToWrite : media::kPhotoSavedInPlace;
                    EXPECT_TRUE(answer.find(said) != std::string::npos) << answer;
                    EXPECT_NE(answer.find(p.photo.string()), std::string::npos) << answer;
                    EXPECT_EQ(written, 0u);
                } else {
                    EXPECT_EQ(answer, "");
                    EXPECT_EQ(written, 1u);
                }
                if (!saved_after) p.expect_index_follows();
                if (w.op == PhotoWriter::EditApply)
                    EXPECT_EQ(p.app->count("SELECT count(*) FROM sidecars WHERE asset_id = 1 AND has_edit = 1"),
                              seam.refused ? 1 : 0);
                EXPECT_EQ(p.app->count("SELECT count(*) FROM edit_apply_journal"), 0);

                // A start changes none of it.
                const auto on_disk = folder_bytes(p.lib);
                services::settle_open_journals(*p.app->state());
                EXPECT_EQ(folder_bytes(p.lib), on_disk);
            }
        }
    }
}

// An undo that reads the photo while another program writes its save into it
// (here: caught half-written, truncated to half) decides nothing from what it
// read: the row waits, the file stays the other program's, and the user's next
// undo, once the save is whole, gives the date back.
TEST(InPlaceSaves, AnUndoThatReadsAPhotoBeingSavedWaitsAndIsDoneByTheNextUndo) {
    InPlacePhoto p(PhotoWriter::DateUndo);
    const std::string written = read_file(p.photo);
    bool caught = false;
    set_kill_point_observer_for_tests([&](std::string_view point) {
        if (caught || point != "date_write:opened") return;
        UniqueFd saver(::open(p.photo.c_str(), O_WRONLY | O_CLOEXEC));
        ASSERT_TRUE(saver);
        ASSERT_EQ(::ftruncate(saver.get(), off_t(written.size() / 2)), 0);
        caught = true;
    });
    auto [answer, count] = p.run(PhotoWriter::DateUndo);
    set_kill_point_observer_for_tests({});
    ASSERT_TRUE(caught);
    EXPECT_NE(answer.find(media::kPhotoSavedInPlace), std::string::npos) << answer;
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(p.app->count("SELECT count(*) FROM meta_journal WHERE file_step = 'waiting'"), 1);
    auto waiting = commands::list_waiting_date_undos(*p.app->state());
    ASSERT_TRUE(waiting);
    EXPECT_EQ(waiting->size(), 1u);
    EXPECT_EQ(read_file(p.photo).size(), written.size() / 2);

    // The save is whole again (here: the written file's own bytes), and the
    // user undoes once more.
    write_file(p.photo, written);
    auto [again, done] = p.run(PhotoWriter::DateUndo);
    EXPECT_EQ(again, "");
    EXPECT_EQ(done, 1u);
    EXPECT_EQ(p.app->count("SELECT count(*) FROM meta_journal WHERE file_step = 'restored'"), 1);
}

// A child that writes the photo, dies right after the swap, and meets there
// another program's save by rename: one that landed right before the swap
// (the swap moved it under the temporary name, the photo's old file gone with
// its rename) or right after it (at the photo's name).
TEST(InPlaceSavesKillChild, Run) {
    const char* lib = std::getenv("TAVRIN_IN_PLACE_CHILD_LIB");
    if (!lib) GTEST_SKIP() << "runs only as the child of the kill test";
    const std::string prefix = std::getenv("TAVRIN_IN_PLACE_CHILD_PREFIX");
    const bool before_swap = std::string(std::getenv("TAVRIN_IN_PLACE_CHILD_SAVE")) == "before";
    const fs::path dir = fs::path(lib).parent_path();
    LibraryApp app(dir / "state");
    set_kill_point_observer_for_tests([&](std::string_view point) {
        if (point != prefix + ":exchanged") return;
        fs::path at = dir / "lib" / "p.jpg";
        if (before_swap)
            for (const auto& e : fs::directory_iterator(dir / "lib"))
                if (e.path().filename().string().starts_with(".tavrin-")) at = e.path();
        fs::copy_file(dir / "saved.jpg", dir / "lib" / "saving.tmp");
        fs::rename(dir / "lib" / "saving.tmp", at);
    });
    const std::string op = std::getenv("TAVRIN_IN_PLACE_CHILD_OP");
    if (op == "edit") {
        (void)media::write_edit_to_original(*app.state(), 1, domain::EditRecipe{90, std::nullopt});
    } else if (op == "undo") {
        (void)commands::undo_metadata_batch(*app.state(), app.jobs.batch, std::getenv("TAVRIN_IN_PLACE_CHILD_BATCH"));
    } else {
        (void)commands::apply_capture_dates(*app.state(), app.jobs.batch, {{1, kPhotoWriterDate, "user_override"}});
    }
    FAIL() << "the kill point was not reached";
}

TEST(InPlaceSaves, AStartAfterAWriteKilledAtTheSwapKeepsEverySaveInSight) {
    const std::pair<PhotoWriterCase, const char*> cases[] = {
        {kPhotoWriters[0], "apply"}, {kPhotoWriters[1], "undo"}, {kPhotoWriters[2], "edit"}};
    for (const char* when : {"before", "after"}) {
        for (const auto& [w, op] : cases) {
            SCOPED_TRACE(fmt::format("{}, a save {} the swap", w.name, when));
            InPlacePhoto p(w.op);
            const std::string before = read_file(p.photo);
            p.app.reset();
            const int status = run_own_test("InPlaceSavesKillChild.Run",
                                            {{"TAVRIN_IN_PLACE_CHILD_LIB", p.lib.string()},
                                             {"TAVRIN_IN_PLACE_CHILD_PREFIX", w.prefix},
                                             {"TAVRIN_IN_PLACE_CHILD_OP", op},
                                             {"TAVRIN_IN_PLACE_CHILD_SAVE", when},
                                             {"TAVRIN_IN_PLACE_CHILD_BATCH", p.batch},
                                             {"TAVRIN_TEST_KILL_AT", std::string(w.prefix) + ":exchanged:1"}});
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
            p.open_app();
            services::settle_open_journals(*p.app->state());
            // A save after the swap keeps the photo's name, and the photo
            // before the write goes beside it. A save the swap moved under the
            // temporary name cannot be told there from a file put at that
            // name while the program was down: it goes beside the photo, which
            // keeps the writer's file. Both stay in sight; nothing is hidden.
            std::map<std::string, std::string> want;
            if (std::string(when) == "after") {
                EXPECT_TRUE(read_file(p.photo) == p.saved);
                want = {{"p.jpg", p.saved}, {"p-1.jpg", before}};
            } else {
                EXPECT_FALSE(read_file(p.photo) == p.saved);
                want = {{"p.jpg", read_file(p.photo)}, {"p-1.jpg", p.saved}};
            }
            EXPECT_TRUE(folder_bytes(p.lib) == want);
            for (const auto& [name, bytes] : folder_bytes(p.lib)) EXPECT_FALSE(name.starts_with(".")) << name;
            // The edit stands where its file kept the name.
            if (w.op == PhotoWriter::EditApply)
                EXPECT_EQ(p.app->count("SELECT count(*) FROM sidecars WHERE asset_id = 1 AND has_edit = 1"),
                          std::string(when) == "after" ? 1 : 0);
        }
    }
}

TEST(InPlaceSaves, AKeptBesideNameFitsTheLimitOfOneName) {
    std::string long_name;
    for (int i = 0; i < 83; ++i) long_name += "图";
    long_name += "a.jpg";
    ASSERT_EQ(long_name.size(), 254u);
    for (const PhotoWriterCase& w : kPhotoWriters) {
        SCOPED_TRACE(w.name);
        InPlacePhoto p(w.op, long_name);
        // A save by rename right after the swap: it keeps the name, and the
        // photo before the write goes beside it under a name that fits.
        bool saved = false;
        set_kill_point_observer_for_tests([&](std::string_view point) {
            if (saved || point != std::string(w.prefix) + ":exchanged") return;
            saved = true;
            fs::copy_file(p.dir / "saved.jpg", p.lib / "saving.tmp");
            fs::rename(p.lib / "saving.tmp", p.photo);
        });
        auto [answer, written] = p.run(w.op);
        set_kill_point_observer_for_tests({});
        ASSERT_TRUE(saved);
        EXPECT_EQ(written, 0u);
        EXPECT_TRUE(read_file(p.photo) == p.saved);
        const auto files = folder_bytes(p.lib);
        ASSERT_EQ(files.size(), 2u);
        for (const auto& [name, bytes] : files) {
            EXPECT_FALSE(name.starts_with(".")) << name;
            EXPECT_LE(name.size(), 255u);
            if (name != long_name) EXPECT_NE(answer.find((p.lib / name).string()), std::string::npos) << answer;
        }
    }
}

namespace {

// The photo of `lib` a writer holds open to read, among this process's
// descriptors (not the new file, held by its path alone), whatever name it has
// now, and the name of `lib` that holds either of the two files it holds: the
// photo's before the swap, the new file's after it.
struct HeldPhoto {
    fs::path file;
    std::string name;
};
HeldPhoto held_photo(const fs::path& lib) {
    HeldPhoto out;
    std::vector<ino_t> held;
    for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
        std::error_code ec;
        const fs::path target = fs::read_symlink(e.path(), ec);
        struct stat st {};
        if (ec || target.parent_path() != lib || ::stat(e.path().c_str(), &st) != 0) continue;
        held.push_back(st.st_ino);
        const std::string info = read_file(fs::path("/proc/self/fdinfo") / e.path().filename());
        const auto at = info.find("flags:");
        if (at == std::string::npos) continue;
        const unsigned long flags = std::stoul(info.substr(at + 6), nullptr, 8);
        if ((flags & O_PATH) == 0 && (flags & O_ACCMODE) == O_RDONLY) out.file = target;
    }
    for (const auto& e : fs::directory_iterator(lib)) {
        struct stat st {};
        const std::string name = e.path().filename().string();
        if (!name.starts_with(".") && ::stat(e.path().c_str(), &st) == 0 &&
            std::find(held.begin(), held.end(), st.st_ino) != held.end())
            out.name = name;
    }
    return out;
}

}  // namespace

// A chmod, a chown, an extended attribute a tagger sets, times set back as a
// backup tool sets them, an atime change or a hard link a snapshot tool makes
// moves the photo's change time and writes no byte: met at the last look before
// the swap, or at the last look at the old photo after it, none refuses a date
// write, its undo or an edit, and what it set is kept on the new file. A save
// of the same size whose times are set back afterwards changes bytes: it is a
// save, and refused as one. Each photo of a library meets one of them.
TEST(InPlaceSaves, AChangeThatWritesNoByteNeverRefusesAWrite) {
    const auto& changes = file_changes();
    const std::size_t n = changes.size();
    struct WatchBack {
        ~WatchBack() { fsops::set_write_watch_unavailable_for_tests(false); }
    } watch_back;
    for (const char* seam : {"exchanging", "checked"}) {
        // At the last look after the swap the old photo is under a lease: the
        // save's open would wait for the writer, held in this very hook.
        fsops::set_write_watch_unavailable_for_tests(std::string_view(seam) == "checked");
        for (const PhotoWriterCase& w : kPhotoWriters) {
            SCOPED_TRACE(fmt::format("{}, at {}", w.name, seam));
            TempDir dir;
            const fs::path lib = fs::canonical(dir.path()) / "lib";
            const fs::path spare = fs::canonical(dir.path()) / "spare";
            fs::create_directories(lib);
            fs::create_directories(spare);
            fs::create_directories(dir / "state");
            for (std::size_t i = 0; i < n; ++i) save_image(lib / fmt::format("p{}.jpg", i), quadrant_pattern(96, 64 + 8 * uint32_t(i)));
            LibraryApp app(dir / "state");
            ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
            ASSERT_TRUE(commands::scan_start(app.context(), std::make_shared<ChannelLog>(), std::nullopt));
            ASSERT_TRUE(scan::wait_for_scan_threads(std::chrono::seconds(30)));
            std::vector<commands::DateChange> dates;
            for (int64_t id = 1; id <= int64_t(n); ++id) dates.push_back({id, kPhotoWriterDate, "user_override"});
            std::string batch;
            if (w.op == PhotoWriter::DateUndo) {
                auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, dates);
                ASSERT_TRUE(r && r->written == n);
                batch = r->batch_id;
            }
            // Which change met which photo, by the photo's name.
            std::map<std::string, std::size_t> met;
            std::size_t hits = 0;
            const std::string point = fmt::format("{}:{}", w.prefix, seam);
            set_kill_point_observer_for_tests([&](std::string_view p) {
                if (p != point || hits >= n) return;
                const HeldPhoto held = held_photo(lib);
                ASSERT_FALSE(held.file.empty() || held.name.empty());
                const std::string name = held.name;
                const fs::path file = held.file;
                met[name] = hits;
                changes[hits++].make(file, spare);
            });
            std::vector<std::string> answers;
            uint64_t written = 0;
            if (w.op == PhotoWriter::DateWrite) {
                auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch, dates);
                ASSERT_TRUE(r);
                written = r->written;
                for (const auto& f : r->failures) answers.push_back(f.message);
            } else if (w.op == PhotoWriter::DateUndo) {
                auto u = commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch);
                ASSERT_TRUE(u);
                written = u->written;
                for (const auto& f : u->failures) answers.push_back(f.message);
            } else {
                for (int64_t id = 1; id <= int64_t(n); ++id) {
                    auto db = app.lock();
                    ASSERT_TRUE(index::save_edit_recipe(*db, id, domain::EditRecipe{90, std::nullopt}, 100));
                }
                for (int64_t id = 1; id <= int64_t(n); ++id) {
                    auto r = media::write_edit_to_original(*app.state(), id, domain::EditRecipe{90, std::nullopt});
                    if (r) ++written;
                    else answers.push_back(r.error().display());
                }
            }
            set_kill_point_observer_for_tests({});
            ASSERT_EQ(hits, n);
            // Only the save is refused, and as a save.
            EXPECT_EQ(written, n - 1);
            ASSERT_EQ(answers.size(), 1u);
            EXPECT_NE(answers[0].find(media::kPhotoSavedInPlace), std::string::npos) << answers[0];
            // What the changes set is on the files written; the folder holds the photos alone.
            for (const auto& e : fs::directory_iterator(lib))
                EXPECT_FALSE(e.path().filename().string().starts_with(".")) << e.path();
            EXPECT_EQ(std::distance(fs::directory_iterator(lib), fs::directory_iterator()), std::ptrdiff_t(n));
            for (const auto& [name, change] : met) {
                if (std::string_view(changes[change].name) == "a chmod")
                    EXPECT_TRUE((fs::status(lib / name).permissions() & fs::perms::group_write) != fs::perms::none)
                        << name;
                if (std::string_view(changes[change].name) == "an extended attribute")
                    EXPECT_EQ(::getxattr((lib / name).c_str(), "user.tagged", nullptr, 0), 3) << name;
            }
        }
    }
}
