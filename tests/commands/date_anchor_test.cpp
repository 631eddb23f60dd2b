// The capture date written into a photo, and its undo, when the library root or
// the folder above it has become a link to an outside folder holding a photo of
// the same name: the outside photo is never rewritten and the library's never
// takes its bytes; the photo is reported as not given back.

#include <gtest/gtest.h>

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

// Named, so that the unity build's other tests of this folder keep their names.
namespace date_anchor {

constexpr int64_t kNewDate = 1562265005;  // 2019:07:04 18:30:05

std::string dated_jpeg(const fs::path& scratch, uint32_t width, const std::string& date) {
    const std::string tiff = TiffBuilder()
                                 .ascii(Dir::Primary, 0x010F, "Testcam")
                                 .ascii(Dir::Exif, 0x9003, date)
                                 .build();
    save_image(scratch, quadrant_pattern(width, 64));
    return with_exif(read_file(scratch), tiff);
}

struct DateAnchor : ::testing::Test {
    TempDir tmp;
    fs::path top, home, lib, outside, photo;
    std::string original, stranger;
    int64_t id = 0;

    void SetUp() override {
        top = fs::canonical(tmp.path());
        home = top / "home";
        lib = home / "lib";
        outside = top / "outside";
        photo = lib / "p.jpg";
        fs::create_directories(lib);
        original = dated_jpeg(top / "scratch.jpg", 96, "2015:05:05 10:00:00");
        stranger = dated_jpeg(top / "scratch.jpg", 128, "2011:01:01 08:00:00");
        write_file(photo, original);
        // The same names outside, another photo in them.
        write_file(outside / "home/lib/p.jpg", stranger);
        write_file(outside / "lib/p.jpg", stranger);
        LibraryApp app(top);
        ASSERT_TRUE(commands::roots_add(app.context(), lib.string()));
        auto channel = std::make_shared<ChannelLog>();
        ASSERT_TRUE(commands::scan_start(app.context(), channel, std::nullopt));
        ASSERT_TRUE(testkit::wait_for_scans());
        id = app.lock()->query_int64("SELECT id FROM assets")->value_or(0);
    }

    // `folder` swapped for a link to its namesake outside, until `back`.
    void swap(const fs::path& folder) {
        fs::rename(folder, folder.string() + ".real");
        fs::create_symlink(outside / fs::relative(folder, top), folder);
    }
    void back(const fs::path& folder) {
        fs::remove(folder);
        fs::rename(folder.string() + ".real", folder);
    }
    void expect_outside_untouched(const std::string& label) {
        EXPECT_TRUE(read_file(outside / "home/lib/p.jpg") == stranger) << label;
        EXPECT_TRUE(read_file(outside / "lib/p.jpg") == stranger) << label;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside / "lib"), fs::directory_iterator()), 1)
            << label;
        EXPECT_EQ(std::distance(fs::directory_iterator(outside / "home/lib"), fs::directory_iterator()), 1)
            << label;
    }
};

}  // namespace date_anchor

using date_anchor::DateAnchor;

TEST_F(DateAnchor, AWriteAndItsUndoNeverFollowTheRootOrAFolderAboveIt) {
    for (const fs::path& folder : {lib, home}) {
        const std::string label = fs::relative(folder, top).string() + " swapped";
        // Put back only when a round before left it written: a photo rewritten
        // since the scan, on another tick of the clock, is no longer the one
        // indexed by its size and time, and its date is rightly not written.
        if (!(read_file(photo) == original)) write_file(photo, original);
        LibraryApp app(top);
        // The write, with the folder swapped: refused, nothing written anywhere.
        swap(folder);
        auto w = commands::apply_capture_dates(*app.state(), app.jobs.batch,
                                               {{id, date_anchor::kNewDate, "user_override"}});
        back(folder);
        ASSERT_TRUE(w) << label << " " << w.error().debug();
        EXPECT_EQ(w->written, 0u) << label;
        EXPECT_TRUE(read_file(photo) == original) << label;
        expect_outside_untouched(label);

        // Written with the folder in place; the undo with it swapped: the outside
        // photo, though it holds other bytes, is not rewritten.
        auto again = commands::apply_capture_dates(*app.state(), app.jobs.batch,
                                                   {{id, date_anchor::kNewDate, "user_override"}});
        ASSERT_TRUE(again) << label;
        ASSERT_EQ(again->written, 1u) << label;
        const std::string written = read_file(photo);
        ASSERT_FALSE(written == original) << label;
        swap(folder);
        auto undo = commands::undo_metadata_batch(*app.state(), app.jobs.batch, again->batch_id);
        back(folder);
        ASSERT_TRUE(undo) << label << " " << undo.error().debug();
        EXPECT_EQ(undo->written, 0u) << label;
        EXPECT_EQ(undo->failures.size(), 1u) << label;
        EXPECT_TRUE(read_file(photo) == written) << label;
        expect_outside_untouched(label);
    }
}
