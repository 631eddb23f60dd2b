// Which photo a date undo writes into, and that every undo comes to an end.
// Another photo under the corrected photo's name (moved or copied over it, put
// there after it was deleted, a dateless one after a date was removed) is left
// with its own dates. A photo whose date another program changed or took out
// is not written either: the undo says so once, its row ends, and the index
// shows what the file says. A photo dated by its file time has that date back
// after every kind of undo and after a rescan, and a rotation does not turn its
// file time into a camera date.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <csignal>
#include <functional>
#include <memory>

#include "app/services.hpp"
#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "media/date_exif.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_evidence.hpp"
#include "media/media_tools.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace undo_identity {

constexpr int64_t kDate = 1562265005;  // 2019:07:04 18:30:05
constexpr int64_t kLater = 1262347200;  // 2010:01:01 12:00:00
const std::string kText = "2019:07:04 18:30:05";

// What the undo says of a file it leaves, by what it found there.
const std::string kAnother = "这里现在是图库里的另一张照片";
const std::string kUnknown = "认不出是不是原来那张照片";
const std::string kChanged = "已经不带这次写入的拍摄日期";

// The DateTimeOriginal the program's own reader finds ("none" without one).
std::string dto(const fs::path& p) {
    auto mark = media::original_date_mark(read_file(p));
    if (!mark) return "unreadable";
    return mark->empty() ? "none" : *mark;
}

// A library with one root, "photos", scanned as the user would.
class Library {
  public:
    Library() {
        fs::create_directories(photos);
        fs::create_directories(dir / "lib");
        open();
        EXPECT_TRUE(commands::roots_add(app->context(), photos.string()));
    }
    void scan() {
        auto channel = std::make_shared<ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app->context(), channel, std::nullopt));
        ASSERT_TRUE(scan::wait_for_scan_threads(std::chrono::seconds(60)));
    }
    // A new start: the interrupted and open work is settled.
    void restart() {
        app.reset();
        open();
        services::settle_open_journals(*app->state());
    }
    int64_t id(const std::string& name) {
        return app->count("SELECT id FROM assets WHERE filename = '" + name + "'");
    }
    // The row's date as the index holds it: local time, effective source, and
    // whether it is held as the user's correction.
    std::string date_of(int64_t id) {
        return app->text("SELECT COALESCE(captured_at_local, 'none') || ' ' || "
                         "COALESCE(date_source_custom, date_source) || ' ' || "
                         "(date_source_custom IS NOT NULL) FROM assets WHERE id = " +
                         std::to_string(id));
    }
    std::string set(std::vector<commands::DateChange> changes) {
        auto r = commands::apply_capture_dates(*app->state(), app->jobs.batch, changes);
        EXPECT_TRUE(r && r->failures.empty()) << (r ? r->failures.front().message : r.error().debug());
        return r ? r->batch_id : "";
    }
    commands::MetadataUndoResult undo(const std::string& batch) {
        auto u = commands::undo_metadata_batch(*app->state(), app->jobs.batch, batch);
        EXPECT_TRUE(u) << u.error().debug();
        return u ? *u : commands::MetadataUndoResult{};
    }
    std::string batch_state(const std::string& batch) {
        return app->text("SELECT state FROM meta_batches WHERE batch_id = '" + batch + "'");
    }
    // A photo dated by nothing but its file time, a long time ago, scanned: its
    // id and indexed date.
    std::pair<int64_t, std::string> file_time_dated(const std::string& name) {
        const fs::path p = photos / name;
        save_image(p, quadrant_pattern(48, 32));
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        scan();
        return {id(name), date_of(id(name))};
    }
    // The message the undo gave for the asset, "" for none.
    static std::string failure_of(const commands::MetadataUndoResult& u, int64_t id) {
        for (const auto& f : u.failures)
            if (f.asset_id == id) return f.message;
        return "";
    }

    TempDir dir;
    fs::path photos = dir / "photos";
    std::unique_ptr<LibraryApp> app;

  private:
    void open() { app = std::make_unique<LibraryApp>(dir / "lib"); }
};

