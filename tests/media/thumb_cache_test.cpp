/*
 * Exercises the thumbnail cache from path layout to rendering. Requests go through
 * ensure_thumbnail, which answers from a database row and its cached file when both still match
 * the asset, and otherwise renders and records the result. Failed renders are remembered in memory
 * for ten minutes, and the tests drive that memory with a clock of their own. The render counter,
 * the failure memory and the clock outlive a single test, so the fixture resets the last two and
 * the tests compare the counter with a starting value.
 */
#include "media/thumb.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <set>
#include <thread>

#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

class ThumbCache : public ::testing::Test {
  protected:
    void SetUp() override { clear_thumb_failures_for_tests(); }
    void TearDown() override {
        // Test clocks capture local variables of the test body by reference, and those are gone by
        // now. The clock must be unhooked before anything reads the time again.
        set_thumb_failure_clock_for_tests(nullptr);
        clear_thumb_failures_for_tests();
    }

    // Saves a 64x48 picture and adds its asset row. The mtime is the value stored in the row, not
    // the time the file was written, so a test can "change" the file by updating the row.
    int64_t photo(const std::string& name, int64_t mtime = 1000) {
        fs::path p = env.dir() / "photos" / name;
        fs::create_directories(p.parent_path());
        save_image(p, quadrant_pattern(64, 48));
        return env.add_asset({.path = p.string(), .mtime = mtime});
    }
    // The now argument is the time recorded in the row's generated_at. It is separate from the
    // clock that ages remembered failures.
    Result<fs::path> ensure(int64_t id, std::string_view variant = "256", int64_t now = 5000) {
        return ensure_thumbnail(env.state()->db, env.thumbs_root(), id, variant, now);
    }

    ThumbEnv env;
};

}  // namespace

TEST(ThumbCachePaths, LayoutIsAPureFunctionOfPathAndVariant) {
    // SHA-256("/photos/a.jpg") = 3a9ecb83c83c4d14a2ab…; fixed so that caches survive upgrades.
    fs::path p = thumb_cache_path("/cache/thumbs", "/photos/a.jpg", "256");
    // The first two hex digits of the hash name the directory and the next sixteen name the file:
    // 3a, then 9ecb83c83c4d14a2. The variant follows the hash, so sizes of one photo sit side by
    // side.
    EXPECT_EQ(p, fs::path("/cache/thumbs/v2/3a/9ecb83c83c4d14a2-256.jpg"));
    EXPECT_EQ(thumb_cache_path("/c", "/photos/a.jpg", "1024").filename().string(),
              "9ecb83c83c4d14a2-1024.jpg");

    // Two calls for one target must give different names, or two threads rendering the same
    // thumbnail would write into each other's file. Staying in the target's directory lets the
    // finished file be renamed without crossing file systems.
    fs::path t1 = thumb_temp_path("/c/v2/3a/9ecb83c83c4d14a2-256.jpg");
    fs::path t2 = thumb_temp_path("/c/v2/3a/9ecb83c83c4d14a2-256.jpg");
    std::string prefix = "9ecb83c83c4d14a2-256.tmp-" + std::to_string(::getpid()) + "-";
    EXPECT_TRUE(t1.filename().string().starts_with(prefix)) << t1;
    EXPECT_NE(t1, t2);
    EXPECT_EQ(t1.parent_path(), fs::path("/c/v2/3a"));
}

