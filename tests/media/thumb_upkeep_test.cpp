/*
 * Checks that cached thumbnails follow a photo when it is moved or copied, and that prefetching
 * stays within its limits. Most tests start from real 256 and 1024 thumbnails and then compare the
 * thumbs rows with the files at the cache paths. Migration takes the old and new path as arguments
 * and does not wait for the asset row to change; ensure_thumbnail goes by the asset row, so a test
 * updates that row before it expects a hit. An unchanged thumb_renders_started count is what tells
 * a cache hit from a new render.
 */
#include "media/thumb_upkeep.hpp"

#include <gtest/gtest.h>

#include "commands/thumbs.hpp"
#include "media/thumb.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// gtest builds a new fixture object, and so a new env, for each test. The tests rely on this where
// they update or count rows without naming an asset.
class ThumbUpkeep : public ::testing::Test {
  protected:
    // An asset with cached 256 and 1024 thumbnails (rows with source_mtime 777).
    int64_t cached_asset(const std::string& name) {
        // The picture has to exist on disk, because the thumbnails are really rendered from it.
        fs::path p = env.dir() / "photos" / name;
        fs::create_directories(p.parent_path());
        save_image(p, quadrant_pattern(64, 48));
        int64_t id = env.add_asset({.path = p.string(), .mtime = 777});
        // EXPECT rather than ASSERT: gtest's fatal assertions return without a value, so they do
        // not compile in a function that returns an id.
        for (const char* v : {"256", "1024"})
            EXPECT_TRUE(ensure_thumbnail(env.state()->db, env.thumbs_root(), id, v, 100));
        return id;
    }
    // Gives the column as text, so numbers are compared as strings such as "777". The arguments go
    // into the SQL unquoted, so pass plain literals.
    std::string row(int64_t id, const std::string& variant, const std::string& column) {
        return env.query_text("SELECT " + column + " FROM thumbs WHERE asset_id = " +
                              std::to_string(id) + " AND variant = '" + variant + "'");
    }
    // Where the cache file for this asset path belongs, whatever the rows say; comparing it with
    // the cache_path column shows whether row and file agree.
    fs::path cache(const std::string& asset_path, const std::string& variant) {
        return thumb_cache_path(env.thumbs_root(), asset_path, variant);
    }

    ThumbEnv env;
};

}  // namespace

TEST_F(ThumbUpkeep, MigrateMovesFilesAndRows) {
    int64_t id = cached_asset("a.jpg");
    std::string old_path = (env.dir() / "photos" / "a.jpg").string();
    std::string new_path = (env.dir() / "sorted" / "2024" / "a.jpg").string();
    // Read before the move, since the file at the old cache path is gone afterwards.
    std::string bytes256 = read_file(cache(old_path, "256"));

    // Same path: nothing touched.
    env.exec("UPDATE thumbs SET generated_at = 1");
    ASSERT_TRUE(migrate_thumb_cache(*env.state(), id, old_path, old_path));
    // Two rows stamped 1 each still add up to 2, so neither was rewritten.
    EXPECT_EQ(env.query_int("SELECT SUM(generated_at) FROM thumbs"), 2);

    ASSERT_TRUE(migrate_thumb_cache(*env.state(), id, old_path, new_path));
    for (const char* v : {"256", "1024"}) {
        EXPECT_FALSE(fs::exists(cache(old_path, v))) << v;
        EXPECT_TRUE(fs::is_regular_file(cache(new_path, v))) << v;
        EXPECT_EQ(fs::path(row(id, v, "cache_path")), cache(new_path, v)) << v;
        EXPECT_EQ(row(id, v, "source_mtime"), "777") << v;
        // The stamp of 1 set above must be gone, while source_mtime stays at 777: the row was
        // rewritten for a move, not for a changed picture.
        EXPECT_NE(row(id, v, "generated_at"), "1") << v;
    }
    // The same bytes arrive at the new path.
    EXPECT_EQ(read_file(cache(new_path, "256")), bytes256);

    // The moved rows are hits once the asset row carries the new path.
    env.exec("UPDATE assets SET path = '" + new_path + "'");
    uint64_t renders = thumb_renders_started();
    auto hit = ensure_thumbnail(env.state()->db, env.thumbs_root(), id, "256", 200);
    ASSERT_TRUE(hit);
    EXPECT_EQ(*hit, cache(new_path, "256"));
    EXPECT_EQ(thumb_renders_started(), renders);
}