// A photo with a date of its own: a real camera file where the corpus is at
// hand (`k` picks one), else one made here with a picture of its own.
fs::path dated_photo(const fs::path& dir, int k) {
    static const char* kCameras[] = {"Canon_40D.jpg", "Nikon_D70.jpg", "Pentax_K10D.jpg"};
    if (fs::path corpus = corpus_dir(); !corpus.empty()) return corpus / "jpg" / kCameras[k % 3];
    const fs::path made = dir / ("made_" + std::to_string(k) + ".jpg");
    save_image(made, quadrant_pattern(40 + 8 * uint32_t(k), 32));
    EXPECT_TRUE(run_exiftool({"-DateTimeOriginal=201" + std::to_string(k) + ":03:04 05:06:07",
                              "-CreateDate=201" + std::to_string(k) + ":03:04 05:06:07",
                              "-ModifyDate=201" + std::to_string(k) + ":03:04 05:06:08", "-Model=Made " +
                              std::to_string(k), made.string()}));
    return made;
}

void put(const fs::path& src, const fs::path& to) {
    fs::copy_file(src, to, fs::copy_options::overwrite_existing);
    fs::permissions(to, fs::perms::owner_read | fs::perms::owner_write);
}

}  // namespace undo_identity

using undo_identity::Library;

// Another photo under the name is left alone with its own dates, and says so;
// its row ends (a second undo or a start does not try again) and the index
// shows that photo's date.
TEST(DateUndoIdentity, AnotherPhotoUnderTheNameKeepsItsOwnDates) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    struct Case {
        const char* name;
        // Sets dates, then puts another photo at b's name; answers the batch.
        std::function<std::string(Library&, const fs::path& a, const fs::path& b)> act;
        std::string said;
    };
    auto both_then = [](std::function<void(const fs::path&, const fs::path&)> then) {
        return [then](Library& lib, const fs::path& a, const fs::path& b) {
            auto batch = lib.set({{lib.id(a.filename()), undo_identity::kDate, "user_override"},
                                  {lib.id(b.filename()), undo_identity::kDate, "user_override"}});
            then(a, b);
            return batch;
        };
    };
    const Case cases[] = {
        // A and B set to one date in one batch, then A moved or copied over B
        // (a copy keeps B's inode).
        {"moved over", both_then([](const fs::path& a, const fs::path& b) { fs::rename(a, b); }),
         undo_identity::kAnother},
        {"copied over",
         both_then([](const fs::path& a, const fs::path& b) {
             fs::copy_file(a, b, fs::copy_options::overwrite_existing);
         }),
         undo_identity::kAnother},
        // B corrected, deleted, and a photo nobody corrected copied to its name
        // (the file system often gives it B's inode number).
        {"put in a deleted photo's place",
         [](Library& lib, const fs::path&, const fs::path& b) {
             auto batch = lib.set({{lib.id(b.filename()), undo_identity::kDate, "user_override"}});
             fs::remove(b);
             undo_identity::put(undo_identity::dated_photo(lib.dir.path(), 2), b);
             return batch;
         },
         undo_identity::kUnknown},
        // B's date removed, and a photo without any date put in its place: no
        // date written and none found are no evidence at all.
        {"dateless photo where a date was removed",
         [](Library& lib, const fs::path&, const fs::path& b) {
             auto batch = lib.set({{lib.id(b.filename()), std::nullopt, "user_override"}});
             fs::remove(b);
             save_image(b, quadrant_pattern(36, 36));
             return batch;
         },
         undo_identity::kUnknown},
    };
    for (const Case& c : cases) {
        Library lib;
        const fs::path a = lib.photos / "a.jpg", b = lib.photos / "b.jpg";
        undo_identity::put(undo_identity::dated_photo(lib.dir.path(), 0), a);
        undo_identity::put(undo_identity::dated_photo(lib.dir.path(), 1), b);
        lib.scan();
        const int64_t b_id = lib.id("b.jpg");
        const std::string batch = c.act(lib, a, b);
        const std::string there = read_file(b), its_date = undo_identity::dto(b);
        // A thumbnail of the corrected photo, keyed to the time of its written
        // file (to the second, as the photo now there may have it too).
        {
            auto db = lib.app->lock();
            ASSERT_TRUE(db->execute("INSERT OR REPLACE INTO thumbs (asset_id, variant, cache_path, w, h, bytes, "
                                    "generated_at, source_mtime) SELECT id, '256', '/nowhere', 1, 1, 1, 0, mtime "
                                    "FROM assets WHERE id = ?1",
                                    b_id));
        }

        auto u = lib.undo(batch);
        const std::string said = Library::failure_of(u, b_id);
        EXPECT_NE(said.find(c.said), std::string::npos) << c.name << ": " << said;
        EXPECT_NE(said.find(b.string()), std::string::npos) << c.name << ": " << said;
        EXPECT_TRUE(read_file(b) == there) << c.name;
        EXPECT_EQ(undo_identity::dto(b), its_date) << c.name;
        // No thumbnail of the corrected photo is shown for the one there now.
        EXPECT_EQ(lib.app->count("SELECT count(*) FROM thumbs WHERE asset_id = " + std::to_string(b_id)), 0) << c.name;
        // The row ended: the index shows the photo that is there, as a rescan would.
        const std::string shown = lib.date_of(b_id);
        EXPECT_EQ(shown.substr(shown.size() - 1), "0") << c.name << ": " << shown;
        lib.scan();
        EXPECT_EQ(lib.date_of(b_id), shown) << c.name;
        // Nothing is tried again, by an undo or at a start.
        u = lib.undo(batch);
        EXPECT_EQ(Library::failure_of(u, b_id), "") << c.name;
        lib.restart();
        EXPECT_TRUE(read_file(b) == there) << c.name;
        EXPECT_EQ(lib.date_of(b_id), shown) << c.name;
    }
}

