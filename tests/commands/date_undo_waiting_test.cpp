// A date undo that waits stays within the user's reach until it is done or
// ended in words, and follows the journal's state table at every kill:
// - a later correction of the photo that is itself undone (or rolled back by a
//   start after a kill) lets the earlier undo wait again, and that undo gives
//   the camera's date back byte for byte;
// - a start finishes only the steps a kill interrupted, never a row that
//   already waited for the user;
// - the batches whose undo waits are listed, each photo with why it waits;
// - a photo whose undo was left because another file stood at its name, back
//   under its name with its correction, is the user's correction again and
//   its undo gives the old date back; a file that still carries the written
//   date in any tag the program wrote keeps the user's source;
// - a photo waiting for the user's word that was away meanwhile (moved, in
//   the Trash, read-only) waits for the word again once it is back, and one
//   word gives it back; the small picture of it as written is kept by the
//   write itself, shown in the grid or not.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <csignal>
#include <cstdlib>

#include <chrono>
#include <functional>
#include <memory>

#include "app/services.hpp"
#include "commands/date_library.hpp"
#include "commands/metadata.hpp"
#include "media/date_exif.hpp"
#include "media/media_tools.hpp"
#include "media/thumb.hpp"
#include "media/thumb_protocol.hpp"
#include "media/written_picture.hpp"
#include "organize/batch_gate.hpp"
#include "scan/runner.hpp"
#include "trash/engine.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace undo_waiting {

constexpr int64_t k2012 = 1328184000;  // 2012:02:02 12:00:00
constexpr int64_t k2015 = 1430838000;  // 2015:05:05 15:00:00
const std::string k2012Text = "2012:02:02 12:00:00";
// Where the child that writes the later correction finds its library and photo.
constexpr const char* kChildDir = "TAVRIN_TEST_UNDO_WAITING_DIR";
constexpr const char* kChildAsset = "TAVRIN_TEST_UNDO_WAITING_ASSET";

std::string from_hex(const std::string& hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

void writable(const fs::path& p, bool yes) {
    fs::permissions(p, yes ? fs::perms::owner_read | fs::perms::owner_write : fs::perms::owner_read);
}

// A camera's photo (`k` picks one) at `to`.
void put_dated_photo(const fs::path& dir, int k, const fs::path& to) { put_photo(dated_photo(dir, k), to); }

class WaitingLibrary : public DateLibrary {
  public:
    // A camera's photo (`k` picks one) put at `name` in the photos folder and
    // scanned: its id.
    int64_t put_scanned(int k, const std::string& name) {
        put_dated_photo(dir.path(), k, photos / name);
        scan();
        return id(name);
    }
    std::string step_of(const std::string& batch, int64_t asset) {
        return app->text("SELECT file_step FROM meta_journal WHERE batch_id = '" + batch +
                         "' AND asset_id = " + std::to_string(asset));
    }
    // What the page is offered: "batch: asset reason, …; superseded n" for each
    // waiting batch, newest first.
    std::string offered() {
        auto list = commands::list_waiting_date_undos(*app->state());
        EXPECT_TRUE(list) << list.error().debug();
        std::string out;
        if (!list) return out;
        for (const auto& b : *list) {
            out += b.batch_id + ":";
            for (const auto& w : b.waiting) out += " " + std::to_string(w.asset_id) + " " + w.reason;
            if (b.superseded) out += "; superseded " + std::to_string(b.superseded);
            out += "\n";
        }
        return out;
    }
};

// A photo whose first correction's undo waits on a read-only file: its bytes
// and indexed date before any correction, and that batch.
struct Waiting {
    fs::path p;
    int64_t id = 0;
    std::string camera_bytes, camera_date, batch;
};
Waiting first_undo_waits(WaitingLibrary& lib) {
    Waiting w;
    w.p = lib.photos / "a.jpg";
    w.id = lib.put_scanned(0, "a.jpg");
    w.camera_bytes = read_file(w.p);
    w.camera_date = lib.date_of(w.id);
    w.batch = lib.set({{w.id, k2012, "user_override"}});
    writable(w.p, false);
    auto u = lib.undo(w.batch);
    EXPECT_EQ(u.pending, 1u);
    EXPECT_TRUE(u.waiting.size() == 1 && u.waiting[0].reason == "read_only");
    EXPECT_EQ(lib.offered(), w.batch + ": " + std::to_string(w.id) + " read_only\n");
    return w;
}

// The user's undo of the first batch, the file writable: the camera's date
// comes back byte for byte, and nothing is offered any more.
void camera_date_back(WaitingLibrary& lib, const Waiting& w, const std::string& what) {
    writable(w.p, true);
    auto u = lib.undo(w.batch);
    EXPECT_TRUE(u.failures.empty()) << what << ": " << WaitingLibrary::failure_of(u, w.id);
    EXPECT_EQ(u.written, 1u) << what;
    EXPECT_TRUE(read_file(w.p) == w.camera_bytes) << what;
    EXPECT_EQ(lib.date_of(w.id), w.camera_date) << what;
    EXPECT_EQ(lib.batch_state(w.batch), "undone") << what;
    EXPECT_EQ(lib.offered(), "") << what;
}

}  // namespace undo_waiting

