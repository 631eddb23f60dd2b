/*
 * Tests the routes that serve thumbnails, videos and the moving part of live photos, by calling
 * their handlers directly with a request and reading status, headers and body. Each test adds
 * files and asset rows to its own environment, then asks for them by id. Malformed paths give 400,
 * things that can't be served give 404, and a failed render gives 500. Large videos are filled
 * with a position-dependent pattern, so a range response can be checked for the right bytes as
 * well as the right length. The last test reaches the same handlers through the bridge's registry.
 */
#include "media/thumb_protocol.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "media/thumb.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
using shell::MediaRequest;
using shell::MediaResponse;
namespace fs = std::filesystem;

namespace {

// Paths are passed without a leading slash, in the form "256/1" for thumbnails and a bare id for
// videos and live photos.
MediaRequest get(std::string path, std::optional<std::string> range = std::nullopt) {
    return MediaRequest{"GET", std::move(path), std::move(range)};
}

// A file of `size` bytes whose byte i is (i * 7 + i / 251) & 0xFF, so any slice can be checked.
void write_patterned(const fs::path& p, uint64_t size) {
    std::string data(size, '\0');
    for (uint64_t i = 0; i < size; ++i) data[i] = char((i * 7 + i / 251) & 0xFF);
    write_file(p, data);
}
// The from argument is an offset in the file, not in the body. The i / 251 term keeps the pattern
// from repeating every 256 bytes: byte 0 is 0, but byte 256 is 1. An empty body passes, so callers
// check the size as well.
bool is_slice(const std::string& body, uint64_t from) {
    for (uint64_t i = 0; i < body.size(); ++i)
        if (body[i] != char(((from + i) * 7 + (from + i) / 251) & 0xFF)) return false;
    return true;
}

class MediaRoutes : public ::testing::Test {
  protected:
    ThumbEnv env;
};

}  // namespace

TEST_F(MediaRoutes, ThumbPathsAndAnswers) {
    fs::path p = env.dir() / "a.jpg";
    save_image(p, quadrant_pattern(64, 48));
    int64_t id = env.add_asset({.path = p.string()});
    // The literal paths below contain the id 1, so the test can't go on with another one.
    ASSERT_EQ(id, 1);

    // The last entry has twenty digits and doesn't fit a signed 64-bit id; it is refused like any
    // other malformed number. Id 77, after the loop, is well formed but has no row, hence 404 and
    // not 400.
    for (const char* bad : {"512/1", "256/0", "256/1/", "256/-1", "256", "256/1/x", "/", "",
                            "256/abc", "256/ 1", "256/99999999999999999999"}) {
        auto r = thumb_protocol_task(env, get(bad));
        EXPECT_EQ(r.status, 400) << bad;
        EXPECT_TRUE(r.headers.empty() && r.body.empty()) << bad;
    }
    EXPECT_EQ(thumb_protocol_task(env, get("256/77")).status, 404);

    // Extra leading slashes, a plus sign and a query string are accepted. The query lets a page
    // change the URL when the picture changes, which matters because the answer may be cached for
    // a year as immutable.
    for (const char* good : {"256/1", "//256/1", "256/+1", "256/1?v=1234"}) {
        auto r = thumb_protocol_task(env, get(good));
        ASSERT_EQ(r.status, 200) << good;
        EXPECT_EQ(response_header(r, "content-type"), "image/jpeg");
        EXPECT_EQ(response_header(r, "cache-control"), "public, max-age=31536000, immutable");
        EXPECT_EQ(response_header(r, "access-control-allow-origin"), std::nullopt);
        EXPECT_EQ(r.body.substr(0, 3), "\xFF\xD8\xFF");
    }
    auto cached = read_file(thumb_cache_path(env.thumbs_root(), p.string(), "256"));
    // The body is the cached file byte for byte; the route doesn't encode again.
    EXPECT_EQ(thumb_protocol_task(env, get("256/1")).body, cached);

    env.exec("UPDATE assets SET status = 'missing'");
    EXPECT_EQ(thumb_protocol_task(env, get("256/1")).status, 404);
    env.exec("UPDATE assets SET status = 'ok'");

    // A broken file is a server-side failure, not a missing one.
    fs::path broken = env.dir() / "broken.png";
    write_file(broken, "not a picture");
    int64_t bid = env.add_asset({.path = broken.string()});
    // The row exists and the file is present, so this must not look like a missing asset.
    EXPECT_EQ(thumb_protocol_task(env, get("256/" + std::to_string(bid))).status, 500);
}