TEST_F(ThumbCache, RefusalsComeBeforeAnyWork) {
    // No asset has this id, yet the answer is InvalidArgument and not NotFound, which shows that
    // the variant is checked before the lookup. "256 " shows that names aren't trimmed.
    for (std::string_view v : {"512", "", "256 "}) {
        auto r = ensure(987654, v);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), ErrorKind::InvalidArgument);
        EXPECT_EQ(r.error().text(), "未知的缩略图规格：" + std::string(v));
    }
    auto none = ensure(987654);
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(none.error().text(), "条目不存在");

    // Missing on disk: refused even though a cached file and row exist.
    int64_t id = photo("m.jpg");
    ASSERT_TRUE(ensure(id));
    env.exec("UPDATE assets SET status = 'missing' WHERE id = " + std::to_string(id));
    auto missing = ensure(id);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().kind(), ErrorKind::NotFound);
    EXPECT_EQ(missing.error().text(), "文件已经不在硬盘上了");

    // Assets marked "error" by the probe still render.
    int64_t err = photo("e.jpg");
    env.exec("UPDATE assets SET status = 'error' WHERE id = " + std::to_string(err));
    EXPECT_TRUE(ensure(err));
}

TEST_F(ThumbCache, HitsMissesAndRows) {
    int64_t id = photo("a.jpg", 1000);
    // The counter runs for the whole process, so only the difference from this value means
    // anything.
    uint64_t renders = thumb_renders_started();
    auto first = ensure(id, "256", 5000);
    ASSERT_TRUE(first) << first.error().display();
    std::string path_text = env.query_text("SELECT cache_path FROM thumbs");
    EXPECT_EQ(fs::path(path_text), *first);
    EXPECT_EQ(*first, thumb_cache_path(env.thumbs_root(), env.query_text("SELECT path FROM assets"),
                                       "256"));
    // Packs both sides into one number: 64 and 48 give 640048. The picture is smaller than the 256
    // variant and keeps its size instead of being enlarged.
    EXPECT_EQ(env.query_int("SELECT w * 10000 + h FROM thumbs"), 64 * 10000 + 48);
    EXPECT_EQ(env.query_int("SELECT bytes FROM thumbs"), int64_t(fs::file_size(*first)));
    EXPECT_EQ(env.query_int("SELECT generated_at FROM thumbs"), 5000);
    EXPECT_EQ(env.query_int("SELECT source_mtime FROM thumbs"), 1000);
    EXPECT_EQ(thumb_renders_started(), renders + 1);
    // No temporary file is left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(first->parent_path()), {}), 1);

    // Unchanged source: the same path, nothing written.
    auto stamp = fs::last_write_time(*first);
    auto again = ensure(id, "256", 6000);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(fs::last_write_time(*first), stamp);
    // The second request came at 6000, so a row still holding 5000 was not rewritten.
    EXPECT_EQ(env.query_int("SELECT generated_at FROM thumbs"), 5000);
    EXPECT_EQ(thumb_renders_started(), renders + 1);

    // A changed mtime renders again in place.
    env.exec("UPDATE assets SET mtime = 2000");
    ASSERT_TRUE(ensure(id, "256", 7000));
    EXPECT_EQ(env.query_int("SELECT source_mtime FROM thumbs"), 2000);
    EXPECT_EQ(thumb_renders_started(), renders + 2);

    // A cached file deleted behind the row's back is rendered again.
    fs::remove(*first);
    ASSERT_TRUE(ensure(id, "256", 8000));
    EXPECT_TRUE(fs::is_regular_file(*first));
    EXPECT_EQ(thumb_renders_started(), renders + 3);

    // A row that points elsewhere (moved without migration) is a miss and is replaced.
    env.exec("UPDATE thumbs SET cache_path = '/elsewhere/x-256.jpg'");
    auto moved = ensure(id, "256", 9000);
    ASSERT_TRUE(moved);
    EXPECT_EQ(*moved, *first);
    EXPECT_EQ(fs::path(env.query_text("SELECT cache_path FROM thumbs")), *first);
    EXPECT_EQ(thumb_renders_started(), renders + 4);

    // Variants are separate rows and files.
    auto big = ensure(id, "2048");
    ASSERT_TRUE(big);
    EXPECT_NE(*big, *first);
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM thumbs"), 2);
}