using undo_waiting::WaitingLibrary;

// The later correction of the rollback test below, run as a child that its
// kill point stops.
TEST(DateUndoWaitingChild, SetsTheLaterDate) {
    const char* dir = std::getenv(undo_waiting::kChildDir);
    const char* asset = std::getenv(undo_waiting::kChildAsset);
    if (!dir || !asset) GTEST_SKIP() << "runs only as the child of the rollback test";
    LibraryApp app(dir);
    auto r = commands::apply_capture_dates(*app.state(), app.jobs.batch,
                                           {{std::stoll(asset), undo_waiting::k2015, "user_override"}});
    ASSERT_TRUE(r) << r.error().debug();
    std::_Exit(0);
}

// A later correction of a photo whose undo waits: while it stands, the
// waiting undo is not offered (undoing it could only end it); undone, it lets
// the earlier undo wait again, which gives the camera's date back. So in
// either order of the user's undos (the earlier one first, which ends it for
// now, or the later one first), whether the later correction was written into
// the file or (the file still read-only) kept in the index.
TEST(DateUndoWaiting, NoUndoIsLostByTheOrderOfTheUndos) {
    for (const bool written : {true, false}) {
        for (const bool earlier_first : {false, true}) {
            const std::string what = std::string(written ? "written" : "kept in the index") +
                                     (earlier_first ? ", the earlier undo first" : ", the later undo first");
            WaitingLibrary lib;
            const auto w = undo_waiting::first_undo_waits(lib);
            if (written) undo_waiting::writable(w.p, true);
            auto r = commands::apply_capture_dates(*lib.app->state(), lib.app->jobs.batch,
                                                   {{w.id, undo_waiting::k2015, "user_override"}});
            ASSERT_TRUE(r) << what;
            EXPECT_EQ(r->written, written ? 1u : 0u) << what;
            const std::string second = r->batch_id;
            EXPECT_EQ(lib.step_of(w.batch, w.id), "superseded") << what;
            EXPECT_EQ(lib.offered(), "") << what;
            const std::string later_bytes = read_file(w.p);
            if (earlier_first) {
                // It says so, and changes nothing.
                auto u = lib.undo(w.batch);
                EXPECT_EQ(WaitingLibrary::kind_of(u, w.id), "superseded") << what;
                EXPECT_TRUE(read_file(w.p) == later_bytes) << what;
                EXPECT_EQ(lib.date_of(w.id), std::to_string(undo_waiting::k2015) + " user_override 1") << what;
                EXPECT_EQ(lib.offered(), "") << what;
            }

            auto u = lib.undo(second);
            EXPECT_TRUE(u.failures.empty()) << what << ": " << WaitingLibrary::failure_of(u, w.id);
            EXPECT_EQ(original_date_text(w.p), undo_waiting::k2012Text) << what;
            EXPECT_EQ(lib.date_of(w.id), std::to_string(undo_waiting::k2012) + " user_override 1") << what;
            EXPECT_EQ(lib.step_of(w.batch, w.id), "waiting") << what;
            EXPECT_EQ(lib.batch_state(w.batch), "waiting") << what;
            // Why it waits, as it is now.
            EXPECT_EQ(lib.offered(), w.batch + ": " + std::to_string(w.id) + (written ? " ready\n" : " read_only\n"))
                << what;
            // A start does not do it behind the user's back.
            undo_waiting::writable(w.p, true);
            const std::string before = read_file(w.p);
            lib.restart();
            EXPECT_TRUE(read_file(w.p) == before) << what;
            undo_waiting::camera_date_back(lib, w, what);
        }
    }
}

