// A date undo after the photo was saved again by rename: by another program
// (exiftool's default save), by this program's rotate, by a later date batch.
// The photo is still the photo, so its old date tags go back in with the other
// change kept, whatever the order of the undos. Another photo renamed over the
// name is left alone: the undo says so, stays open to be tried again, and the
// index keeps the date the file holds.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "lib/time.hpp"
#include "media/date_writeback.hpp"
#include "media/date_exif.hpp"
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

uint64_t inode_of(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? uint64_t(st.st_ino) : 0;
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
        EXPECT_TRUE(run_exiftool({"-DateTimeOriginal=2012:02:02 10:00:00", "-CreateDate=2012:02:02 10:00:00",
                                  made.string()}));
        out.push_back(made);
        if (fs::path corpus = corpus_dir(); !corpus.empty()) {
            out.push_back(corpus / "jpg" / "Canon_40D.jpg");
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

// Set a date, save the photo with another program (a new file by rename, one
// more tag changed), undo: the old dates are back and the other change stays.
TEST_F(DateUndoSavedAgain, AnotherProgramsSaveKeepsItsChangeAndTakesTheOldDates) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    for (const fs::path& src : photos()) {
        const auto [p, id] = indexed_copy(src, "other_" + src.stem().string());
        const std::string old = saved_again::dto(p);
        const auto old_date = indexed_date(id);
        const std::string batch = set_date(id, saved_again::kDateA);
        const uint64_t ours = saved_again::inode_of(p);
        ASSERT_TRUE(run_exiftool({"-Artist=Someone Else", p.string()})) << src;
        ASSERT_NE(saved_again::inode_of(p), ours) << src << ": the save did not make a new file";

        const auto u = undo(batch);
        EXPECT_EQ(u.count, 1u) << src;
        EXPECT_EQ(u.written, 1u) << src;
        EXPECT_TRUE(u.failures.empty()) << src << ": " << (u.failures.empty() ? "" : u.failures[0].message);
        EXPECT_EQ(u.changed_since, std::vector<int64_t>{id}) << src;
        EXPECT_EQ(saved_again::dto(p), old) << src;
        EXPECT_TRUE(saved_again::exiftool_says(p, "Artist", "Someone Else")) << src;
        EXPECT_EQ(indexed_date(id), old_date) << src;
        EXPECT_TRUE(row_follows_file(id, p)) << src;
        EXPECT_EQ(batch_state(batch), "undone") << src;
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

// Another photo renamed over the name carries neither the written date nor the
// file the program made: it is left alone, the undo can be tried again, and once
// the photo is back the undo gives it back whole.
TEST_F(DateUndoSavedAgain, AnotherPhotoUnderTheNameIsLeftAloneAndTheUndoStaysOpen) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    const fs::path src = photos().front();
    const auto [p, id] = indexed_copy(src, "swapped");
    const std::string original = read_file(p);
    const auto old_date = indexed_date(id);
    const std::string batch = set_date(id, saved_again::kDateA);
    const fs::path aside = env.dir() / "aside.jpg", stranger = env.dir() / "stranger.jpg";
    fs::rename(p, aside);
    save_image(stranger, quadrant_pattern(40, 40));
    ASSERT_TRUE(run_exiftool({"-DateTimeOriginal=2001:01:01 01:01:01", stranger.string()}));
    const std::string theirs = read_file(stranger);
    fs::rename(stranger, p);

    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto u = undo(batch);
        EXPECT_EQ(u.count, 0u) << attempt;
        EXPECT_EQ(u.written, 0u) << attempt;
        ASSERT_EQ(u.failures.size(), 1u) << attempt;
        EXPECT_EQ(u.failures[0].asset_id, id);
        EXPECT_EQ(u.failures[0].message,
                  "参数无效：这里现在是另一张照片，里面没有本程序写入的拍摄日期，撤销没有改动它：" + p.string());
        EXPECT_TRUE(u.changed_since.empty()) << attempt;
        EXPECT_TRUE(read_file(p) == theirs) << attempt;
        // The index keeps the date the correction put in, as before the undo.
        EXPECT_EQ(indexed_date(id), saved_again::kDateA) << attempt;
        EXPECT_EQ(batch_state(batch), "undoing") << attempt;
    }
    fs::rename(aside, p);
    const auto u = undo(batch);
    EXPECT_EQ(u.count, 1u);
    EXPECT_EQ(u.written, 1u);
    EXPECT_TRUE(u.failures.empty());
    EXPECT_TRUE(read_file(p) == original);
    EXPECT_EQ(indexed_date(id), old_date);
    EXPECT_EQ(batch_state(batch), "undone");
}

// The undo of a photo saved again, killed at each of its steps and settled by
// the next start: the photo ends with its old dates and the other program's
// change, once, and its row with the old date and the file's own size and time.
TEST(DateUndoSavedAgainChild, Run) {
    const char* dir = std::getenv(saved_again::kKillDirEnv);
    if (!dir) GTEST_SKIP() << "runs only as the child of the killed undo test";
    LibraryApp app(dir);
    auto r = commands::undo_metadata_batch(*app.state(), app.jobs.batch, read_file(fs::path(dir) / "batch"));
    ASSERT_TRUE(r) << r.error().debug();
    std::_Exit(0);
}

TEST_F(DateUndoSavedAgain, AKilledUndoIsFinishedByTheNextStart) {
    ASSERT_TRUE(tool_available("exiftool")) << "exiftool, a test dependency, is not installed";
    const fs::path src = photos().front();
    for (const char* point : {"date_write:copied", "date_write:before_rename", "date_write:after_rename",
                              "date_write:indexed"}) {
        const auto [p, id] = indexed_copy(src, std::string("killed_") + (std::strchr(point, ':') + 1));
        const std::string old = saved_again::dto(p);
        const auto old_date = indexed_date(id);
        const std::string batch = set_date(id, saved_again::kDateA);
        ASSERT_TRUE(run_exiftool({"-Artist=Someone Else", p.string()})) << point;
        write_file(env.dir() / "batch", batch);
        const int status = run_own_test("DateUndoSavedAgainChild.Run",
                                        {{saved_again::kKillDirEnv, env.dir().string()},
                                         {"TAVRIN_TEST_KILL_AT", std::string(point) + ":1"}});
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;
        {
            auto conn = lock_db(state());
            ASSERT_TRUE(conn);
            ASSERT_TRUE(media::settle_open_date_batches(**conn, now_unix_secs())) << point;
        }
        EXPECT_EQ(saved_again::dto(p), old) << point;
        EXPECT_TRUE(saved_again::exiftool_says(p, "Artist", "Someone Else")) << point;
        EXPECT_EQ(indexed_date(id), old_date) << point;
        EXPECT_TRUE(row_follows_file(id, p)) << point;
        EXPECT_EQ(batch_state(batch), "undone") << point;
        for (const auto& e : fs::directory_iterator(env.dir()))
            EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << point << " " << e.path();
    }
}