TEST_F(ThumbCache, BrokenFileIsRenderedOncePerTenMinutes) {
    auto t0 = std::chrono::steady_clock::now();
    auto now = t0;
    // The clock returns the local variable by reference, so assigning to it moves time forward
    // without waiting.
    set_thumb_failure_clock_for_tests([&] { return now; });
    fs::path p = env.dir() / "broken.jpg";
    write_file(p, std::string(3000, 'x'));
    int64_t id = env.add_asset({.path = p.string(), .mtime = 1000});

    uint64_t renders = thumb_renders_started();
    auto first = ensure(id);
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(thumb_renders_started(), renders + 1);
    EXPECT_EQ(env.query_int("SELECT COUNT(*) FROM thumbs"), 0);

    // Even a file that has since become readable (same mtime) is not looked at again.
    save_image(p, quadrant_pattern(64, 48));
    // One second short of the limit the failure still holds; at exactly 600 seconds, further down,
    // it has expired and the file is rendered.
    now = t0 + std::chrono::seconds(599);
    auto memo = ensure(id);
    ASSERT_FALSE(memo);
    EXPECT_EQ(memo.error().kind(), ErrorKind::Internal);
    // The memory keeps the displayed form of the first error, which comes back as the text of the
    // new one.
    EXPECT_EQ(memo.error().text(), first.error().display());
    EXPECT_EQ(thumb_renders_started(), renders + 1);
    EXPECT_TRUE(ensure(id, "1024"));  // other variants have entries of their own
    EXPECT_EQ(thumb_renders_started(), renders + 2);

    now = t0 + std::chrono::seconds(600);
    EXPECT_TRUE(ensure(id));
    EXPECT_EQ(thumb_renders_started(), renders + 3);

    // A change of the file's mtime renders at once.
    write_file(p, "broken again");
    // The 2048 variant has neither a row nor a remembered failure yet. Two failing requests cost
    // one render, since the second is answered from memory.
    EXPECT_FALSE(ensure(id, "2048"));
    EXPECT_FALSE(ensure(id, "2048"));
    EXPECT_EQ(thumb_renders_started(), renders + 4);
    // The clock hasn't moved since the last step. The new mtime alone makes the remembered failure
    // stop applying.
    env.exec("UPDATE assets SET mtime = 1001");
    save_image(p, quadrant_pattern(64, 48));
    EXPECT_TRUE(ensure(id, "2048"));
    EXPECT_EQ(thumb_renders_started(), renders + 5);
}

TEST_F(ThumbCache, MemoLogsOnceAndStaysBounded) {
    auto t0 = std::chrono::steady_clock::now();
    auto now = t0;
    set_thumb_failure_clock_for_tests([&] { return now; });
    // The result says whether this failure is news and should be logged. The number in braces
    // stands for the state of the source file, so the same id and variant with a new number count
    // as a new failure.
    EXPECT_TRUE(remember_thumb_failure(1, "256", {10}, "a"));
    EXPECT_FALSE(remember_thumb_failure(1, "256", {10}, "b"));  // concurrent twin: not logged
    EXPECT_TRUE(remember_thumb_failure(1, "256", {11}, "c"));   // file changed
    EXPECT_FALSE(remember_thumb_failure(1, "512", {10}, "x"));  // unknown variant: ignored
    EXPECT_EQ(recent_thumb_failure(1, "256", {11}), "c");
    // There is one entry per id and variant: the failure for 11 replaced the one for 10, which is
    // no longer found.
    EXPECT_EQ(recent_thumb_failure(1, "256", {10}), std::nullopt);
    EXPECT_EQ(recent_thumb_failure(1, "512", {10}), std::nullopt);

    clear_thumb_failures_for_tests();
    // These 4095 entries and "mid" fill the memory to 4096. At 650 seconds the old ones are 650
    // seconds old and go, while "mid" is 350 seconds old and stays, so with "new" two remain.
    for (int64_t i = 0; i < 4095; ++i) remember_thumb_failure(i, "256", {0}, "old");
    now = t0 + std::chrono::seconds(300);
    remember_thumb_failure(5000, "256", {0}, "mid");
    EXPECT_EQ(thumb_failure_count_for_tests(), 4096u);
    now = t0 + std::chrono::seconds(650);
    // Full: the entries aged 600 s or more go first.
    remember_thumb_failure(6000, "256", {0}, "new");
    EXPECT_EQ(thumb_failure_count_for_tests(), 2u);

    clear_thumb_failures_for_tests();
    // All of these share one clock reading, so none is old enough to drop and the whole memory is
    // cleared to make room.
    for (int64_t i = 0; i < 4096; ++i) remember_thumb_failure(i, "1024", {0}, "fresh");
    // Full of fresh entries: emptied, then the new one.
    remember_thumb_failure(9999, "1024", {0}, "last");
    EXPECT_EQ(thumb_failure_count_for_tests(), 1u);
    EXPECT_EQ(recent_thumb_failure(9999, "1024", {0}), "last");
}