// A photo carrying XMP dates whose waiting row was journalled before the XMP
// fields were kept (its file tags list the EXIF tags alone): the later
// correction undone, the file is again the one the row knows, and it waits.
TEST(DateUndoWaiting, ARowJournalledBeforeTheXmpFieldsWereKeptWaitsAgain) {
    WaitingLibrary lib;
    const fs::path p = lib.photos / "a.jpg";
    undo_waiting::put_dated_photo(lib.dir.path(), 0, p);
    ASSERT_TRUE(run_exiftool({"-XMP-exif:DateTimeOriginal<DateTimeOriginal", "-XMP-xmp:CreateDate<DateTimeOriginal",
                              p.string()}));
    lib.scan();
    const int64_t id = lib.id("a.jpg");
    const std::string batch = lib.set({{id, undo_waiting::k2012, "user_override"}});
    undo_waiting::writable(p, false);
    ASSERT_EQ(lib.undo(batch).pending, 1u);
    const std::string tags = lib.app->text("SELECT file_tags FROM meta_journal WHERE batch_id = '" + batch + "'");
    const auto before_xmp = media::saved_date_tags_before_xmp(tags);
    ASSERT_TRUE(before_xmp) << "the photo's XMP dates were not kept: " << tags;
    {
        auto db = lib.app->lock();
        ASSERT_TRUE(db->execute("UPDATE meta_journal SET file_tags = ?1 WHERE batch_id = ?2", *before_xmp, batch));
    }

    undo_waiting::writable(p, true);
    auto r = commands::apply_capture_dates(*lib.app->state(), lib.app->jobs.batch,
                                           {{id, undo_waiting::k2015, "user_override"}});
    ASSERT_TRUE(r);
    EXPECT_EQ(lib.step_of(batch, id), "superseded");
    auto u = lib.undo(r->batch_id);
    EXPECT_TRUE(u.failures.empty()) << WaitingLibrary::failure_of(u, id);
    EXPECT_EQ(lib.step_of(batch, id), "waiting");
    EXPECT_EQ(lib.batch_state(batch), "waiting");
}

