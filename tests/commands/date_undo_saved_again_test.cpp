// A date undo after the photo was saved again by rename: by another program
// that changes tags or encodes the picture again, by this program's rotate, by a
// later date batch. The photo is still the photo, so its old date tags go back
// in with the other change kept, whatever the order of the undos.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "lib/time.hpp"
#include "media/date_writeback.hpp"
#include "media/date_exif.hpp"
#include "media/photo_evidence.hpp"
#include "media/edit_writeback.hpp"
#include "media/media_tools.hpp"
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace saved_again {

constexpr const char* kKillDirEnv = "TAVRIN_SAVED_AGAIN_DIR";
constexpr int64_t kDateA = 1562265005;  // 2019:07:04 18:30:05
constexpr int64_t kDateB = 1262347200;  // 2010:01:01 12:00:00
const std::string kTextA = "2019:07:04 18:30:05";
const std::string kTextB = "2010:01:01 12:00:00";

// The DateTimeOriginal the program's own reader finds ("none" without one).
std::string dto(const fs::path& p) {
    auto tags = media::read_date_tags(read_file(p));
    if (!tags) return "unreadable";
    for (const auto& t : *tags)
        if (t.tag == media::DateTag::Original) return media::saved_tag_text(t);
    return "none";
}

bool exiftool_says(const fs::path& p, const std::string& tag, const std::string& value) {
    return run_tool({"exiftool", "-q", "-q", "-if", "$" + tag + " eq '" + value + "'", "-" + tag, p.string()});
}

class DateUndoSavedAgain : public ::testing::Test {
  protected:
    ThumbEnv env;
    AppState& state() { return *env.state(); }

    // Real camera files where the corpus is at hand, and a JPEG made here.
    std::vector<fs::path> photos() {
        std::vector<fs::path> out;
        const fs::path made = env.dir() / "src_made.jpg";
        save_image(made, quadrant_pattern(48, 32));
        // A camera's unique id names its shot.
        EXPECT_TRUE(run_exiftool({"-DateTimeOriginal=2012:02:02 10:00:00", "-CreateDate=2012:02:02 10:00:00",
                                  "-ImageUniqueID=5f0c2a9e71d84b3f8a6e0d1c2b3a4958", made.string()}));
        out.push_back(made);
        // A PNG without a date: the write adds an EXIF block, which exiv2 moves
        // into a text chunk when it saves the file.
        const fs::path png = env.dir() / "src_made.png";
        save_image(png, quadrant_pattern(48, 32));
        out.push_back(png);
        if (fs::path corpus = corpus_dir(); !corpus.empty()) {
            out.push_back(corpus / "jpg" / "Canon_40D.jpg");
            // The time of its GPS fix names the shot.
            out.push_back(corpus / "jpg" / "gps" / "DSCN0010.jpg");
            out.push_back(corpus / "tiff" / "DudleyLeavittUtah.tiff");
            out.push_back(corpus / "heic" / "mobile" / "iphone_13_pro_max.HEIC");
        }
        return out;
    }
    // A copy of `src` the user may write, indexed.
    std::pair<fs::path, int64_t> indexed_copy(const fs::path& src, const std::string& name) {
        const fs::path p = env.dir() / (name + src.extension().string());
        fs::copy_file(src, p, fs::copy_options::overwrite_existing);
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        return {p, env.add_indexed(p)};
    }
    std::string set_date(int64_t id, int64_t date) {
        auto r = commands::apply_capture_dates(state(), env.jobs.batch, {{id, date, "user_override"}});
        EXPECT_TRUE(r && r->written == 1 && r->failures.empty()) << (r ? "" : r.error().debug());
        return r ? r->batch_id : "";
    }
    commands::MetadataUndoResult undo(const std::string& batch) {
        auto u = commands::undo_metadata_batch(state(), env.jobs.batch, batch);
        EXPECT_TRUE(u) << u.error().debug();
        return u ? *u : commands::MetadataUndoResult{};
    }
    std::optional<int64_t> indexed_date(int64_t id) {
        const std::string t = env.query_text("SELECT COALESCE(captured_at_local, '') FROM assets WHERE id = " +
                                             std::to_string(id));
        return t.empty() ? std::nullopt : std::optional<int64_t>(std::stoll(t));
    }
    // The row's file facts are the file's own.
    bool row_follows_file(int64_t id, const fs::path& p) {
        struct stat st {};
        return ::stat(p.c_str(), &st) == 0 &&
               env.query_int("SELECT size FROM assets WHERE id = " + std::to_string(id)) == st.st_size &&
               env.query_int("SELECT mtime FROM assets WHERE id = " + std::to_string(id)) == st.st_mtim.tv_sec;
    }
    std::string batch_state(const std::string& batch) {
        return env.query_text("SELECT state FROM meta_batches WHERE batch_id = '" + batch + "'");
    }
};

}  // namespace saved_again