TEST_F(ThumbUpkeep, MigrateNeverAdoptsAnotherPhotosLeftover) {
    int64_t id = cached_asset("b.jpg");
    std::string old_path = (env.dir() / "photos" / "b.jpg").string();
    std::string new_path = (env.dir() / "photos" / "old-name.jpg").string();
    std::string own = read_file(cache(old_path, "256"));
    // A different photo once lay at the new path and left its thumbnails behind.
    for (const char* v : {"256", "1024"})
        write_file(cache(new_path, v), "leftover of another photo");

    // Both target files exist already, so the move has to replace them with the asset's own.
    ASSERT_TRUE(migrate_thumb_cache(*env.state(), id, old_path, new_path));
    EXPECT_EQ(read_file(cache(new_path, "256")), own);
    EXPECT_EQ(fs::path(row(id, "256", "cache_path")), cache(new_path, "256"));

    // No own file to bring along: the row stays as it was and is rendered anew later,
    // rather than pointing at the leftover.
    int64_t other = cached_asset("c.jpg");
    std::string c_path = (env.dir() / "photos" / "c.jpg").string();
    std::string c_new = (env.dir() / "photos" / "reused.jpg").string();
    // Only the 256 file is taken away. The 1024 one remains and must still move, which shows that
    // each variant is handled by itself.
    fs::remove(cache(c_path, "256"));
    write_file(cache(c_new, "256"), "leftover");
    // The photo moves on disk too, because the last step renders it from its new path.
    fs::rename(c_path, c_new);
    ASSERT_TRUE(migrate_thumb_cache(*env.state(), other, c_path, c_new));
    EXPECT_EQ(fs::path(row(other, "256", "cache_path")), cache(c_path, "256"));
    EXPECT_EQ(read_file(cache(c_new, "256")), "leftover");
    EXPECT_EQ(fs::path(row(other, "1024", "cache_path")), cache(c_new, "1024"));

    // Limited by id: this test has two assets, and only the second one was renamed.
    env.exec("UPDATE assets SET path = '" + c_new + "' WHERE id = " + std::to_string(other));
    auto fresh = ensure_thumbnail(env.state()->db, env.thumbs_root(), other, "256", 300);
    ASSERT_TRUE(fresh);
    // The kept row names a cache file that was removed, so this call has to render and cannot hand
    // out the leftover.
    EXPECT_NE(read_file(*fresh), "leftover");
}

TEST_F(ThumbUpkeep, OnlyTheCachesOwnFilesAreMovedOrCopied) {
    // A damaged row naming a photo, or a cache file replaced by a link: left alone.
    int64_t id = cached_asset("e.jpg");
    fs::path photo = env.dir() / "photos" / "precious.jpg";
    write_file(photo, "the only copy");
    // The 256 row now points outside the cache, while the 1024 row stays correct and its file
    // becomes a link; each variant tests one kind of damage.
    env.exec("UPDATE thumbs SET cache_path = '" + photo.string() + "' WHERE variant = '256'");
    std::string old_path = (env.dir() / "photos" / "e.jpg").string();
    fs::remove(cache(old_path, "1024"));
    fs::create_symlink(photo, cache(old_path, "1024"));
    std::string new_path = (env.dir() / "moved" / "e.jpg").string();

    ASSERT_TRUE(migrate_thumb_cache(*env.state(), id, old_path, new_path));
    EXPECT_EQ(read_file(photo), "the only copy");
    EXPECT_FALSE(fs::exists(cache(new_path, "256")));
    // fs::exists follows links and the photo is still there, so a link carried over to the new
    // path would be noticed here.
    EXPECT_FALSE(fs::exists(cache(new_path, "1024")));
    EXPECT_EQ(fs::path(row(id, "256", "cache_path")), photo);

    int64_t copy = env.add_asset({.path = new_path, .mtime = 5});
    // Copying starts from the same two damaged variants and still reports success; it just has
    // nothing to give the copy.
    ASSERT_TRUE(copy_thumb_cache(*env.state(), id, copy, new_path));
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM thumbs WHERE asset_id = " + std::to_string(copy)),
              0);
    EXPECT_FALSE(fs::exists(cache(new_path, "1024")));
}