TEST_F(ThumbCache, ConcurrentRequestsForOneThumbnailBothSucceed) {
    int64_t id = photo("c.jpg");
    // Both results start as errors, so a thread that stored nothing would fail the checks below.
    // Each thread writes its own variable, and they are read after the joins.
    Result<fs::path> a = fail(AppError::internal("unset")), b = a;
    std::thread ta([&] { a = ensure(id); });
    std::thread tb([&] { b = ensure(id); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a) << a.error().display();
    ASSERT_TRUE(b) << b.error().display();
    EXPECT_EQ(*a, *b);
    // One file in the directory means that both requests ended at the same path and neither left a
    // temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(a->parent_path()), {}), 1);
}

TEST_F(ThumbCache, RendersRunOnTheThumbPool) {
    fs::path p = env.dir() / "name.jpg";
    save_image(p, quadrant_pattern(32, 32));
    ThumbRenderRequest req;
    req.source = p;
    req.destination = env.dir() / "out.jpg";
    // Exactly three render threads, named thumb-0..thumb-2.
    ASSERT_TRUE(render_on_thumb_pool(req));
    std::set<std::string> names;
    // Linux lists the threads of this process here, each with its name in comm followed by a
    // newline, which is cut off below. The render above must come first so that the pool has been
    // started.
    for (const auto& e : fs::directory_iterator("/proc/self/task")) {
        std::string comm = read_file(e.path() / "comm");
        if (comm.starts_with("thumb-")) names.insert(comm.substr(0, comm.find('\n')));
    }
    EXPECT_EQ(names, (std::set<std::string>{"thumb-0", "thumb-1", "thumb-2"}));
}

TEST_F(ThumbCache, ARowForAnAssetThatLeftTheIndexIsToldApartFromAFailure) {
    int64_t id = photo("r.jpg");
    auto guard = env.state()->db.lock();
    ASSERT_TRUE(guard);
    index::Connection& conn = **guard;
    struct Case {
        int64_t asset;
        uint32_t w;
        index::ThumbRowWrite want;
    };
    // The second write of the same variant replaces the first.
    for (const auto& c : {Case{id, 64, index::ThumbRowWrite::Written},
                          Case{id, 32, index::ThumbRowWrite::Written},
                          Case{id + 1000, 64, index::ThumbRowWrite::AssetGone}}) {
        // A vanished asset comes back as a successful call with the value AssetGone, so a caller
        // can tell it from a database error.
        auto up = index::upsert_thumb_row(conn, c.asset, "256", "/c/x.jpg", c.w, 48, 10, 1, {1000, 0});
        ASSERT_TRUE(up) << up.error().debug();
        EXPECT_EQ(*up, c.want) << c.asset;
    }
    auto row = index::lookup_thumb_row(conn, id, "256");
    // The lookup has two layers: the outer one says whether the query worked, the inner one
    // whether a row was found.
    ASSERT_TRUE(row && *row);
    EXPECT_EQ((*row)->w, 32u);
    auto gone = index::lookup_thumb_row(conn, id + 1000, "256");
    ASSERT_TRUE(gone);
    EXPECT_FALSE(*gone);
}
