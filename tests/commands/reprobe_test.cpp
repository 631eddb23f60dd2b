// A library indexed by an older probe, which took a photo's size from its EXIF
// when it had one and kept no shot's id: after the upgrade the next scan probes
// every photo again, and they have their picture's size (a HEIF turned by its
// container, a JPEG resized since its EXIF was written; a RAW file keeps its
// camera's size); a video, which reads the same, is not probed again.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/assets.hpp"
#include "index/migrations.hpp"
#include "media/media_tools.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// The script of the upgrade that brings rows the new probe would read the same
// to its version.
std::string reprobe_script() {
    const std::string marks = "UPDATE assets SET probe_version = " + std::to_string(index::PROBE_VERSION);
    for (const auto& m : index::migrations())
        if (m.sql.find(marks) != std::string_view::npos) return std::string(m.sql);
    ADD_FAILURE() << "no script marks rows as probed by version " << index::PROBE_VERSION;
    return {};
}

void scan_all(LibraryApp& app) {
    auto channel = std::make_shared<ChannelLog>();
    ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
}

// An EXIF that says what a phone says: a quarter turn and the sensor's size.
std::string phone_exif() {
    return TiffBuilder()
        .u16(Dir::Primary, 0x0112, 6)
        .u32(Dir::Exif, 0xA002, 4032)
        .u32(Dir::Exif, 0xA003, 3024)
        .build();
}

}  // namespace

TEST(Reprobe, PhotosSizedByTheirExifGetThePicturesSizeAfterTheUpgrade) {
    TempDir dir;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);
    fs::create_directories(dir / "lib");
    write_file(photos / "turned.heic", encode_heif(64, 48, 6, phone_exif()));
    write_file(photos / "resized.jpg", with_exif(encode_jpeg(48, 32), phone_exif()));
    write_file(photos / "raw.dng", tiny_raw(false));
    ASSERT_TRUE(make_clip((photos / "clip.mp4").string(), false));
    {
        LibraryApp app(dir / "lib");
        ASSERT_TRUE(commands::roots_add(app.context(), photos.string()));
        scan_all(app);
        // As the older program left them (its probe's version, the EXIF's
        // sizes), and then the upgrade's script.
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(
            "UPDATE assets SET probe_version = " + std::to_string(index::PROBE_VERSION - 1) +
            ", updated_at = 1;"
            "UPDATE assets SET width = 4032, height = 3024, orientation = 6 WHERE filename IN "
            "('turned.heic', 'resized.jpg');"));
        ASSERT_TRUE(db->execute_batch(reprobe_script()));
    }
    LibraryApp app(dir / "lib");
    scan_all(app);
    // Size, orientation, and whether the row was written again.
    auto row = [&](const char* name) {
        return app.text(std::string("SELECT width || 'x' || height || ' ' || quote(orientation) || ' ' || "
                                    "(updated_at > 1) FROM assets WHERE filename = '") + name + "'");
    };
    EXPECT_EQ(row("turned.heic"), "48x64 1 1");
    EXPECT_EQ(row("resized.jpg"), "48x32 6 1");
    EXPECT_EQ(row("raw.dng"), "64x48 6 1");
    EXPECT_EQ(row("clip.mp4").substr(row("clip.mp4").size() - 1), "0");
    EXPECT_EQ(app.text("SELECT COUNT(*) FROM assets WHERE probe_version = " + std::to_string(index::PROBE_VERSION)),
              "4");
}
