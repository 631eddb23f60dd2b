// A corrected date written into a photo is seen by what looks at the folder
// from outside: a second library on the same folder rescans the photo and reads
// the new date, as a backup's size-and-time check copies it; the undo puts the
// photo back with its old time, and the second library reads the old date again.

#include <gtest/gtest.h>

#include <chrono>

#include "commands/library_app.hpp"
#include "commands/metadata.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

constexpr int64_t kSeenDate = 1562265005;  // 2019:07:04 18:30:05
constexpr int64_t kSeenOldDate = 1430820000;  // 2015:05:05 10:00:00

void scan_library(LibraryApp& app) {
    auto channel = std::make_shared<ChannelLog>();
    ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
}

int64_t captured(LibraryApp& app) {
    auto db = app.lock();
    return db->query_int64("SELECT captured_at_local FROM assets")->value_or(-1);
}

}  // namespace

TEST(DateSeenElsewhere, ASecondLibraryRescanReadsTheWrittenDate) {
    TempDir dir;
    const fs::path photos = dir / "photos", photo = photos / "p.jpg";
    fs::create_directories(photos);
    fs::create_directories(dir / "first");
    fs::create_directories(dir / "second");
    save_image(dir / "plain.jpg", quadrant_pattern(48, 32));
    write_file(photo, with_exif(read_file(dir / "plain.jpg"),
                                TiffBuilder().ascii(Dir::Exif, 0x9003, "2015:05:05 10:00:00").build()));
    // The photo as a camera left it, long ago.
    fs::last_write_time(photo, fs::file_time_type::clock::now() - std::chrono::hours(24 * 400));
    const auto old_time = fs::last_write_time(photo);
    const auto old_size = fs::file_size(photo);

    LibraryApp first(dir / "first"), second(dir / "second");
    for (LibraryApp* app : {&first, &second}) {
        ASSERT_TRUE(commands::roots_add(app->context(), photos.string()));
        scan_library(*app);
    }
    ASSERT_EQ(captured(second), kSeenOldDate);

    int64_t id = 0;
    {
        auto db = first.lock();
        id = db->query_int64("SELECT id FROM assets")->value_or(0);
    }
    auto r = commands::apply_capture_dates(*first.state(), first.jobs.batch, {{id, kSeenDate, "user_override"}});
    ASSERT_TRUE(r && r->written == 1);
    // What a backup compares: the size or the time differs.
    EXPECT_TRUE(fs::file_size(photo) != old_size || fs::last_write_time(photo) != old_time);
    scan_library(second);
    EXPECT_EQ(captured(second), kSeenDate);

    auto u = commands::undo_metadata_batch(*first.state(), first.jobs.batch, r->batch_id);
    ASSERT_TRUE(u && u->written == 1);
    EXPECT_EQ(fs::last_write_time(photo), old_time);
    EXPECT_EQ(fs::file_size(photo), old_size);
    scan_library(second);
    EXPECT_EQ(captured(second), kSeenOldDate);
}