TEST_F(MediaRoutes, CacheFileOutsideTheCacheRootIsRefused) {
    fs::path p = env.dir() / "a.jpg";
    save_image(p, quadrant_pattern(64, 48));
    int64_t id = env.add_asset({.path = p.string()});
    auto first = thumb_protocol_task(env, get("256/" + std::to_string(id)));
    ASSERT_EQ(first.status, 200);
    // The cached file replaced by a link to a private file elsewhere.
    fs::path cached = thumb_cache_path(env.thumbs_root(), p.string(), "256");
    write_file(env.dir() / "secret.txt", "secret");
    fs::remove(cached);
    // By its spelling the path still lies under the cache root and still matches the row. Refusing
    // it takes a check of where the link really leads.
    fs::create_symlink(env.dir() / "secret.txt", cached);
    auto r = thumb_protocol_task(env, get("256/" + std::to_string(id)));
    EXPECT_EQ(r.status, 404);
    EXPECT_TRUE(r.body.empty());

    EXPECT_EQ(serve_cached_file(env.thumbs_root(), env.dir() / "secret.txt").status, 404);
    // The path begins with the root but climbs out of it, so comparing the leading text would not
    // be enough.
    EXPECT_EQ(
        serve_cached_file(env.thumbs_root(), env.thumbs_root() / ".." / ".." / "a.jpg").status,
        404);
    EXPECT_EQ(serve_cached_file(env.thumbs_root(), env.thumbs_root() / "nope.jpg").status, 404);
}

TEST_F(MediaRoutes, VideoRanges) {
    fs::path big = env.dir() / "big.mp4";
    // The size is well above the 8388608 bytes (8 MiB) that one response carries, so both capped
    // and uncapped ranges can be tried.
    write_patterned(big, 20000000);
    int64_t id = env.add_asset({.path = big.string(), .kind = "video"});
    std::string path = std::to_string(id);

    auto whole = video_protocol_task(env, get(path));
    // Without a Range header a file this large still gets 206, because the body holds just its
    // first 8 MiB. The client learns the full size from content-range.
    ASSERT_EQ(whole.status, 206);
    EXPECT_EQ(whole.body.size(), 8388608u);
    EXPECT_TRUE(is_slice(whole.body, 0));
    EXPECT_EQ(response_header(whole, "content-range"), "bytes 0-8388607/20000000");
    EXPECT_EQ(response_header(whole, "content-length"), "8388608");
    EXPECT_EQ(response_header(whole, "content-type"), "video/mp4");
    EXPECT_EQ(response_header(whole, "accept-ranges"), "bytes");
    EXPECT_EQ(response_header(whole, "x-content-type-options"), "nosniff");
    EXPECT_EQ(response_header(whole, "cache-control"), "private, max-age=31536000, immutable");
    EXPECT_EQ(response_header(whole, "access-control-allow-origin"), std::nullopt);

    // Expected first and last bytes, both inclusive. "bytes=-500" means the last 500 bytes, so it
    // starts at 20000000 - 500 = 19999500. A suffix longer than the file starts at 0 and is then
    // capped, giving 0 to 8388607. An end past the file is clipped to 19999999.
    struct Case {
        const char* range;
        uint64_t first, last;
    } ok[] = {{"bytes=0-", 0, 8388607},
              {"bytes=19999990-", 19999990, 19999999},
              {"bytes=-500", 19999500, 19999999},
              {"bytes=-30000000", 0, 8388607},
              {"bytes=100-199", 100, 199},
              {" bytes=+5-+9 ", 5, 9},
              {"bytes=19999999-99999999", 19999999, 19999999}};
    for (const auto& c : ok) {
        auto r = video_protocol_task(env, get(path, c.range));
        ASSERT_EQ(r.status, 206) << c.range;
        EXPECT_EQ(response_header(r, "content-range"),
                  "bytes " + std::to_string(c.first) + "-" + std::to_string(c.last) + "/20000000")
            << c.range;
        EXPECT_EQ(r.body.size(), c.last - c.first + 1) << c.range;
        EXPECT_TRUE(is_slice(r.body, c.first)) << c.range;
    }
    // A start equal to the size is already out of range, since the last byte is 19999999. Several
    // ranges, a zero-length suffix, a capitalised unit and a number too large for 64 bits are
    // refused too.
    for (const char* bad : {"bytes=20000000-", "bytes=30000000-30000001", "bytes=10-5",
                            "bytes=0-1,5-6", "bytes=-0", "items=0-5", "bytes=a-b", "bytes=-",
                            "bytes=5", "Bytes=0-1", "bytes=+-5", "bytes=99999999999999999999-"}) {
        auto r = video_protocol_task(env, get(path, bad));
        EXPECT_EQ(r.status, 416) << bad;
        // Compares the whole header list, so a 416 must carry the file size and nothing else.
        EXPECT_EQ(r.headers, (decltype(r.headers){{"content-range", "bytes */20000000"}})) << bad;
        EXPECT_TRUE(r.body.empty()) << bad;
    }
    // A Range header with a control character counts as absent.
    EXPECT_EQ(video_protocol_task(env, get(path, std::string("bytes=0-1\x01"))).status, 206);
    // The status alone proves little, as an honoured range would also give 206. The length settles
    // it: two bytes if the header were used, a full 8 MiB here.
    EXPECT_EQ(video_protocol_task(env, get(path, std::string("bytes=0-1\x01"))).body.size(),
              8388608u);
}

