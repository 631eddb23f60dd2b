// A rewritten photo's pictures are new: every change of its file gives its row a
// picture address the page never used for it (the file's time and version), and
// its thumbnail is made of the file as it now is. This holds where the file
// keeps the time it had (a rotation of a photo dated by its file time), is given
// back an older time with other bytes (a date undone after a rotation), or has
// its time put back by another program. Pixels that did not change keep their
// cached thumbnail.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <set>
#include <utility>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "lib/time.hpp"
#include "media/edit_writeback.hpp"
#include "media/media_tools.hpp"
#include "media/thumb.hpp"
#include "scan/runner.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace picture_version {

constexpr int64_t kDate = 1562265005;  // 2019:07:04 18:30:05

// A library with one root and one photo in it, dated by nothing but a file
// time long ago, 48 x 32 on disk.
class OnePhoto {
  public:
    OnePhoto() {
        fs::create_directories(photos);
        fs::create_directories(dir / "lib");
        app = std::make_unique<LibraryApp>(dir / "lib");
        EXPECT_TRUE(commands::roots_add(app->context(), photos.string()));
        save_image(photo, quadrant_pattern(48, 32));
        fs::last_write_time(photo, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
        scan();
        id = app->count("SELECT id FROM assets");
    }
    void scan() {
        auto channel = std::make_shared<ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app->context(), channel, std::nullopt));
        ASSERT_TRUE(testkit::wait_for_scans());
    }
    // The query of the page's picture addresses: the file's time and version.
    std::pair<int64_t, int64_t> address() {
        return {app->count("SELECT mtime FROM assets WHERE id = " + std::to_string(id)),
                app->count("SELECT file_version FROM assets WHERE id = " + std::to_string(id))};
    }
    // The 256 thumbnail as served now, "WxH".
    std::string thumbnail() {
        auto path = media::ensure_thumbnail(app->state()->db, app->state()->thumb_cache_dir, id, "256",
                                            now_unix_secs());
        if (!path) return path.error().display();
        const media::RgbImage image = load_image(*path);
        return std::to_string(image.width) + "x" + std::to_string(image.height);
    }
    std::string set_date() {
        auto r = commands::apply_capture_dates(*app->state(), app->jobs.batch, {{id, kDate, "user_override"}});
        EXPECT_TRUE(r && r->failures.empty()) << (r ? r->failures.front().message : r.error().debug());
        return r ? r->batch_id : "";
    }
    void undo(const std::string& batch) {
        auto u = commands::undo_metadata_batch(*app->state(), app->jobs.batch, batch);
        ASSERT_TRUE(u) << u.error().debug();
        EXPECT_TRUE(u->failures.empty()) << u->failures.front().message;
    }
    void rotate() {
        auto r = media::write_edit_to_original(*app->state(), id, domain::EditRecipe{90, std::nullopt});
        ASSERT_TRUE(r) << r.error().debug();
    }

    TempDir dir;
    fs::path photos = dir / "photos";
    fs::path photo = photos / "p.jpg";
    std::unique_ptr<LibraryApp> app;
    int64_t id = 0;
};

}  // namespace picture_version

using picture_version::OnePhoto;

TEST(PictureVersion, ARewrittenFileHasNewPicturesWhateverItsTime) {
    ASSERT_TRUE(tool_available("jpegtran")) << "jpegtran, a test dependency, is not installed";
    struct Case {
        const char* what;
        std::function<void(OnePhoto&)> act;
    };
    const Case cases[] = {
        {"a rotation written in", [](OnePhoto& p) { p.rotate(); }},
        {"a date set, a rotation, the date undone",
         [](OnePhoto& p) {
             const std::string batch = p.set_date();
             p.rotate();
             p.undo(batch);
         }},
        {"another program's rotation, its time put back, and a scan",
         [](OnePhoto& p) {
             const auto time = fs::last_write_time(p.photo);
             const fs::path out = p.photo.string() + ".turned";
             ASSERT_TRUE(run_tool({"jpegtran", "-copy", "all", "-rotate", "90", "-outfile", out.string(),
                                   p.photo.string()}));
             fs::rename(out, p.photo);
             fs::last_write_time(p.photo, time);
             p.scan();
         }},
    };
    for (const Case& c : cases) {
        OnePhoto p;
        const auto first = p.address();
        ASSERT_EQ(p.thumbnail(), "48x32") << c.what;
        c.act(p);
        const auto now = p.address();
        EXPECT_EQ(now.first, first.first) << c.what << ": the file has the time it had";
        EXPECT_NE(now, first) << c.what;
        EXPECT_EQ(p.thumbnail(), "32x48") << c.what;
    }
}

// A date written and undone leaves the pixels as they were: the address moves on
// with the file, and the thumbnail made before is served throughout.
TEST(PictureVersion, ADateWrittenAndUndoneKeepsTheThumbnail) {
    OnePhoto p;
    std::set<std::pair<int64_t, int64_t>> seen{p.address()};
    ASSERT_EQ(p.thumbnail(), "48x32");
    const uint64_t renders = media::thumb_renders_started();
    const std::string batch = p.set_date();
    EXPECT_TRUE(seen.insert(p.address()).second);
    EXPECT_EQ(p.thumbnail(), "48x32");
    p.undo(batch);
    EXPECT_TRUE(seen.insert(p.address()).second);
    EXPECT_EQ(p.thumbnail(), "48x32");
    EXPECT_EQ(media::thumb_renders_started(), renders);
}
