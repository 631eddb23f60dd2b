// The file at a photo's place is the library's photo by what it holds, not by
// its times: the same bytes under another time pass (the row takes the time),
// another picture of the same size and time is refused, a row from before the
// fingerprint was kept is settled by reading the file again, and a photo this
// program wrote is known by its picture even where its row could not follow
// the write.

#include "media/indexed_photo.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include "index/sidecars.hpp"
#include "fsops/files.hpp"
#include "lib/fd.hpp"
#include "media/edit_writeback.hpp"
#include "media/photo_evidence.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace indexed_photo_test {

// The check as a writer makes it, through the file opened at `path`.
Status check(ThumbEnv& env, const fs::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    EXPECT_TRUE(fd && ::fstat(fd.get(), &st) == 0) << path;
    return ensure_indexed_file(db_of(*env.state()), path, fd.get(), st);
}

void set_mtime(const fs::path& path, int64_t seconds, long nanos = 0) {
    const struct timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A picture made as long as `size`, as a card's other file padded to the size
// of the one indexed.
std::string padded_to(std::string picture, std::size_t size) {
    EXPECT_LT(picture.size(), size);
    picture.resize(size, '\0');
    return picture;
}

}  // namespace indexed_photo_test

using namespace indexed_photo_test;

TEST(IndexedPhoto, TheFileAtThePathIsThePhotoByWhatItHolds) {
    ThumbEnv env;
    const std::string photo_a = encode_jpeg(64, 48);
    const std::string photo_b = encode_jpeg(40, 30, 70);
    // Another picture of A's size in pixels and in bytes.
    const std::string other_of_a_size = padded_to(encode_jpeg(64, 48, 40), photo_a.size());
    // Another picture of A's size in bytes only.
    const std::string b_of_a_size = padded_to(photo_b, photo_a.size());
    const std::string retagged_a = with_segment(photo_a, 0xFE, "a comment");  // A's picture, other bytes
    enum class Row { Kept, Before, BeforeHashed };  // fingerprint kept; a row from before it (hashed)
    struct Time {
        int64_t s;
        long ns = 0;
    };
    const Time indexed{1000}, later{2000}, before_1970{-2, 600000000};  // 1969-12-31 23:59:58.6
    struct Case {
        const char* what;
        Row row;
        std::string bytes;   // what the path holds when the writer opens it
        Time when_indexed;   // the file's time when it was indexed
        Time when_checked;   // and when the writer opens it
        bool written_by_us;  // the date journal knows its picture
        bool passes;
    };
    const Case cases[] = {
        {"the file as indexed", Row::Kept, photo_a, indexed, indexed, false, true},
        {"the photo touched", Row::Kept, photo_a, indexed, later, false, true},
        {"the photo dated back before 1970 by a backup tool", Row::Kept, photo_a, indexed, before_1970, false, true},
        {"a cloned card's other picture of the same size and time", Row::Kept, other_of_a_size, indexed, indexed,
         false, false},
        {"another photo put at the same path", Row::Kept, photo_b, indexed, later, false, false},
        {"the photo as this program last wrote it, its row behind", Row::Kept, retagged_a, indexed, later, true,
         true},
        {"another photo where this program wrote before", Row::Kept, photo_b, indexed, later, true, false},
        {"the file as indexed, a row from before", Row::Before, photo_a, indexed, indexed, false, true},
        {"a photo dated 1969-12-31 23:59:58.6 as indexed, a row from before", Row::Before, photo_a, before_1970,
         before_1970, false, true},
        {"the photo touched, a row from before", Row::Before, photo_a, indexed, later, false, true},
        {"another photo of its size under another time, a row from before", Row::Before, b_of_a_size, indexed,
         later, false, false},
        {"the photo touched, its bytes as hashed, a row from before", Row::BeforeHashed, photo_a, indexed, later,
         false, true},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = env.dir() / ("p" + std::to_string(++n) + ".jpg");
        write_file(path, photo_a);
        set_mtime(path, c.when_indexed.s, c.when_indexed.ns);
        const int64_t id = env.add_indexed(path);
        const std::string row_time = "SELECT mtime FROM assets WHERE id = " + std::to_string(id);
        // Whole seconds toward zero, as the scan keeps a file's time.
        auto kept = [](Time t) { return t.s + (t.s < 0 && t.ns > 0); };
        ASSERT_EQ(env.query_int(row_time), kept(c.when_indexed));
        if (c.row != Row::Kept) env.exec("UPDATE assets SET fingerprint = NULL WHERE id = " + std::to_string(id));
        if (c.row == Row::BeforeHashed) {
            auto db = env.state()->db.lock();
            ASSERT_TRUE((*db)->execute("UPDATE assets SET content_hash = ?2 WHERE id = ?1", id,
                                       *fsops::sha256_file_hex(path)));
        }
        if (c.written_by_us) {
            auto db = env.state()->db.lock();
            const std::string picture = *picture_digest(retagged_a);
            ASSERT_TRUE((*db)->execute(
                "INSERT INTO meta_journal (batch_id, created_at, field, asset_id, picture) VALUES ('b', 0, 'date', ?1, ?2)",
                id, index::Blob{picture.data(), picture.size()}));
        }
        write_file(path, c.bytes);
        set_mtime(path, c.when_checked.s, c.when_checked.ns);
        auto r = check(env, path);
        EXPECT_EQ(bool(r), c.passes);
        if (!r) {
            EXPECT_TRUE(not_the_indexed_photo(r.error()));
            EXPECT_EQ(r.error().text(), std::string(kNotTheIndexedPhoto) + path.string());
            EXPECT_EQ(env.query_int(row_time), kept(c.when_indexed)) << "a refusal leaves the row as it was";
        } else if (!c.written_by_us) {
            // The row takes the time the photo has now, and what it holds.
            EXPECT_EQ(env.query_int(row_time), kept(c.when_checked));
            EXPECT_EQ(env.query_int("SELECT count(*) FROM assets WHERE fingerprint IS NOT NULL AND id = " +
                                    std::to_string(id)),
                      1);
        }
    }
    // A file the index holds no row for (a Live Photo's movie beside its still).
    write_file(env.dir() / "movie.mov", "movie");
    EXPECT_TRUE(check(env, env.dir() / "movie.mov"));
}

// An edit burnt into a photo whose place holds another file now: nothing is
// written, and the recipe stays for the library's photo.
TEST(IndexedPhoto, AnEditOfAReplacedPhotoWritesNothing) {
    ThumbEnv env;
    const fs::path path = env.dir() / "p.jpg";
    write_file(path, encode_jpeg(64, 48));
    const int64_t id = env.add_indexed(path);
    {
        auto db = env.state()->db.lock();
        ASSERT_TRUE(index::save_edit_recipe(**db, id, domain::EditRecipe{90, std::nullopt}, 100));
    }
    const std::string other = encode_jpeg(40, 30, 70);
    write_file(path, other);
    auto r = write_edit_to_original(*env.state(), id, domain::EditRecipe{90, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_TRUE(not_the_indexed_photo(r.error())) << r.error().debug();
    EXPECT_EQ(read_file(path), other);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars WHERE asset_id = " + std::to_string(id)), 1);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM edit_apply_journal"), 0);
    for (const auto& e : fs::directory_iterator(env.dir()))
        EXPECT_FALSE(e.path().filename().string().starts_with(".tavrin-")) << "nothing beside the photo";
}