// The later correction killed after each of its steps and rolled back by the
// next start, the user never having seen it: the earlier undo still waits and
// gives the camera's date back.
TEST(DateUndoWaiting, ALaterCorrectionRolledBackAtStartLeavesTheEarlierUndoWaiting) {
    for (const char* point : {"date_write:copied", "date_write:before_rename", "date_write:exchanged",
                              "date_write:after_rename", "date_write:indexed", "date_batch:file_done"}) {
        WaitingLibrary lib;
        const auto w = undo_waiting::first_undo_waits(lib);
        undo_waiting::writable(w.p, true);
        const std::string waiting_bytes = read_file(w.p);
        lib.app.reset();
        // In a child of its own (a write decodes the picture, whose library's
        // threads a forked copy must not inherit).
        const int status = run_own_test("DateUndoWaitingChild.SetsTheLaterDate",
                                        {{undo_waiting::kChildDir, (lib.dir / "lib").string()},
                                         {undo_waiting::kChildAsset, std::to_string(w.id)},
                                         {"TAVRIN_TEST_KILL_AT", std::string(point) + ":1"}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
        lib.restart();
        EXPECT_TRUE(read_file(w.p) == waiting_bytes) << point;
        EXPECT_EQ(lib.date_of(w.id), std::to_string(undo_waiting::k2012) + " user_override 1") << point;
        EXPECT_EQ(lib.step_of(w.batch, w.id), "waiting") << point;
        EXPECT_EQ(lib.offered(), w.batch + ": " + std::to_string(w.id) + " ready\n") << point;
        for (const auto& e : fs::directory_iterator(lib.photos))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << point << " " << e.path();
        undo_waiting::camera_date_back(lib, w, point);
    }
}

// The user's undo killed after a row of it came to wait (its photo read-only,
// or saved again by another program and waiting for the user's word), the
// photo writable again before the next start: the start finishes the rows the
// undo had not reached and leaves the waiting one, file and index, to the
// user, whose next undo gives it back (on the user's word for a photo saved
// again, the other program's save kept).
TEST(DateUndoWaiting, AStartLeavesTheRowsThatWaitToTheUser) {
    ASSERT_TRUE(tool_available("mogrify")) << "mogrify, a test dependency, is not installed";
    for (const bool saved_again : {false, true}) {
        for (const char* point : {"date_undo:file_done:1", "date_undo:file_done:2"}) {
            const std::string what = std::string(point) + (saved_again ? ", saved again" : ", read-only");
            WaitingLibrary lib;
            const fs::path a = lib.photos / "a.jpg", b = lib.photos / "b.jpg";
            undo_waiting::put_dated_photo(lib.dir.path(), 0, a);
            undo_waiting::put_dated_photo(lib.dir.path(), 1, b);
            lib.scan();
            const int64_t a_id = lib.id("a.jpg"), b_id = lib.id("b.jpg");
            const std::string a_bytes = read_file(a), b_bytes = read_file(b);
            const std::string a_date = lib.date_of(a_id), b_date = lib.date_of(b_id);
            const std::string b_camera = original_date_text(b);
            // Undone newest first: b's row first.
            const std::string batch = lib.set({{a_id, undo_waiting::k2012, "user_override"},
                                               {b_id, undo_waiting::k2012, "user_override"}});
            if (saved_again)
                ASSERT_TRUE(run_tool({"mogrify", "-quality", "80", b.string()})) << what;
            else
                undo_waiting::writable(b, false);
            const std::string b_corrected = read_file(b);
            lib.app.reset();
            const auto run = run_forked_killed_after(
                [&] {
                    LibraryApp app(lib.dir / "lib");
                    return bool(commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch));
                },
                {{"TAVRIN_TEST_KILL_AT", point}}, std::nullopt);
            ASSERT_TRUE(run.killed_itself())
                << what << " " << run.status << (run.hung ? ": given up, the child did nothing for a minute" : "");
            undo_waiting::writable(b, true);
            lib.restart();
            EXPECT_TRUE(read_file(a) == a_bytes) << what;
            EXPECT_EQ(lib.date_of(a_id), a_date) << what;
            EXPECT_TRUE(read_file(b) == b_corrected) << what;
            EXPECT_EQ(lib.date_of(b_id), std::to_string(undo_waiting::k2012) + " user_override 1") << what;
            EXPECT_EQ(lib.step_of(batch, b_id), "waiting") << what;
            EXPECT_EQ(lib.batch_state(batch), "waiting") << what;
            EXPECT_EQ(lib.offered(), batch + ": " + std::to_string(b_id) + (saved_again ? " changed\n" : " ready\n"))
                << what;
            // Another start does not either.
            lib.restart();
            EXPECT_TRUE(read_file(b) == b_corrected) << what;

            commands::UndoConfirm word;
            word.all = saved_again;
            auto u = commands::undo_metadata_batch(*lib.app->state(), lib.app->jobs.batch, batch, word);
            ASSERT_TRUE(u) << what;
            EXPECT_TRUE(u->failures.empty()) << what << ": " << WaitingLibrary::failure_of(*u, b_id);
            if (saved_again)
                EXPECT_EQ(original_date_text(b), b_camera) << what;
            else
                EXPECT_TRUE(read_file(b) == b_bytes) << what;
            EXPECT_EQ(lib.date_of(b_id), b_date) << what;
            EXPECT_EQ(lib.batch_state(batch), "undone") << what;
            EXPECT_EQ(lib.offered(), "") << what;
        }
    }
}

// Why each undo waits: a read-only file, no file at the name, the folder away;
// asked again, the reason follows its cause, and says when nothing stops the
// undo any more.
TEST(DateUndoWaiting, EachWaitingPhotoSaysWhy) {
    struct Case {
        const char* name;
        std::function<void(WaitingLibrary&, const fs::path&)> away, back;
        const char* reason;
    };
    const Case cases[] = {
        {"read-only", [](WaitingLibrary&, const fs::path& p) { undo_waiting::writable(p, false); },
         [](WaitingLibrary&, const fs::path& p) { undo_waiting::writable(p, true); }, "read_only"},
        {"moved away", [](WaitingLibrary& lib, const fs::path& p) { fs::rename(p, lib.dir / "aside.jpg"); },
         [](WaitingLibrary& lib, const fs::path& p) { fs::rename(lib.dir / "aside.jpg", p); }, "missing"},
        {"folder away", [](WaitingLibrary& lib, const fs::path&) { fs::rename(lib.photos, lib.dir / "away"); },
         [](WaitingLibrary& lib, const fs::path&) { fs::rename(lib.dir / "away", lib.photos); }, "folder_away"},
    };
    for (const Case& c : cases) {
        WaitingLibrary lib;
        const fs::path p = lib.photos / "p.jpg";
        const int64_t id = lib.put_scanned(1, "p.jpg");
        const std::string bytes = read_file(p);
        const std::string batch = lib.set({{id, undo_waiting::k2012, "user_override"}});
        c.away(lib, p);
        auto u = lib.undo(batch);
        ASSERT_EQ(u.waiting.size(), 1u) << c.name;
        EXPECT_EQ(u.waiting[0].reason, c.reason) << c.name;
        lib.restart();
        EXPECT_EQ(lib.offered(), batch + ": " + std::to_string(id) + " " + c.reason + "\n") << c.name;
        c.back(lib, p);
        EXPECT_EQ(lib.offered(), batch + ": " + std::to_string(id) + " ready\n") << c.name;
        u = lib.undo(batch);
        EXPECT_TRUE(u.failures.empty()) << c.name << ": " << WaitingLibrary::failure_of(u, id);
        EXPECT_TRUE(read_file(p) == bytes) << c.name;
        EXPECT_EQ(lib.offered(), "") << c.name;
    }
}

// An undo left because another file stood at the photo's name: when the photo
// (or a copy of it as corrected) is back under its name and the folder is
// scanned again, its date is the user's correction, its undo waits for the
// user, and gives the camera's date back.
TEST(DateUndoWaiting, APhotoBackUnderItsNameCanStillBeUndone) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    struct Case {
        const char* name;
        std::function<void(WaitingLibrary&, const fs::path&)> away, back;
    };
    const Case cases[] = {
        {"moved aside and back",
         [](WaitingLibrary& lib, const fs::path& p) { fs::rename(p, lib.dir / "aside.jpg"); },
         [](WaitingLibrary& lib, const fs::path& p) {
             fs::remove(p);
             fs::rename(lib.dir / "aside.jpg", p);
         }},
        {"a copy as corrected put back",
         [](WaitingLibrary& lib, const fs::path& p) {
             fs::copy_file(p, lib.dir / "copy.jpg");
             fs::remove(p);
         },
         [](WaitingLibrary& lib, const fs::path& p) {
             fs::copy_file(lib.dir / "copy.jpg", p, fs::copy_options::overwrite_existing);
         }},
    };
    for (const Case& c : cases) {
        WaitingLibrary lib;
        const fs::path p = lib.photos / "p.jpg";
        const int64_t id = lib.put_scanned(0, "p.jpg");
        const std::string bytes = read_file(p), camera_date = lib.date_of(id);
        const std::string batch = lib.set({{id, undo_waiting::k2012, "user_override"}});
        c.away(lib, p);
        // Another photo at its name: the undo leaves it with its own date.
        undo_waiting::put_dated_photo(lib.dir.path(), 2, p);
        auto u = lib.undo(batch);
        EXPECT_NE(WaitingLibrary::failure_of(u, id), "") << c.name;
        EXPECT_EQ(u.pending, 0u) << c.name;
        EXPECT_EQ(lib.batch_state(batch), "undone") << c.name;
        EXPECT_EQ(lib.offered(), "") << c.name;

        c.back(lib, p);
        lib.scan();
        EXPECT_EQ(original_date_text(p), undo_waiting::k2012Text) << c.name;
        EXPECT_EQ(lib.date_of(id), std::to_string(undo_waiting::k2012) + " user_override 1") << c.name;
        EXPECT_EQ(lib.offered(), batch + ": " + std::to_string(id) + " returned\n") << c.name;
        // Scanned again, and after a start, it stays so.
        lib.scan();
        lib.restart();
        EXPECT_EQ(lib.date_of(id), std::to_string(undo_waiting::k2012) + " user_override 1") << c.name;
        u = lib.undo(batch);
        EXPECT_TRUE(u.failures.empty()) << c.name << ": " << WaitingLibrary::failure_of(u, id);
        EXPECT_TRUE(read_file(p) == bytes) << c.name;
        EXPECT_EQ(lib.date_of(id), camera_date) << c.name;
        EXPECT_EQ(lib.offered(), "") << c.name;
    }
}

