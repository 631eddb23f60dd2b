// A library indexed by an older probe, which read no size from a HEIF without
// one in its EXIF: after the upgrade the next scan probes that photo again and
// it has its size; a photo whose size the older probe read is not probed again.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>

#include "commands/library_app.hpp"
#include "commands/roots.hpp"
#include "commands/scan.hpp"
#include "index/assets.hpp"
#include "index/migrations.hpp"
#include "scan/runner.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// The script of the upgrade that marks the rows the new probe would read the same.
std::string reprobe_script() {
    for (const auto& m : index::migrations())
        if (m.sql.find("UPDATE assets SET probe_version") != std::string_view::npos) return std::string(m.sql);
    ADD_FAILURE() << "no script marks rows as probed";
    return {};
}

void scan_all(LibraryApp& app) {
    auto channel = std::make_shared<ChannelLog>();
    ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
    ASSERT_TRUE(testkit::wait_for_scans());
}

}  // namespace

TEST(Reprobe, AHeifIndexedWithoutASizeGetsItAfterTheUpgrade) {
    TempDir dir;
    const fs::path photos = dir / "photos";
    fs::create_directories(photos);
    fs::create_directories(dir / "lib");
    write_file(photos / "turned.heic", encode_heif(63, 41, 6));
    save_image(photos / "plain.jpg", quadrant_pattern(48, 32));
    {
        LibraryApp app(dir / "lib");
        ASSERT_TRUE(commands::roots_add(app.context(), photos.string()));
        scan_all(app);
        ASSERT_EQ(app.text("SELECT width || 'x' || height FROM assets WHERE filename = 'turned.heic'"), "41x63");
        // As the older program left it (its probe's version, no size for the
        // HEIF), and then the upgrade's script.
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(
            "UPDATE assets SET probe_version = 3, updated_at = 1;"
            "UPDATE assets SET width = NULL, height = NULL WHERE filename = 'turned.heic';"));
        ASSERT_TRUE(db->execute_batch(reprobe_script()));
    }
    LibraryApp app(dir / "lib");
    scan_all(app);
    EXPECT_EQ(app.text("SELECT width || 'x' || height || ' ' || probe_version || ' ' || (updated_at > 1) "
                       "FROM assets WHERE filename = 'turned.heic'"),
              "41x63 " + std::to_string(index::PROBE_VERSION) + " 1");
    EXPECT_EQ(app.text("SELECT width || 'x' || height || ' ' || updated_at FROM assets WHERE filename = 'plain.jpg'"),
              "48x32 1");
}