TEST_F(MediaRoutes, SmallVideosHeadAndTypes) {
    fs::path small = env.dir() / "clip.MOV";
    write_patterned(small, 100);
    int64_t id = env.add_asset({.path = small.string(), .kind = "video"});
    // The id as text serves twice, as the request path and inside the SQL statements below.
    std::string path = std::to_string(id);

    auto r = video_protocol_task(env, get(path));
    // The file fits into one response and no range was asked for, so this is a plain 200 without
    // content-range.
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body.size(), 100u);
    EXPECT_EQ(response_header(r, "content-length"), "100");
    EXPECT_EQ(response_header(r, "content-range"), std::nullopt);
    EXPECT_EQ(response_header(r, "content-type"), "video/quicktime");

    auto far = video_protocol_task(env, get(path, "bytes=0-99999999"));
    // The clipped range covers the whole file, but the client sent a Range header and so gets 206.
    EXPECT_EQ(far.status, 206);
    EXPECT_EQ(response_header(far, "content-range"), "bytes 0-99/100");

    auto head = video_protocol_task(env, MediaRequest{"HEAD", path, "bytes=0-9"});
    EXPECT_EQ(head.status, 206);
    // HEAD reports the length that GET would send, 10 bytes for 0 to 9, with an empty body.
    EXPECT_EQ(response_header(head, "content-length"), "10");
    EXPECT_EQ(response_header(head, "content-range"), "bytes 0-9/100");
    EXPECT_TRUE(head.body.empty());

    // The stored type wins over the extension; one that could break the header is left out.
    env.exec("UPDATE assets SET mime = ' video/x-custom ' WHERE id = " + path);
    // The spaces around the stored type are trimmed.
    EXPECT_EQ(response_header(video_protocol_task(env, get(path)), "content-type"), "video/x-custom");
    env.exec("UPDATE assets SET mime = 'video/mp4' || char(13) || char(10) || 'x: y' WHERE id = " +
             path);
    auto odd = video_protocol_task(env, get(path));
    // The bad type costs the response its content-type header, not the video itself.
    EXPECT_EQ(odd.status, 200);
    EXPECT_EQ(response_header(odd, "content-type"), std::nullopt);

    // Wrong kinds, missing rows and files.
    int64_t image = env.add_asset({.path = (env.dir() / "x.jpg").string()});
    EXPECT_EQ(video_protocol_task(env, get(std::to_string(image))).status, 404);
    EXPECT_EQ(video_protocol_task(env, get("999")).status, 404);
    // Ids start at 1, so 0 counts as malformed and not as an unknown asset.
    EXPECT_EQ(video_protocol_task(env, get("0")).status, 400);
    EXPECT_EQ(video_protocol_task(env, get(path + "/")).status, 400);
    int64_t gone = env.add_asset({.path = (env.dir() / "gone.mp4").string(), .kind = "video"});
    EXPECT_EQ(video_protocol_task(env, get(std::to_string(gone))).status, 404);
    // The file is still on disk; the status in the row is enough to refuse it.
    env.exec("UPDATE assets SET status = 'missing' WHERE id = " + path);
    EXPECT_EQ(video_protocol_task(env, get(path)).status, 404);
}