// A corrected TIFF copied by tiffcp, which keeps IFD0's DateTime (written by
// the program) and drops the Exif IFD: the written date is never taken for the
// camera's, and the undo, which knows the picture by its decoded pixels, gives
// the camera's date back into the tag that still held the written one.
TEST(DateUndoWaiting, AWrittenDateInAnyTagStaysTheUsers) {
    for (const char* tool : {"exiftool", "tiffcp", "convert"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    WaitingLibrary lib;
    const fs::path p = lib.photos / "p.tif";
    save_image(p, quadrant_pattern(64, 48));
    ASSERT_TRUE(run_exiftool({"-DateTimeOriginal=2011:03:04 05:06:07", "-CreateDate=2011:03:04 05:06:07",
                              "-ModifyDate=2011:03:04 05:06:08", "-Make=Maker", "-Model=Made", "-ExposureTime=1/60",
                              p.string()}));
    lib.scan();
    const int64_t id = lib.id("p.tif");
    const std::string batch = lib.set({{id, undo_waiting::k2012, "user_override"}});
    const fs::path copy = lib.dir / "copied.tif";
    ASSERT_TRUE(run_tool({"tiffcp", "-c", "lzw", p.string(), copy.string()}));
    fs::rename(copy, p);
    auto modify_date = [&] {
        auto tags = media::read_date_tags(read_file(p));
        if (tags)
            for (const auto& t : *tags)
                if (t.tag == media::DateTag::Modified) return media::saved_tag_text(t);
        return std::string("none");
    };
    ASSERT_EQ(original_date_text(p), "none");
    ASSERT_EQ(modify_date(), undo_waiting::k2012Text);

    const auto u = lib.undo(batch);
    const std::string shown = lib.date_of(id);
    // Its decoded pixels prove the photo: it is given back the tag the program
    // wrote and another program kept, the camera's modify date.
    EXPECT_EQ(modify_date(), "2011:03:04 05:06:08") << WaitingLibrary::failure_of(u, id);
    EXPECT_EQ(shown.substr(shown.size() - 1), "0") << shown;
    lib.scan();
    EXPECT_EQ(lib.date_of(id), shown);
}

// A photo another program encoded again since its date was written: nothing
// proves it the photo, so its undo waits for the user's word, listed with what
// the journal remembers beside the photo as it is now (the date and size
// written, the small picture the cache held of the file as written, served as
// "/thumb/written/<id>"). The word holds for the file shown: saved again after
// it was shown, the photo waits again, nothing written; given for it as it is
// now, its old date tags go back, the other program's picture kept.
TEST(DateUndoWaiting, APhotoSavedAgainWaitsForTheWordWithWhatTheJournalRemembers) {
    ASSERT_TRUE(tool_available("mogrify")) << "mogrify, a test dependency, is not installed";
    WaitingLibrary lib;
    const fs::path p = lib.photos / "a.jpg";
    const int64_t id = lib.put_scanned(0, "a.jpg");
    const std::string camera = original_date_text(p);
    ASSERT_EQ(lib.app->count("SELECT count(*) FROM thumbs WHERE asset_id = " + std::to_string(id)), 0);
    const std::string batch = lib.set({{id, undo_waiting::k2012, "user_override"}});
    const auto written_size = int64_t(fs::file_size(p));
    // Never shown in the grid: the write itself kept the small picture, of the photo's shape.
    const std::string small = undo_waiting::from_hex(lib.app->text("SELECT hex(written_thumb) FROM meta_journal WHERE asset_id = " +
                                                     std::to_string(id)));
    ASSERT_TRUE(small.starts_with("\xFF\xD8\xFF")) << small.size();
    EXPECT_LT(small.size(), 32u << 10);
    const auto dims = lib.app->text("SELECT width || 'x' || height FROM assets WHERE id = " + std::to_string(id));
    const auto x = dims.find('x');
    EXPECT_FALSE(media::other_shape(small, std::stoll(dims.substr(0, x)), std::stoll(dims.substr(x + 1)), 1)) << dims;
    EXPECT_TRUE(media::other_shape(small, std::stoll(dims.substr(0, x)) * 2, std::stoll(dims.substr(x + 1)), 1)) << dims;
    // Encoded again, a moment later.
    auto encode_again = [&](const char* quality) {
        ASSERT_TRUE(run_tool({"mogrify", "-quality", quality, p.string()}));
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
    };
    encode_again("75");
    auto u = lib.undo(batch);
    ASSERT_EQ(u.waiting.size(), 1u);
    EXPECT_EQ(u.waiting[0].reason, "changed");
    EXPECT_EQ(original_date_text(p), undo_waiting::k2012Text);
    auto list = commands::list_waiting_date_undos(*lib.app->state());
    ASSERT_TRUE(list && list->size() == 1 && (*list)[0].waiting.size() == 1);
    const auto& w = (*list)[0].waiting[0];
    EXPECT_EQ(w.reason, "changed");
    EXPECT_EQ(w.name, "a.jpg");
    EXPECT_EQ(w.written_date, undo_waiting::k2012);
    EXPECT_EQ(w.written_size, written_size);
    EXPECT_TRUE(w.picture_row);
    EXPECT_EQ(w.now_size, int64_t(fs::file_size(p)));
    const auto served = media::thumb_protocol_task(*lib.app, {.method = "GET", .path = "written/" + std::to_string(id)});
    EXPECT_EQ(served.status, 200);
    EXPECT_TRUE(served.body == small);
    EXPECT_EQ(media::thumb_protocol_task(*lib.app, {.method = "GET", .path = "written/999"}).status, 404);

    // Saved again after it was shown: the word is for another file.
    encode_again("60");
    const std::string shown_later = read_file(p);
    auto given = commands::undo_metadata_batch(*lib.app->state(), lib.app->jobs.batch, batch, {.all = true});
    ASSERT_TRUE(given);
    EXPECT_TRUE(given->confirmed.empty());
    ASSERT_EQ(given->waiting.size(), 1u);
    EXPECT_EQ(given->waiting[0].reason, "changed");
    EXPECT_TRUE(read_file(p) == shown_later);
    EXPECT_EQ(lib.app->text("SELECT quote(confirmed_at) FROM meta_journal WHERE asset_id = " + std::to_string(id)),
              "NULL");
    // The picture as written is the one first kept.
    EXPECT_TRUE(media::thumb_protocol_task(*lib.app, {.method = "GET", .path = "written/" + std::to_string(id)}).body ==
                small);

    given = commands::undo_metadata_batch(*lib.app->state(), lib.app->jobs.batch, batch, {.all = true});
    ASSERT_TRUE(given);
    EXPECT_EQ(given->confirmed, std::vector<int64_t>{id});
    EXPECT_EQ(original_date_text(p), camera);
    EXPECT_EQ(media::picture_digest(read_file(p)), media::picture_digest(shown_later));
    EXPECT_EQ(lib.batch_state(batch), "undone");
    EXPECT_EQ(lib.offered(), "");
}

// A photo waiting for the user's word that is away when the user undoes again
// (moved, sent to the Trash, read-only) keeps waiting for the word: the list
// says what stops it now and that the word is wanted after, the photo back
// waits for the word (never "ready"), and one word gives the camera's date
// back. A word naming a photo that waits in no batch is answered.
TEST(DateUndoWaiting, APhotoBackFromAwayIsGivenBackByOneWord) {
    ASSERT_TRUE(tool_available("mogrify")) << "mogrify, a test dependency, is not installed";
    struct Road {
        const char* name;
        const char* reason;
        std::function<std::function<void()>(WaitingLibrary&, int64_t, const fs::path&)> away;
    };
    const Road roads[] = {
        {"moved away and back", "missing",
         [](WaitingLibrary& lib, int64_t, const fs::path& p) -> std::function<void()> {
             fs::rename(p, lib.dir / "aside.jpg");
             return [&lib, p] { fs::rename(lib.dir / "aside.jpg", p); };
         }},
        {"trashed and restored", "missing",
         [](WaitingLibrary& lib, int64_t id, const fs::path&) -> std::function<void()> {
             auto gate = organize::begin_batch_operation(lib.app->jobs.batch);
             EXPECT_TRUE(gate);
             const std::vector<int64_t> ids{id};
             auto t = trash::execute_trash(*lib.app->state(), lib.app->jobs.trash, ids, now_unix_secs(), "organize", false);
             EXPECT_TRUE(t && t->failed == 0) << (t ? "" : t.error().display());
             const int64_t batch = t ? t->batch_id : 0;
             return [&lib, batch] {
                 auto gate = organize::begin_batch_operation(lib.app->jobs.batch);
                 EXPECT_TRUE(gate);
                 auto back = trash::undo_trash_batch(*lib.app->state(), lib.app->jobs.trash, batch, now_unix_secs());
                 EXPECT_TRUE(back && back->failed == 0) << (back ? "" : back.error().display());
             };
         }},
        {"read-only for a while", "read_only",
         [](WaitingLibrary&, int64_t, const fs::path& p) -> std::function<void()> {
             undo_waiting::writable(p, false);
             return [p] { undo_waiting::writable(p, true); };
         }},
    };
    for (const Road& road : roads) {
        WaitingLibrary lib;
        const fs::path p = lib.photos / "a.jpg";
        const int64_t id = lib.put_scanned(0, "a.jpg");
        const int64_t other = lib.put_scanned(1, "b.jpg");
        const std::string camera = original_date_text(p);
        const std::string batch = lib.set({{id, undo_waiting::k2012, "user_override"}});
        ASSERT_TRUE(run_tool({"mogrify", "-quality", "75", p.string()}));
        fs::last_write_time(p, fs::last_write_time(p) + std::chrono::seconds(5));
        auto u = lib.undo(batch);
        ASSERT_EQ(u.waiting.size(), 1u) << road.name;
        EXPECT_EQ(u.waiting[0].reason, "changed") << road.name;
        const std::string saved = read_file(p);

        // Away: the undo asked again waits for that, and the word is still wanted after.
        const auto back = road.away(lib, id, p);
        u = lib.undo(batch);
        ASSERT_EQ(u.waiting.size(), 1u) << road.name;
        EXPECT_EQ(u.waiting[0].reason, road.reason) << road.name;
        EXPECT_TRUE(u.waiting[0].word) << road.name;
        auto list = commands::list_waiting_date_undos(*lib.app->state());
        ASSERT_TRUE(list && list->size() == 1 && (*list)[0].waiting.size() == 1) << road.name;
        EXPECT_EQ((*list)[0].waiting[0].reason, road.reason) << road.name;
        EXPECT_TRUE((*list)[0].waiting[0].word) << road.name;
        EXPECT_TRUE((*list)[0].waiting[0].written_date) << road.name << ": the comparison is kept while it is away";

        // Back: it waits for the word, not "ready".
        back();
        EXPECT_EQ(lib.offered(), batch + ": " + std::to_string(id) + " changed\n") << road.name;
        ASSERT_TRUE(read_file(p) == saved) << road.name;

        // One word, naming also a photo that waits in no batch: the camera's date is back.
        auto given = commands::undo_metadata_batch(*lib.app->state(), lib.app->jobs.batch, batch,
                                                   {.assets = {id, other}});
        ASSERT_TRUE(given) << road.name;
        EXPECT_EQ(given->confirmed, std::vector<int64_t>{id}) << road.name;
        EXPECT_EQ(given->not_waiting, std::vector<int64_t>{other}) << road.name;
        EXPECT_EQ(original_date_text(p), camera) << road.name;
        EXPECT_EQ(lib.batch_state(batch), "undone") << road.name;
        EXPECT_EQ(lib.offered(), "") << road.name;
    }
}