TEST_F(ThumbUpkeep, CopyGivesTheCopyItsOwnRows) {
    int64_t src = cached_asset("d.jpg");
    std::string src_path = (env.dir() / "photos" / "d.jpg").string();
    std::string copy_path = (env.dir() / "copies" / "d.jpg").string();
    fs::create_directories(env.dir() / "copies");
    fs::copy_file(src_path, copy_path);
    int64_t copy = env.add_asset({.path = copy_path, .mtime = 1234});
    // Lies where the copy's 1024 thumbnail belongs, so copying must overwrite it.
    write_file(cache(copy_path, "1024"), "leftover of another photo");

    ASSERT_TRUE(copy_thumb_cache(*env.state(), src, copy, copy_path));
    for (const char* v : {"256", "1024"}) {
        EXPECT_EQ(fs::path(row(copy, v, "cache_path")), cache(copy_path, v)) << v;
        // The copy's rows carry its own mtime, 1234, not the source's 777; otherwise the lookup
        // below would not count as a hit.
        EXPECT_EQ(row(copy, v, "source_mtime"), "1234") << v;
        EXPECT_EQ(read_file(cache(copy_path, v)), read_file(cache(src_path, v))) << v;
        EXPECT_EQ(fs::path(row(src, v, "cache_path")), cache(src_path, v)) << v;
        EXPECT_EQ(row(src, v, "source_mtime"), "777") << v;
    }
    uint64_t renders = thumb_renders_started();
    EXPECT_TRUE(ensure_thumbnail(env.state()->db, env.thumbs_root(), copy, "1024", 400));
    EXPECT_EQ(thumb_renders_started(), renders);

    // A copy whose mtime is 0 keeps the source's.
    std::string second = (env.dir() / "copies" / "d2.jpg").string();
    // No file is made at this path: copying thumbnails needs the cached files and rows, not the
    // copied photo.
    int64_t copy2 = env.add_asset({.path = second, .mtime = 0});
    ASSERT_TRUE(copy_thumb_cache(*env.state(), src, copy2, second));
    EXPECT_EQ(row(copy2, "256", "source_mtime"), "777");
}

TEST_F(ThumbUpkeep, PrefetchQueuesAtMostTwoHundred) {
    std::vector<int64_t> ids;
    // One tiny picture copied 350 times keeps the setup and the 200 renders cheap.
    save_image(env.dir() / "seed.png", quadrant_pattern(8, 8));
    for (int i = 0; i < 350; ++i) {
        fs::path p = env.dir() / "many" / ("p" + std::to_string(i) + ".png");
        fs::create_directories(p.parent_path());
        fs::copy_file(env.dir() / "seed.png", p);
        ids.push_back(env.add_asset({.path = p.string()}));
    }
    auto none = commands::thumb_prefetch(env.context(), {});
    ASSERT_TRUE(none);
    EXPECT_EQ(*none, Json(0));

    auto n = commands::thumb_prefetch(env.context(), ids);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, Json(200));
    // The call answers with the number queued, so the rows can be counted only after the renders
    // have finished.
    commands::wait_for_thumb_prefetch_for_tests();
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM thumbs WHERE variant = '256'"), 200);
    // Together with the count of 200, this shows that the first 200 ids were taken in the order
    // given, as ids grow with each added asset.
    EXPECT_EQ(env.query_int("SELECT MAX(asset_id) FROM thumbs"), ids[199]);
}

TEST_F(ThumbUpkeep, PrefetchKeepsOnlyTheNewestWaitingBatches) {
    // Each call's batch renders for a while; calls made meanwhile wait, and past a
    // few waiting batches the oldest are dropped instead of piling up.
    save_image(env.dir() / "seed.png", quadrant_pattern(8, 8));
    // All files and rows are made before the first call. Were they made between calls, a batch
    // could finish in the meantime and nothing would pile up.
    std::vector<std::vector<int64_t>> batches;
    for (int b = 0; b < 30; ++b) {
        std::vector<int64_t> ids;
        for (int i = 0; i < 20; ++i) {
            fs::path p = env.dir() / "q" / ("b" + std::to_string(b) + "-" + std::to_string(i) + ".png");
            fs::create_directories(p.parent_path());
            fs::copy_file(env.dir() / "seed.png", p);
            ids.push_back(env.add_asset({.path = p.string()}));
        }
        batches.push_back(std::move(ids));
    }
    for (const auto& ids : batches) ASSERT_TRUE(commands::thumb_prefetch(env.context(), ids));
    commands::wait_for_thumb_prefetch_for_tests();
    // Without dropping, this would be 30 × 20 = 600. The bound of 200 leaves room for ten batches,
    // because how many get rendered depends on how fast the renders run against the calls.
    int64_t rendered = env.query_int("SELECT COUNT(*) FROM thumbs WHERE variant = '256'");
    EXPECT_LE(rendered, 20 * 10);
    // The newest batch is never the one dropped.
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM thumbs WHERE asset_id >= " +
                            std::to_string(batches.back().front())),
              20);
}