TEST_F(MediaRoutes, LiveMotion) {
    // A motion photo: the clip lies at 3000000..4999999 of a 5000000-byte still.
    fs::path still = env.dir() / "motion.jpg";
    write_patterned(still, 5000000);
    // The clip ends exactly at the end of the file: 3000000 + 2000000 = 5000000.
    int64_t motion = env.add_asset({.path = still.string(),
                                    .kind = "live_pair",
                                    .motion_path = still.string(),
                                    .motion_offset = 3000000,
                                    .motion_length = 2000000});
    // Range positions count from the start of the clip. Byte 0 of the answer is byte 3000000 of
    // the file, and the total is the clip's length, not the still's.
    auto r = live_protocol_task(env, get(std::to_string(motion), "bytes=0-"));
    ASSERT_EQ(r.status, 206);
    EXPECT_EQ(response_header(r, "content-range"), "bytes 0-1999999/2000000");
    // The containing file is named .jpg, so its extension can't supply the type of an embedded
    // clip.
    EXPECT_EQ(response_header(r, "content-type"), "video/mp4");
    EXPECT_EQ(r.body.size(), 2000000u);
    EXPECT_TRUE(is_slice(r.body, 3000000));

    // A Live Photo with its movie beside it: served whole.
    fs::path movie = env.dir() / "IMG_1.MOV";
    write_patterned(movie, 1000);
    // The HEIC itself is never written, since this route reads the movie. With no offset or length
    // the whole file is served.
    int64_t live = env.add_asset({.path = (env.dir() / "IMG_1.HEIC").string(),
                                  .kind = "live_pair",
                                  .motion_path = movie.string()});
    auto whole = live_protocol_task(env, get(std::to_string(live)));
    EXPECT_EQ(whole.status, 200);
    EXPECT_EQ(whole.body.size(), 1000u);
    EXPECT_EQ(response_header(whole, "content-type"), "video/quicktime");

    // A slice that no longer fits the file, plain images and videos: 404.
    env.exec("UPDATE assets SET live_motion_length = 3000000 WHERE id = " + std::to_string(motion));
    // The clip would now end at 3000000 + 3000000 = 6000000, past the 5000000 bytes of the file,
    // and is refused instead of being shortened.
    EXPECT_EQ(live_protocol_task(env, get(std::to_string(motion))).status, 404);
    int64_t image = env.add_asset({.path = (env.dir() / "plain.jpg").string()});
    EXPECT_EQ(live_protocol_task(env, get(std::to_string(image))).status, 404);
    // The row has a motion path to an existing movie, yet its kind is "video"; the kind decides
    // whether this route answers.
    int64_t video = env.add_asset(
        {.path = movie.string() + ".mp4", .kind = "video", .motion_path = movie.string()});
    EXPECT_EQ(live_protocol_task(env, get(std::to_string(video))).status, 404);
    EXPECT_EQ(live_protocol_task(env, get("abc")).status, 400);
}

TEST_F(MediaRoutes, RegisteredWithTheBridge) {
    register_thumb_routes();
    for (const char* name : {"thumb", "video", "live"}) {
        const auto* h = shell::find_media_route(name);
        ASSERT_NE(h, nullptr) << name;
        // An id of 0 needs no asset row, so a 400 shows that a working handler is registered under
        // the name.
        EXPECT_EQ((*h)(env, get("0")).status, 400) << name;
    }
}