// The photo itself, but its date changed or taken out by another program since
// the correction, or saved in a way that leaves nothing to know it by: the
// undo answers once, ends its row and the batch, and the index shows the
// date the file has now.
TEST(DateUndoIdentity, ADateChangedElsewhereEndsTheUndoOnce) {
    for (const char* tool : {"exiftool", "convert", "mogrify"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    struct Case {
        const char* name;
        const char* file;
        std::function<bool(const fs::path&)> change;
    };
    const Case cases[] = {
        {"exiftool took every tag out", "p.jpg", [](const fs::path& p) { return run_exiftool({"-all=", p.string()}); }},
        {"exiftool set another date", "p.jpg",
         [](const fs::path& p) { return run_exiftool({"-DateTimeOriginal=2001:02:03 04:05:06", p.string()}); }},
        {"ImageMagick wrote the TIFF again", "p.tif",
         [](const fs::path& p) { return run_tool({"convert", p.string(), p.string()}); }},
        {"ImageMagick wrote the PNG again", "p.png", [](const fs::path& p) { return run_tool({"mogrify", p.string()}); }},
    };
    for (const Case& c : cases) {
        Library lib;
        const fs::path p = lib.photos / c.file;
        if (fs::path(c.file).extension() == ".jpg") {
            undo_identity::put(undo_identity::dated_photo(lib.dir.path(), 0), p);
        } else if (fs::path corpus = corpus_dir(); !corpus.empty() && fs::path(c.file).extension() == ".tif") {
            undo_identity::put(corpus / "tiff" / "DudleyLeavittUtah.tiff", p);
        } else {
            save_image(p, quadrant_pattern(48, 32));
        }
        lib.scan();
        const int64_t id = lib.id(c.file);
        const std::string batch = lib.set({{id, undo_identity::kDate, "user_override"}});
        ASSERT_EQ(undo_identity::dto(p), undo_identity::kText) << c.name;
        const auto picture = media::picture_digest(read_file(p));
        ASSERT_TRUE(c.change(p)) << c.name;
        // The photo is known by its picture where the save kept its bytes (a tag
        // editor's always, ImageMagick's when it wrote the same strips again);
        // otherwise nothing tells it from another.
        const std::string said = media::picture_digest(read_file(p)) == picture ? undo_identity::kChanged
                                                                                  : undo_identity::kUnknown;
        ASSERT_NE(undo_identity::dto(p), undo_identity::kText) << c.name;
        const std::string changed = read_file(p);

        auto u = lib.undo(batch);
        EXPECT_EQ(u.count, 0u) << c.name;
        EXPECT_EQ(u.written, 0u) << c.name;
        EXPECT_EQ(u.pending, 0u) << c.name;
        ASSERT_EQ(u.failures.size(), 1u) << c.name;
        EXPECT_NE(u.failures[0].message.find(said), std::string::npos) << c.name << ": " << u.failures[0].message;
        EXPECT_TRUE(read_file(p) == changed) << c.name;
        EXPECT_EQ(lib.batch_state(batch), "undone") << c.name;
        // The index holds the file's own date, as a rescan finds it.
        const std::string shown = lib.date_of(id);
        EXPECT_EQ(shown.find(std::to_string(undo_identity::kDate)), std::string::npos) << c.name << ": " << shown;
        EXPECT_EQ(shown.substr(shown.size() - 1), "0") << c.name << ": " << shown;
        lib.scan();
        EXPECT_EQ(lib.date_of(id), shown) << c.name;
        // Once: a second undo and a start find nothing left to do.
        u = lib.undo(batch);
        EXPECT_EQ(u.count, 0u) << c.name;
        EXPECT_TRUE(u.failures.empty()) << c.name;
        lib.restart();
        EXPECT_TRUE(read_file(p) == changed) << c.name;
        EXPECT_EQ(lib.date_of(id), shown) << c.name;
    }
}

// A photo dated by its file time has that date back after every kind of undo,
// and keeps it after a rescan.
TEST(DateUndoIdentity, AFileTimeDateComesBackAfterEveryUndo) {
    for (const char* tool : {"exiftool", "jpegtran"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    struct Case {
        const char* name;
        // Sets a date and does what comes before the undo; answers the batch to undo.
        std::function<std::string(Library&, int64_t, const fs::path&)> act;
    };
    auto set = [](Library& lib, int64_t id) { return lib.set({{id, undo_identity::kDate, "user_override"}}); };
    const Case cases[] = {
        {"nothing else", [&](Library& lib, int64_t id, const fs::path&) { return set(lib, id); }},
        {"another program's save",
         [&](Library& lib, int64_t id, const fs::path& p) {
             auto batch = set(lib, id);
             EXPECT_TRUE(run_exiftool({"-Artist=Someone Else", p.string()}));
             return batch;
         }},
        {"the program's own rotation",
         [&](Library& lib, int64_t id, const fs::path&) {
             auto batch = set(lib, id);
             EXPECT_TRUE(media::write_edit_to_original(*lib.app->state(), id, domain::EditRecipe{90, std::nullopt}));
             return batch;
         }},
        {"a later date",
         [&](Library& lib, int64_t id, const fs::path&) {
             auto batch = set(lib, id);
             lib.set({{id, undo_identity::kLater, "user_override"}});
             return batch;
         }},
        {"jpegtran",
         [&](Library& lib, int64_t id, const fs::path& p) {
             auto batch = set(lib, id);
             const fs::path out = p.string() + ".turned";
             EXPECT_TRUE(run_tool({"jpegtran", "-copy", "all", "-rotate", "90", "-outfile", out.string(), p.string()}));
             fs::rename(out, p);
             return batch;
         }},
    };
    for (const char* file : {"p.jpg", "p.png"}) {
        for (const Case& c : cases) {
            const std::string what = std::string(file) + ", " + c.name;
            if (std::string(c.name) == "jpegtran" && std::string(file) != "p.jpg") continue;
            Library lib;
            const fs::path p = lib.photos / file;
            const auto [id, before] = lib.file_time_dated(file);
            ASSERT_NE(before.find(" file_modified 0"), std::string::npos) << what << ": " << before;

            auto u = lib.undo(c.act(lib, id, p));
            EXPECT_TRUE(u.failures.empty()) << what << ": " << (u.failures.empty() ? "" : u.failures[0].message);
            EXPECT_EQ(lib.date_of(id), before) << what;
            EXPECT_EQ(undo_identity::dto(p), "none") << what;
            lib.scan();
            EXPECT_EQ(lib.date_of(id), before) << what;
        }
    }
}

// A rotation written into a photo dated by its file time carries no capture
// date into the file: the date stays the file time's, shown as a guess.
TEST(DateUndoIdentity, ARotationKeepsAFileTimeDateAGuess) {
    for (const char* file : {"p.jpg", "p.png", "p.tif"}) {
        Library lib;
        const fs::path p = lib.photos / file;
        const auto [id, before] = lib.file_time_dated(file);
        ASSERT_NE(before.find(" file_modified 0"), std::string::npos) << file << ": " << before;
        ASSERT_TRUE(media::write_edit_to_original(*lib.app->state(), id, domain::EditRecipe{90, std::nullopt}))
            << file;
        EXPECT_EQ(undo_identity::dto(p), "none") << file;
        EXPECT_EQ(lib.date_of(id), before) << file;
        lib.scan();
        EXPECT_EQ(lib.date_of(id), before) << file;
    }
}

// An undo killed at each step of its file work, in a batch with a photo whose
// date another program took out: the next start finishes it, that photo
// unchanged and its row ended once, the other given back byte for byte.
TEST(DateUndoIdentity, AKilledUndoEndsAtTheNextStart) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    for (const char* point : {"date_write:copied", "date_write:before_rename", "date_write:exchanged",
                              "date_write:after_rename", "date_write:indexed", "date_undo:file_done"}) {
        Library lib;
        const fs::path kept = lib.photos / "kept.jpg", stripped = lib.photos / "stripped.jpg";
        undo_identity::put(undo_identity::dated_photo(lib.dir.path(), 0), kept);
        undo_identity::put(undo_identity::dated_photo(lib.dir.path(), 1), stripped);
        lib.scan();
        const std::string original = read_file(kept);
        const auto original_time = fs::last_write_time(kept);
        const int64_t kept_id = lib.id("kept.jpg"), stripped_id = lib.id("stripped.jpg");
        const std::string kept_date = lib.date_of(kept_id);
        // Undone newest first: the stripped photo's row is the batch's last.
        const std::string batch = lib.set({{kept_id, undo_identity::kDate, "user_override"},
                                           {stripped_id, undo_identity::kDate, "user_override"}});
        ASSERT_TRUE(run_exiftool({"-all=", stripped.string()}));
        const std::string changed = read_file(stripped);
        lib.app.reset();
        // The undo in a forked copy of this process, which kills itself at the point.
        const auto run = run_forked_killed_after(
            [&] {
                LibraryApp app(lib.dir / "lib");
                return bool(commands::undo_metadata_batch(*app.state(), app.jobs.batch, batch));
            },
            {{"TAVRIN_TEST_KILL_AT", std::string(point) + ":1"}}, std::nullopt);
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL) << point << " " << run.status;
        lib.restart();
        EXPECT_TRUE(read_file(kept) == original) << point;
        EXPECT_EQ(fs::last_write_time(kept), original_time) << point;
        EXPECT_EQ(lib.date_of(kept_id), kept_date) << point;
        EXPECT_TRUE(read_file(stripped) == changed) << point;
        EXPECT_EQ(lib.app->text("SELECT file_step FROM meta_journal WHERE asset_id = " + std::to_string(stripped_id)),
                  "left")
            << point;
        EXPECT_EQ(lib.batch_state(batch), "undone") << point;
        for (const auto& e : fs::directory_iterator(lib.photos))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << point << " " << e.path();
    }
}
