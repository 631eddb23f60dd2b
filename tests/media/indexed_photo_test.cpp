// The file at a photo's place is the library's photo only while it is the file
// the index holds there: another file put at the same path on a normal disk is
// refused, and a photo this program wrote is known by its picture even where
// its row could not follow the write.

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

void set_mtime(const fs::path& path, int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

}  // namespace indexed_photo_test

using namespace indexed_photo_test;

TEST(IndexedPhoto, OnlyTheFileTheIndexHoldsAtThePathPasses) {
    ThumbEnv env;
    const std::string photo_a = encode_jpeg(64, 48);
    const std::string photo_b = encode_jpeg(40, 30, 70);
    const std::string retagged_a = with_segment(photo_a, 0xFE, "a comment");  // A's picture, other bytes
    std::string other_bytes_of_a = photo_a;  // of A's size, another picture
    other_bytes_of_a[other_bytes_of_a.size() / 2] ^= 0x55;
    struct Case {
        const char* what;
        std::string bytes;        // what the path holds when the writer opens it
        int64_t mtime;            // and its time (the row says 1000)
        bool written_by_us;       // the date journal knows its picture
        bool passes;
        bool hashed = false;      // the row holds the digest of A's bytes
    };
    const Case cases[] = {
        {"the file as indexed", photo_a, 1000, false, true},
        {"another photo put at the same path", photo_b, 2000, false, false},
        {"the photo with another time", photo_a, 2000, false, false},
        {"the photo with another time, its bytes as hashed", photo_a, 2000, false, true, true},
        {"another photo of its size and another time, where A's bytes were hashed",
         other_bytes_of_a, 2000, false, false, true},
        {"the photo as this program last wrote it, its row behind", retagged_a, 2000, true, true},
        {"another photo where this program wrote before", photo_b, 2000, true, false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path path = env.dir() / ("p" + std::to_string(++n) + ".jpg");
        write_file(path, photo_a);
        const int64_t id = env.add_asset({.path = path.string(), .mtime = 1000});
        if (c.hashed) {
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
        set_mtime(path, c.mtime);
        auto r = check(env, path);
        EXPECT_EQ(bool(r), c.passes);
        if (!r) {
            EXPECT_TRUE(not_the_indexed_photo(r.error()));
            EXPECT_EQ(r.error().text(), std::string(kNotTheIndexedPhoto) + path.string());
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