using saved_again::DateUndoSavedAgain;

// Set a date, save the photo with another program, undo: the old dates are back
// and the other program's change stays. The programs change only tags
// (exiftool, exiv2), turn the picture losslessly (jpegtran) or encode it again
// with its EXIF (ImageMagick); most save by rename, exiv2 in place. Nothing
// proves a picture encoded again to be the photo (its shot's id no more than
// anything else): it waits for the user's word, and is given back on it.
TEST_F(DateUndoSavedAgain, AnotherProgramsSaveKeepsItsChangeAndTakesTheOldDates) {
    for (const char* tool : {"exiftool", "exiv2", "mogrify", "jpegtran"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    struct Program {
        const char* name;
        bool jpeg_only;
        std::function<bool(const fs::path&)> save;
        // The change the save made, still there after the undo (the picture's
        // size before the save given).
        std::function<bool(const fs::path&, std::pair<uint32_t, uint32_t>)> kept;
        bool encodes_again = false;
    };
    auto artist = [](const fs::path& p, auto) { return saved_again::exiftool_says(p, "Artist", "Someone Else"); };
    auto turned = [](const fs::path& p, std::pair<uint32_t, uint32_t> size) {
        const media::RgbImage img = load_image(p);
        return img.width == size.second && img.height == size.first;
    };
    const Program programs[] = {
        {"exiftool", false, [](const fs::path& p) { return run_exiftool({"-Artist=Someone Else", p.string()}); },
         artist},
        {"exiv2", false,
         [](const fs::path& p) { return run_tool({"exiv2", "-M", "set Exif.Image.Artist Someone Else", p.string()}); },
         artist},
        {"ImageMagick", true,
         [](const fs::path& p) { return run_tool({"mogrify", "-quality", "70", "-comment", "again", p.string()}); },
         [](const fs::path& p, auto) {
             return run_tool({"exiftool", "-q", "-q", "-if", "$Comment eq 'again'", p.string()});
         },
         true},
        {"jpegtran", true,
         [](const fs::path& p) {
             const fs::path out = p.string() + ".turned";
             return run_tool({"jpegtran", "-copy", "all", "-rotate", "90", "-outfile", out.string(), p.string()}) &&
                    ::rename(out.c_str(), p.c_str()) == 0;
         },
         turned},
    };
    for (const Program& program : programs) {
        for (const fs::path& src : photos()) {
            if (program.jpeg_only && src.extension() != ".jpg") continue;
            if (src.extension() == ".HEIC" && std::string(program.name) != "exiftool") continue;
            const std::string what = std::string(program.name) + " " + src.filename().string();
            const auto [p, id] = indexed_copy(src, std::string(program.name) + "_" + src.stem().string());
            const std::string old = saved_again::dto(p);
            const auto old_date = indexed_date(id);
            const std::string batch = set_date(id, saved_again::kDateA);
            const std::string ours = read_file(p);
            const media::RgbImage before = load_image(p);
            ASSERT_TRUE(program.save(p)) << what;
            ASSERT_NE(read_file(p), ours) << what << ": the save changed nothing";
            ASSERT_EQ(saved_again::dto(p), saved_again::kTextA) << what;

            commands::UndoConfirm word;
            if (program.encodes_again) {
                const std::string theirs = read_file(p);
                const auto u = undo(batch);
                EXPECT_EQ(u.written, 0u) << what;
                ASSERT_EQ(u.waiting.size(), 1u) << what;
                EXPECT_EQ(u.waiting[0].reason, "changed") << what;
                EXPECT_TRUE(read_file(p) == theirs) << what;
                EXPECT_EQ(indexed_date(id), saved_again::kDateA) << what;
                EXPECT_EQ(batch_state(batch), "waiting") << what;
                word.assets = {id};
            }
            auto given = commands::undo_metadata_batch(state(), env.jobs.batch, batch, word);
            ASSERT_TRUE(given) << what;
            const auto& u = *given;
            if (program.encodes_again) EXPECT_EQ(u.confirmed, std::vector<int64_t>{id}) << what;
            EXPECT_EQ(u.count, 1u) << what;
            EXPECT_EQ(u.written, 1u) << what;
            EXPECT_TRUE(u.failures.empty()) << what << ": " << (u.failures.empty() ? "" : u.failures[0].message);
            EXPECT_EQ(u.changed_since, std::vector<int64_t>{id}) << what;
            EXPECT_EQ(saved_again::dto(p), old) << what;
            // Every other reader sees the old date too.
            if (old == "none")
                EXPECT_TRUE(run_tool({"exiftool", "-q", "-q", "-if", "not $DateTimeOriginal", p.string()})) << what;
            else
                EXPECT_TRUE(saved_again::exiftool_says(p, "DateTimeOriginal", old)) << what;
            EXPECT_TRUE(program.kept(p, {before.width, before.height})) << what;
            EXPECT_EQ(indexed_date(id), old_date) << what;
            EXPECT_TRUE(row_follows_file(id, p)) << what;
            EXPECT_EQ(batch_state(batch), "undone") << what;
        }
    }
}

// The program's own later writes of the photo: a rotate burned in, a second
// date batch. Each undo writes the date its batch found, in either order.
TEST_F(DateUndoSavedAgain, OwnLaterWritesLeaveEveryUndoPossible) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    for (const fs::path& src : photos()) {
        if (src.extension() == ".HEIC") continue;  // not rotated into the file
        // Set A, rotate, undo A.
        {
            const auto [p, id] = indexed_copy(src, "rotated_" + src.stem().string());
            const std::string old = saved_again::dto(p);
            const auto old_date = indexed_date(id);
            const std::string batch = set_date(id, saved_again::kDateA);
            const auto w = env.query_int("SELECT width FROM assets WHERE id = " + std::to_string(id));
            ASSERT_TRUE(media::write_edit_to_original(state(), id, domain::EditRecipe{90, std::nullopt})) << src;
            ASSERT_EQ(saved_again::dto(p), saved_again::kTextA) << src;
            const auto u = undo(batch);
            EXPECT_EQ(u.written, 1u) << src;
            EXPECT_TRUE(u.failures.empty()) << src << ": " << (u.failures.empty() ? "" : u.failures[0].message);
            EXPECT_EQ(saved_again::dto(p), old) << src;
            EXPECT_EQ(indexed_date(id), old_date) << src;
            // The rotate stays.
            EXPECT_EQ(env.query_int("SELECT height FROM assets WHERE id = " + std::to_string(id)), w) << src;
            EXPECT_TRUE(row_follows_file(id, p)) << src;
        }
        // Set A, set B, undo A, then undo B.
        {
            const auto [p, id] = indexed_copy(src, "twice_" + src.stem().string());
            const std::string old = saved_again::dto(p);
            const std::string a = set_date(id, saved_again::kDateA);
            const std::string b = set_date(id, saved_again::kDateB);
            auto u = undo(a);
            EXPECT_EQ(u.written, 1u) << src;
            EXPECT_TRUE(u.failures.empty()) << src << ": " << (u.failures.empty() ? "" : u.failures[0].message);
            EXPECT_EQ(saved_again::dto(p), old) << src;
            // B's undo gives back what B found: A, in file and index alike.
            u = undo(b);
            EXPECT_EQ(u.written, 1u) << src;
            EXPECT_TRUE(u.failures.empty()) << src << ": " << (u.failures.empty() ? "" : u.failures[0].message);
            EXPECT_EQ(saved_again::dto(p), saved_again::kTextA) << src;
            EXPECT_EQ(indexed_date(id), saved_again::kDateA) << src;
            EXPECT_EQ(batch_state(a), "undone") << src;
            EXPECT_EQ(batch_state(b), "undone") << src;
        }
    }
}

// The undo of a photo saved again, killed at each of its steps and settled by
// the next start: the photo ends with its old dates and the other program's
// change, once, and its row with the old date and the file's own size and time.
// So does the undo of a photo encoded again, given on the user's word (the
// word journalled before any file work, and kept with the row), also where
// the photo was away at an undo in between.
TEST(DateUndoSavedAgainChild, Run) {
    const char* dir = std::getenv(saved_again::kKillDirEnv);
    if (!dir) GTEST_SKIP() << "runs only as the child of the killed undo test";
    LibraryApp app(dir);
    commands::UndoConfirm word;
    word.all = fs::exists(fs::path(dir) / "word");
    auto r = commands::undo_metadata_batch(*app.state(), app.jobs.batch, read_file(fs::path(dir) / "batch"), word);
    ASSERT_TRUE(r) << r.error().debug();
    std::_Exit(0);
}

TEST_F(DateUndoSavedAgain, AKilledUndoIsFinishedByTheNextStart) {
    for (const char* tool : {"exiftool", "mogrify"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    const fs::path src = photos().front();
    struct Case {
        const char* point;
        bool word;          // encoded again, and undone on the user's word
        bool away = false;  // moved away at an undo before the word, and back
    };
    const Case cases[] = {
        {"date_write:copied", false},      {"date_write:before_rename", false}, {"date_write:exchanged", false},
        {"date_write:after_rename", false}, {"date_write:indexed", false},      {"date_undo:word", true},
        {"date_write:before_rename", true}, {"date_write:exchanged", true},     {"date_write:after_rename", true},
        {"date_write:indexed", true},       {"date_undo:word", true, true},     {"date_write:after_rename", true, true},
    };
    for (const Case& c : cases) {
        const std::string what =
            std::string(c.point) + (c.word ? ", on the user's word" : "") + (c.away ? ", the photo away before" : "");
        const auto [p, id] = indexed_copy(src, std::string("killed_") + (c.word ? "word_" : "") + (c.away ? "away_" : "") +
                                                   (std::strchr(c.point, ':') + 1));
        const std::string old = saved_again::dto(p);
        const auto old_date = indexed_date(id);
        const std::string batch = set_date(id, saved_again::kDateA);
        if (c.word) {
            ASSERT_TRUE(run_tool({"mogrify", "-quality", "70", "-comment", "again", p.string()})) << what;
            ASSERT_EQ(undo(batch).waiting.size(), 1u) << what;
            if (c.away) {
                const fs::path aside = p.string() + ".aside";
                fs::rename(p, aside);
                const auto waits = undo(batch).waiting;
                ASSERT_TRUE(waits.size() == 1 && waits[0].reason == "missing" && waits[0].word) << what;
                fs::rename(aside, p);
            }
            write_file(env.dir() / "word", "");
        } else {
            ASSERT_TRUE(run_exiftool({"-Artist=Someone Else", p.string()})) << what;
            fs::remove(env.dir() / "word");
        }
        write_file(env.dir() / "batch", batch);
        const int status = run_own_test("DateUndoSavedAgainChild.Run",
                                        {{saved_again::kKillDirEnv, env.dir().string()},
                                         {"TAVRIN_TEST_KILL_AT", std::string(c.point) + ":1"}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << what << " " << status;
        {
            auto conn = lock_db(state());
            ASSERT_TRUE(conn);
            ASSERT_TRUE(media::settle_open_date_batches(**conn, now_unix_secs())) << what;
        }
        EXPECT_EQ(saved_again::dto(p), old) << what;
        if (c.word)
            EXPECT_TRUE(run_tool({"exiftool", "-q", "-q", "-if", "$Comment eq 'again'", p.string()})) << what;
        else
            EXPECT_TRUE(saved_again::exiftool_says(p, "Artist", "Someone Else")) << what;
        EXPECT_EQ(indexed_date(id), old_date) << what;
        EXPECT_TRUE(row_follows_file(id, p)) << what;
        EXPECT_EQ(batch_state(batch), "undone") << what;
        if (c.word)
            EXPECT_EQ(env.query_text("SELECT file_step || ' ' || (confirmed_at IS NOT NULL) FROM meta_journal "
                                     "WHERE batch_id = '" + batch + "'"),
                      "restored 1")
                << what;
        // The file the user gave the word for, swapped out, is the photo as
        // it was read: it goes, and nothing of it stays beside the photo.
        for (const auto& e : fs::directory_iterator(env.dir())) {
            EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << what << " " << e.path();
            EXPECT_FALSE(e.path().filename().string().starts_with(p.stem().string() + "-")) << what << " " << e.path();
        }
    }
}
