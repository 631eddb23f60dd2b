// Which photo a date undo writes into, and that every undo comes to an end.
// An undo that cannot be done now waits for the user, never for a start, and a
// later correction of the photo wins over it.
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
#include <map>
#include <memory>

#include "app/services.hpp"
#include "commands/date_library.hpp"
#include "commands/metadata.hpp"
#include "fsops/file_times.hpp"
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
const std::string kAnother = "现在是图库里的另一张照片";
const std::string kChanged = "已经不带这次写入的拍摄日期";
const std::string kAgain = "又被修改过";
// No message of the undo is framed as a refused argument.
const std::string kRefused = "参数无效";

// The one-root library, with rows as an older build left them and photos dated
// by their file time.
class Library : public DateLibrary {
  public:
    // A start after a kill that stopped the batch's undo before any file.
    void restart_undoing(const std::string& batch) {
        {
            auto db = app->lock();
            ASSERT_TRUE(db->execute("UPDATE meta_batches SET state = 'undoing' WHERE batch_id = ?1", batch));
        }
        restart();
    }
    // The batch's rows as a build before the marks were kept wrote them; without
    // a digest, as one before the file journal did.
    void as_before_marks(const std::string& batch, bool without_digest) {
        auto db = app->lock();
        ASSERT_TRUE(db->execute("UPDATE meta_journal SET picture = NULL, shot = NULL, pixels = NULL, "
                                "first_picture = NULL, file_tags = NULL, file_date = NULL WHERE batch_id = ?1",
                                batch));
        if (without_digest)
            ASSERT_TRUE(db->execute("UPDATE meta_journal SET file_step = NULL, sha_before = NULL, sha_after = NULL, "
                                    "undo_patch = NULL WHERE batch_id = ?1",
                                    batch));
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
};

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
        std::string kind;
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
         "another"},
        {"copied over",
         both_then([](const fs::path& a, const fs::path& b) {
             fs::copy_file(a, b, fs::copy_options::overwrite_existing);
         }),
         "another"},
        // B corrected, deleted, and a photo nobody corrected copied to its name
        // (the file system often gives it B's inode number).
        {"put in a deleted photo's place",
         [](Library& lib, const fs::path&, const fs::path& b) {
             auto batch = lib.set({{lib.id(b.filename()), undo_identity::kDate, "user_override"}});
             fs::remove(b);
             put_photo(dated_photo(lib.dir.path(), 2), b);
             return batch;
         },
         "not_carrying"},
        // B's date removed, and a photo without any date put in its place: no
        // date written and none found are no evidence at all.
        {"dateless photo where a date was removed",
         [](Library& lib, const fs::path&, const fs::path& b) {
             auto batch = lib.set({{lib.id(b.filename()), std::nullopt, "user_override"}});
             fs::remove(b);
             save_image(b, quadrant_pattern(36, 36));
             return batch;
         },
         "not_carrying"},
    };
    for (const Case& c : cases) {
        Library lib;
        const fs::path a = lib.photos / "a.jpg", b = lib.photos / "b.jpg";
        put_photo(dated_photo(lib.dir.path(), 0), a);
        put_photo(dated_photo(lib.dir.path(), 1), b);
        lib.scan();
        const int64_t b_id = lib.id("b.jpg");
        const std::string batch = c.act(lib, a, b);
        const std::string there = read_file(b), its_date = original_date_text(b);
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
        EXPECT_EQ(Library::kind_of(u, b_id), c.kind) << c.name << ": " << said;
        EXPECT_NE(said.find(c.kind == "another" ? undo_identity::kAnother : undo_identity::kChanged), std::string::npos)
            << c.name << ": " << said;
        // The file by its name, once, and no refused argument.
        EXPECT_NE(said.find("b.jpg"), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find(b.string()), std::string::npos) << c.name << ": " << said;
        EXPECT_EQ(said.find(undo_identity::kRefused), std::string::npos) << c.name << ": " << said;
        EXPECT_TRUE(read_file(b) == there) << c.name;
        EXPECT_EQ(original_date_text(b), its_date) << c.name;
        // No thumbnail of the corrected photo is shown for the one there now.
        EXPECT_EQ(lib.app->count("SELECT count(*) FROM thumbs WHERE asset_id = " + std::to_string(b_id)), 0) << c.name;
        // The row ended: the index shows the photo that is there, as a rescan
        // would; a date the program wrote stays the user's, never a camera's.
        const std::string shown = lib.date_of(b_id);
        EXPECT_EQ(shown.substr(shown.size() - 1), its_date == undo_identity::kText ? "1" : "0")
            << c.name << ": " << shown;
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
// the correction: the undo answers once (giving back the date tags that still
// hold what the program wrote), ends its row and the batch, and the index
// shows the date the file has now.
TEST(DateUndoIdentity, ADateChangedElsewhereEndsTheUndoOnce) {
    for (const char* tool : {"exiftool", "convert", "mogrify"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    struct Case {
        const char* name;
        const char* file;
        std::function<bool(const fs::path&)> change;
        bool own_tags_left;  // the program's other date tags are still there, and go back
    };
    const Case cases[] = {
        {"exiftool took every tag out", "p.jpg", [](const fs::path& p) { return run_exiftool({"-all=", p.string()}); },
         false},
        {"exiftool set another date", "p.jpg",
         [](const fs::path& p) { return run_exiftool({"-DateTimeOriginal=2001:02:03 04:05:06", p.string()}); }, true},
        {"ImageMagick wrote the TIFF again", "p.tif",
         [](const fs::path& p) { return run_tool({"convert", p.string(), p.string()}); }, false},
        {"ImageMagick wrote the PNG again", "p.png", [](const fs::path& p) { return run_tool({"mogrify", p.string()}); },
         false},
    };
    for (const Case& c : cases) {
        Library lib;
        const fs::path p = lib.photos / c.file;
        if (fs::path(c.file).extension() == ".jpg") {
            put_photo(dated_photo(lib.dir.path(), 0), p);
        } else if (fs::path corpus = corpus_dir(); !corpus.empty() && fs::path(c.file).extension() == ".tif") {
            put_photo(corpus / "tiff" / "DudleyLeavittUtah.tiff", p);
        } else {
            save_image(p, quadrant_pattern(48, 32));
        }
        lib.scan();
        const int64_t id = lib.id(c.file);
        const std::string batch = lib.set({{id, undo_identity::kDate, "user_override"}});
        ASSERT_EQ(original_date_text(p), undo_identity::kText) << c.name;
        ASSERT_TRUE(c.change(p)) << c.name;
        // The photo is known by its picture where the save kept its bytes (a tag
        // editor's always), else by its pixels (ImageMagick's).
        const std::string said = undo_identity::kChanged;
        ASSERT_NE(original_date_text(p), undo_identity::kText) << c.name;
        const std::string changed = read_file(p), their_date = original_date_text(p);

        auto u = lib.undo(batch);
        EXPECT_EQ(u.count, 0u) << c.name;
        EXPECT_EQ(u.written, c.own_tags_left ? 1u : 0u) << c.name;
        EXPECT_EQ(u.pending, 0u) << c.name;
        ASSERT_EQ(u.failures.size(), 1u) << c.name;
        EXPECT_NE(u.failures[0].message.find(said), std::string::npos) << c.name << ": " << u.failures[0].message;
        EXPECT_EQ(u.failures[0].kind, c.own_tags_left ? "kept_their_date" : "date_changed") << c.name;
        EXPECT_EQ(u.failures[0].message.find(undo_identity::kRefused), std::string::npos) << c.name;
        if (c.own_tags_left)
            EXPECT_EQ(original_date_text(p), their_date) << c.name;
        else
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
        const std::string settled = read_file(p);
        lib.restart();
        EXPECT_TRUE(read_file(p) == settled) << c.name;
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
            EXPECT_EQ(original_date_text(p), "none") << what;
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
        EXPECT_EQ(original_date_text(p), "none") << file;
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
        put_photo(dated_photo(lib.dir.path(), 0), kept);
        put_photo(dated_photo(lib.dir.path(), 1), stripped);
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
        ASSERT_TRUE(run.killed_itself())
            << point << " " << run.status << (run.hung ? ": given up, the child did nothing for a minute" : "");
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

namespace undo_identity {

constexpr int64_t k2012 = 1328184000;  // 2012:02:02 12:00:00
constexpr int64_t k2015 = 1430838000;  // 2015:05:05 15:00:00

fs::path corpus_file(const std::string& rel) {
    const fs::path corpus = corpus_dir();
    return corpus.empty() ? fs::path() : corpus / rel;
}

// The date tags as the program's own reader finds them, by tag.
std::map<media::DateTag, std::string> date_tags(const fs::path& p) {
    std::map<media::DateTag, std::string> out;
    if (auto tags = media::read_date_tags(read_file(p)))
        for (const auto& t : *tags) out[t.tag] = media::saved_tag_text(t);
    return out;
}

bool mogrify(const fs::path& p, const char* quality = "80") {
    return run_tool({"mogrify", "-quality", quality, p.string()});
}

// `dst` takes `src`'s EXIF block as it is, byte for byte: the tags of one
// camera's series of frames.
bool same_camera_tags(const fs::path& dir, const fs::path& src, const fs::path& dst) {
    const fs::path copy = dir / "tags_of.jpg", block = dir / "tags_of.exif";
    fs::copy_file(src, copy, fs::copy_options::overwrite_existing);
    return run_tool({"exiftool", "-q", "-b", "-EXIF", "-w", (dir / "%f.exif").string(), copy.string()}) &&
           fs::exists(block) && run_exiftool({"-EXIF<=" + block.string(), dst.string()});
}

}  // namespace undo_identity

// An undo that cannot be done now waits for the user's next undo of the batch:
// a start does not give it back behind the user's back, and a later correction
// of the photo wins over it while it stands (the waiting row, undone then,
// ends in words); once the later batch's own undo gives back what it found,
// the first undo waits again and gives the camera's date back.
TEST(DateUndoIdentity, AWaitingUndoWaitsForTheUserAndALaterCorrectionWins) {
    using undo_identity::k2012;
    using undo_identity::k2015;
    struct Case {
        const char* name;
        std::function<void(Library&, const fs::path&)> away, back;
        uint64_t waiting;
    };
    const Case cases[] = {
        {"read-only",
         [](Library&, const fs::path& a) { fs::permissions(a, fs::perms::owner_read); },
         [](Library&, const fs::path& a) { fs::permissions(a, fs::perms::owner_read | fs::perms::owner_write); }, 1},
        {"folder away", [](Library& lib, const fs::path&) { fs::rename(lib.photos, lib.dir / "away"); },
         [](Library& lib, const fs::path&) { fs::rename(lib.dir / "away", lib.photos); }, 2},
    };
    // Nothing more; corrected again once the cause is gone; corrected again while
    // it lasts (the index alone takes the later date).
    enum class Then { Nothing, Corrected, CorrectedInIndex };
    for (const Case& c : cases) {
        for (const Then then : {Then::Nothing, Then::Corrected, Then::CorrectedInIndex}) {
            const bool later = then != Then::Nothing, written = then == Then::Corrected;
            const std::string what = std::string(c.name) + (!later ? ", waiting" : written ? ", corrected again"
                                                                                          : ", corrected in the index");
            Library lib;
            const fs::path a = lib.photos / "a.jpg", b = lib.photos / "b.jpg";
            put_photo(dated_photo(lib.dir.path(), 0), a);
            put_photo(dated_photo(lib.dir.path(), 1), b);
            lib.scan();
            const int64_t a_id = lib.id("a.jpg"), b_id = lib.id("b.jpg");
            const std::string a_bytes = read_file(a), a_date = lib.date_of(a_id), b_bytes = read_file(b);
            const std::string first = lib.set({{a_id, k2012, "user_override"}, {b_id, k2012, "user_override"}});
            c.away(lib, a);
            auto u = lib.undo(first);
            EXPECT_EQ(u.pending, c.waiting) << what;
            EXPECT_EQ(lib.batch_state(first), "waiting") << what;
            if (then != Then::CorrectedInIndex) c.back(lib, a);
            std::string second;
            if (later) {
                auto r = commands::apply_capture_dates(*lib.app->state(), lib.app->jobs.batch,
                                                       {{a_id, k2015, "user_override"}});
                ASSERT_TRUE(r && r->written == (written ? 1u : 0u) && r->failures.size() == (written ? 0u : 1u))
                    << what;
                second = r->batch_id;
            }
            if (then == Then::CorrectedInIndex) c.back(lib, a);
            const std::string in_file = written ? "2015:05:05 15:00:00" : "2012:02:02 12:00:00";
            const std::string shown = std::to_string(later ? k2015 : k2012) + " user_override 1";
            // A start gives back nothing the user asked for earlier.
            lib.restart();
            EXPECT_EQ(original_date_text(a), in_file) << what;
            EXPECT_EQ(lib.date_of(a_id), shown) << what;
            EXPECT_EQ(lib.batch_state(first), "waiting") << what;

            // The user's next undo: a photo corrected again since keeps that
            // correction and says so; the others are given back.
            u = lib.undo(first);
            EXPECT_EQ(u.pending, 0u) << what;
            EXPECT_EQ(lib.batch_state(first), "undone") << what;
            const std::string said = Library::failure_of(u, a_id);
            if (later) {
                EXPECT_NE(said.find(undo_identity::kAgain), std::string::npos) << what << ": " << said;
                EXPECT_EQ(Library::kind_of(u, a_id), "superseded") << what;
                EXPECT_EQ(said.find(undo_identity::kRefused), std::string::npos) << what << ": " << said;
                EXPECT_EQ(original_date_text(a), in_file) << what;
                EXPECT_EQ(lib.date_of(a_id), shown) << what;
                // The later batch's undo gives back what it found: the first correction,
                // whose undo waits again, and gives the camera's date back.
                u = lib.undo(second);
                EXPECT_EQ(u.written, written ? 1u : 0u) << what;
                EXPECT_TRUE(u.failures.empty()) << what << ": " << Library::failure_of(u, a_id);
                EXPECT_EQ(original_date_text(a), "2012:02:02 12:00:00") << what;
                EXPECT_EQ(lib.date_of(a_id), std::to_string(k2012) + " user_override 1") << what;
                EXPECT_EQ(lib.batch_state(first), "waiting") << what;
                u = lib.undo(first);
                EXPECT_TRUE(u.failures.empty()) << what << ": " << Library::failure_of(u, a_id);
                EXPECT_TRUE(read_file(a) == a_bytes) << what;
                EXPECT_EQ(lib.date_of(a_id), a_date) << what;
                EXPECT_EQ(lib.batch_state(first), "undone") << what;
            } else {
                EXPECT_EQ(said, "") << what;
                EXPECT_TRUE(read_file(a) == a_bytes) << what;
                EXPECT_EQ(lib.date_of(a_id), a_date) << what;
            }
            if (c.waiting == 2) EXPECT_TRUE(read_file(b) == b_bytes) << what;
        }
    }
}

// What proves the photo, case by case on real camera files: an undo writes
// into a file saved again since only when its coded picture is the one
// written, through the user's undo and at a start alike. Scans written again,
// frames of one series, another photo encoded again, the photo's own copy
// encoded again, rows from before the marks were kept: each file that still
// carries the date written waits for the user's word, nothing written; given
// the word, the undo gives the old date tags back into the file shown, unless
// the journal knows its picture by then as another photo's. A file that no
// longer carries the date written is left as it is.
TEST(DateUndoIdentity, OnlyThePhotoItselfIsWrittenInto) {
    for (const char* tool : {"exiftool", "mogrify", "convert"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    if (corpus_dir().empty()) GTEST_SKIP() << no_corpus_note();
    using undo_identity::corpus_file;
    struct Case {
        const char* name;
        fs::path a_src, b_src;
        const char* ext;
        // After both were set to one date in one batch (`batch`), what happens to the files.
        std::function<void(Library&, const fs::path& a, const fs::path& b, const std::string& batch)> act;
        // The files that wait for the user's word, and those left as they are;
        // every other file is given back.
        std::vector<const char*> for_word;
        std::vector<const char*> left = {};
        // Given the word, the files waiting for it take their old date.
        bool word_writes = true;
    };
    auto over_b = [](std::function<bool(const fs::path&)> first) {
        return [first](Library&, const fs::path& a, const fs::path& b, const std::string&) {
            ASSERT_TRUE(first(a));
            fs::rename(a, b);
        };
    };
    const Case cases[] = {
        {"two scans, one written again over the other", corpus_file("tiff/Arbitro.tiff"),
         corpus_file("tiff/BSG1.tiff"), ".tif",
         over_b([](const fs::path& p) { return run_tool({"convert", p.string(), "-compress", "zip", p.string()}); }),
         {}, {"b"}},
        {"frames of one series, one encoded again over the other", corpus_file("jpg/gps/DSCN0010.jpg"),
         corpus_file("jpg/gps/DSCN0012.jpg"), ".jpg", over_b([](const fs::path& p) { return undo_identity::mogrify(p); }),
         {"b"}},
        {"frames of one series that look alike", corpus_file("jpg/gps/DSCN0010.jpg"), fs::path(), ".jpg",
         over_b([](const fs::path& p) { return undo_identity::mogrify(p); }), {"b"}},
        {"another photo encoded again", corpus_file("jpg/Canon_40D.jpg"), corpus_file("jpg/Nikon_D70.jpg"), ".jpg",
         over_b([](const fs::path& p) { return undo_identity::mogrify(p, "70"); }), {"b"}},
        {"the photo's copy, both encoded again alike", corpus_file("jpg/gps/DSCN0010.jpg"),
         corpus_file("jpg/gps/DSCN0010.jpg"), ".jpg",
         [](Library&, const fs::path& a, const fs::path& b, const std::string&) {
             ASSERT_TRUE(undo_identity::mogrify(a, "70") && undo_identity::mogrify(b, "70"));
         },
         {"a", "b"}},
        {"a row from before the marks, another photo at the name", corpus_file("jpg/Canon_40D.jpg"),
         corpus_file("jpg/Nikon_D70.jpg"), ".jpg",
         [](Library& lib, const fs::path& a, const fs::path& b, const std::string& batch) {
             lib.as_before_marks(batch, false);
             fs::copy_file(a, b, fs::copy_options::overwrite_existing);
         },
         {"b"}, {}, false},
        {"a row from before the marks, the photo's tags saved again", corpus_file("jpg/Canon_40D.jpg"),
         corpus_file("jpg/Nikon_D70.jpg"), ".jpg",
         [](Library& lib, const fs::path&, const fs::path& b, const std::string& batch) {
             lib.as_before_marks(batch, false);
             ASSERT_TRUE(run_exiftool({"-Artist=Someone Else", b.string()}));
         },
         {"b"}},
        {"a row from before the file journal", corpus_file("jpg/Canon_40D.jpg"), corpus_file("jpg/Nikon_D70.jpg"),
         ".jpg", [](Library& lib, const fs::path&, const fs::path&, const std::string& batch) {
             lib.as_before_marks(batch, true);
         },
         {"a", "b"}},
    };
    for (const Case& c : cases) {
        for (const bool at_start : {false, true}) {
            const std::string what = std::string(c.name) + (at_start ? ", at a start" : ", by the undo");
            Library lib;
            const fs::path a = lib.photos / (std::string("a") + c.ext), b = lib.photos / (std::string("b") + c.ext);
            put_photo(c.a_src, a);
            if (c.b_src.empty()) {
                // A frame taken a moment later that looks the same: the picture
                // encoded again, the camera's tags all the same.
                put_photo(c.a_src, b);
                ASSERT_TRUE(undo_identity::mogrify(b, "95")) << what;
                ASSERT_TRUE(undo_identity::same_camera_tags(lib.dir.path(), c.a_src, b)) << what;
            } else {
                put_photo(c.b_src, b);
            }
            if (std::string(c.name).starts_with("frames of one series, one"))
                ASSERT_TRUE(undo_identity::same_camera_tags(lib.dir.path(), c.a_src, b)) << what;
            lib.scan();
            const std::map<std::string, int64_t> ids = {{"a", lib.id(a.filename())}, {"b", lib.id(b.filename())}};
            const std::map<std::string, fs::path> paths = {{"a", a}, {"b", b}};
            const std::map<std::string, std::string> old = {{"a", original_date_text(a)}, {"b", original_date_text(b)}};
            const std::string batch = lib.set({{ids.at("a"), undo_identity::kDate, "user_override"},
                                               {ids.at("b"), undo_identity::kDate, "user_override"}});
            c.act(lib, a, b, batch);
            std::map<std::string, std::string> there, left;
            for (const char* n : c.for_word) there[n] = read_file(paths.at(n));
            for (const char* n : c.left) left[n] = read_file(paths.at(n));
            commands::MetadataUndoResult u;
            if (at_start)
                lib.restart_undoing(batch);
            else
                u = lib.undo(batch);
            for (const auto& [n, p] : paths) {
                if (left.contains(n)) {
                    EXPECT_TRUE(read_file(p) == left.at(n)) << what << ": " << n;
                    if (!at_start) EXPECT_EQ(Library::kind_of(u, ids.at(n)), "not_carrying") << what << ": " << n;
                    continue;
                }
                if (!there.contains(n)) {
                    if (fs::exists(p)) EXPECT_EQ(original_date_text(p), old.at(n)) << what << ": " << n;
                    continue;
                }
                // Nothing written: the file waits for the user's word, carrying
                // the date written as the user's.
                EXPECT_TRUE(read_file(p) == there.at(n)) << what << ": " << n;
                EXPECT_EQ(lib.date_of(ids.at(n)), std::to_string(undo_identity::kDate) + " user_override 1")
                    << what << ": " << n;
                EXPECT_EQ(lib.app->text("SELECT wait_reason FROM meta_journal WHERE asset_id = " +
                                        std::to_string(ids.at(n))),
                          "changed")
                    << what << ": " << n;
                if (!at_start) EXPECT_EQ(Library::kind_of(u, ids.at(n)), "waits") << what << ": " << n;
            }
            if (there.empty()) continue;
            EXPECT_EQ(lib.batch_state(batch), "waiting") << what;
            // The user's word for what is shown: the old date tags go back into it.
            std::vector<int64_t> word;
            for (const auto& [n, bytes] : there) word.push_back(ids.at(n));
            auto given = commands::undo_metadata_batch(*lib.app->state(), lib.app->jobs.batch, batch, {.assets = word});
            ASSERT_TRUE(given) << what;
            EXPECT_EQ(given->confirmed.size(), c.word_writes ? word.size() : 0u) << what;
            for (const auto& [n, bytes] : there) {
                if (!c.word_writes) {
                    EXPECT_TRUE(read_file(paths.at(n)) == bytes) << what << ": " << n;
                    EXPECT_EQ(Library::kind_of(*given, ids.at(n)), "another") << what << ": " << n;
                    continue;
                }
                EXPECT_EQ(original_date_text(paths.at(n)), old.at(n)) << what << ": " << n;
                EXPECT_NE(lib.app->text("SELECT quote(confirmed_at) FROM meta_journal WHERE asset_id = " +
                                        std::to_string(ids.at(n))),
                          "NULL")
                    << what << ": " << n;
            }
        }
    }
}

// The photo's date changed by another program, everything else the program
// wrote still there: the undo keeps the other program's date and gives back
// each date tag that still holds what the program wrote, in JPEG, HEIC and
// TIFF, where the picture kept its bytes; encoded again, nothing proves the
// photo, and the file is left as it is. Either way the index shows the other
// program's date, never the one written.
TEST(DateUndoIdentity, AnotherProgramsDateIsKeptAndTheProgramsOwnTagsGoBack) {
    for (const char* tool : {"exiftool", "mogrify"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    if (corpus_dir().empty()) GTEST_SKIP() << no_corpus_note();
    using media::DateTag;
    struct Case {
        const char* file;
        fs::path src;
        bool encode_again;
    };
    const Case cases[] = {
        {"p.jpg", undo_identity::corpus_file("jpg/Canon_40D.jpg"), false},
        // Encoded again: its shot's id (the time of its GPS fix) proves nothing.
        {"p.jpg", undo_identity::corpus_file("jpg/gps/DSCN0010.jpg"), true},
        {"p.heic", undo_identity::corpus_file("heic/mobile/iphone_13_pro_max.HEIC"), false},
        {"p.tif", undo_identity::corpus_file("tiff/DudleyLeavittUtah.tiff"), false},
    };
    const std::string theirs = "2001:02:03 04:05:06";
    for (const Case& c : cases) {
        const std::string what = std::string(c.file) + (c.encode_again ? ", encoded again" : "");
        Library lib;
        const fs::path p = lib.photos / c.file;
        put_photo(c.src, p);
        lib.scan();
        const int64_t id = lib.id(c.file);
        const auto before = undo_identity::date_tags(p);
        const std::string batch = lib.set({{id, undo_identity::kDate, "user_override"}});
        if (c.encode_again) ASSERT_TRUE(undo_identity::mogrify(p, "90")) << what;
        ASSERT_TRUE(run_exiftool({"-DateTimeOriginal=" + theirs, p.string()})) << what;

        const auto saved = undo_identity::date_tags(p);
        auto u = lib.undo(batch);
        EXPECT_EQ(u.written, c.encode_again ? 0u : 1u) << what;
        const std::string said = Library::failure_of(u, id);
        EXPECT_NE(said.find(undo_identity::kChanged), std::string::npos) << what << ": " << said;
        EXPECT_EQ(Library::kind_of(u, id), c.encode_again ? "not_carrying" : "kept_their_date") << what;
        auto after = undo_identity::date_tags(p);
        EXPECT_EQ(after[DateTag::Original], theirs) << what;
        EXPECT_TRUE(run_tool({"exiftool", "-q", "-q", "-if", "$DateTimeOriginal eq '" + theirs + "'", p.string()}))
            << what;
        after.erase(DateTag::Original);
        auto own = c.encode_again ? saved : before;
        own.erase(DateTag::Original);
        EXPECT_EQ(after, own) << what;
        // The index shows the other program's date, as the file's own.
        EXPECT_EQ(lib.date_of(id).substr(lib.date_of(id).size() - 1), "0") << what;
        EXPECT_EQ(lib.batch_state(batch), "undone") << what;
    }
}

// The words of an undo are true: the photo found under another corrected
// photo's name is said to be there; a file already as the user had it is not
// counted as written; a JPEG left as it is that has a camera RAW file of its
// name beside it names that file.
TEST(DateUndoIdentity, TheUndoSaysWhatItFound) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    Library lib;
    const fs::path a = lib.photos / "a.jpg", b = lib.photos / "b.jpg", c = lib.photos / "c.jpg";
    const fs::path d = lib.photos / "d.jpg";
    put_photo(dated_photo(lib.dir.path(), 0), a);
    put_photo(dated_photo(lib.dir.path(), 1), b);
    put_photo(dated_photo(lib.dir.path(), 2), c);
    put_photo(dated_photo(lib.dir.path(), 1), d);
    write_file(lib.photos / "d.NEF", "not a picture this test reads");
    lib.scan();
    const std::string c_bytes = read_file(c);
    const int64_t a_id = lib.id("a.jpg"), b_id = lib.id("b.jpg"), c_id = lib.id("c.jpg"), d_id = lib.id("d.jpg");
    const std::string batch = lib.set({{a_id, undo_identity::kDate, "user_override"},
                                       {b_id, undo_identity::kDate, "user_override"},
                                       {c_id, undo_identity::kDate, "user_override"},
                                       {d_id, undo_identity::kDate, "user_override"}});
    fs::rename(a, b);
    // The photo as it was, put back from a copy kept elsewhere.
    write_file(c, c_bytes);
    ASSERT_TRUE(run_exiftool({"-all=", d.string()}));
    auto u = lib.undo(batch);
    ASSERT_EQ(Library::kind_of(u, d_id), "date_changed") << Library::failure_of(u, d_id);
    for (const auto& f : u.failures)
        EXPECT_EQ(f.raw, f.asset_id == d_id ? std::optional<std::string>("d.NEF") : std::nullopt) << f.name;
    std::erase_if(u.failures, [&](const auto& f) { return f.asset_id == d_id; });
    EXPECT_NE(Library::failure_of(u, b_id).find(undo_identity::kAnother), std::string::npos)
        << Library::failure_of(u, b_id);
    // The back end's own text of a missing file, and what the page words it from.
    const std::string a_said = Library::failure_of(u, a_id);
    EXPECT_TRUE(a_said.starts_with("找不到：原文件不存在")) << a_said;
    EXPECT_NE(a_said.find("这张照片现在在 " + b.string()), std::string::npos) << a_said;
    for (const auto& f : u.failures) {
        EXPECT_EQ(f.name, f.asset_id == a_id ? "a.jpg" : "b.jpg");
        EXPECT_EQ(f.kind, f.asset_id == a_id ? "waits" : "another");
        EXPECT_EQ(f.there, f.asset_id == a_id ? std::optional<std::string>("b.jpg") : std::nullopt);
    }
    EXPECT_EQ(Library::failure_of(u, c_id), "");
    EXPECT_EQ(u.written, 0u);
    EXPECT_EQ(u.count, 1u);
    EXPECT_TRUE(read_file(c) == c_bytes);
}

// The photo encoded again by another program, which also set another
// DateTimeOriginal and left CreateDate and ModifyDate as the program wrote
// them: nothing proves it the photo, so the undo leaves it, and says which of
// its tags still carry the date written.
TEST(DateUndoIdentity, ALeftPhotoNamesTheTagsStillCarryingTheWrittenDate) {
    for (const char* tool : {"exiftool", "mogrify"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    Library lib;
    const fs::path p = lib.photos / "p.jpg";
    put_photo(dated_photo(lib.dir.path(), 1), p);
    ASSERT_TRUE(run_exiftool({"-CreateDate=2011:03:04 05:06:07", "-ModifyDate=2011:03:04 05:06:08", p.string()}));
    lib.scan();
    const int64_t id = lib.id("p.jpg");
    const std::string batch = lib.set({{id, undo_identity::kDate, "user_override"}});
    ASSERT_TRUE(run_tool({"mogrify", "-quality", "70", p.string()}));
    ASSERT_TRUE(run_exiftool({"-DateTimeOriginal=2001:02:03 04:05:06", p.string()}));
    auto u = lib.undo(batch);
    ASSERT_EQ(u.failures.size(), 1u);
    EXPECT_EQ(u.failures[0].kind, "not_carrying") << u.failures[0].message;
    // A camera's photo of the corpus also carries XMP dates, which the write
    // corrected with the EXIF ones and which still hold the written date.
    const auto& carries = u.failures[0].carries;
    ASSERT_GE(carries.size(), 2u) << u.failures[0].message;
    EXPECT_EQ(std::vector<std::string>(carries.begin(), carries.begin() + 2),
              (std::vector<std::string>{"CreateDate", "ModifyDate"}))
        << u.failures[0].message;
    for (std::size_t i = 2; i < carries.size(); ++i) EXPECT_TRUE(carries[i].starts_with("XMP-")) << carries[i];
    EXPECT_NE(u.failures[0].message.find("（CreateDate、ModifyDate"), std::string::npos) << u.failures[0].message;
    EXPECT_NE(u.failures[0].message.find(" 还带着这次写入的日期）"), std::string::npos) << u.failures[0].message;
    EXPECT_EQ(original_date_text(p), "2001:02:03 04:05:06");
}

// A file system that takes an omitted access time as "now" for both times
// (exFAT through FUSE): the undo gives both, and a photo dated by its file
// time keeps its date.
TEST(DateUndoIdentity, AFileSystemThatDropsAnOmittedTimeKeepsTheFileTime) {
    fsops::set_file_times_call_for_tests([](int fd, const struct timespec times[2]) {
        if (times[0].tv_nsec == UTIME_OMIT || times[1].tv_nsec == UTIME_OMIT) return ::futimens(fd, nullptr);
        return ::futimens(fd, times);
    });
    struct Reset {
        ~Reset() { fsops::set_file_times_call_for_tests(nullptr); }
    } reset;
    Library lib;
    const fs::path p = lib.photos / "p.jpg";
    const auto [id, before] = lib.file_time_dated("p.jpg");
    const auto time = fs::last_write_time(p);
    auto u = lib.undo(lib.set({{id, undo_identity::kDate, "user_override"}}));
    EXPECT_TRUE(u.failures.empty()) << Library::failure_of(u, id);
    EXPECT_EQ(fs::last_write_time(p), time);
    lib.scan();
    EXPECT_EQ(lib.date_of(id), before);
}
