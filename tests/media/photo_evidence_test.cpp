// The marks by which a date undo knows its photo: the picture's digest stays
// through saves that only change tags, wherever they put them, and changes with
// the picture; the shot's mark follows the camera's tags, not their byte order.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <functional>

#include <vips/vips.h>

#include "lib/fd.hpp"
#include "media/exif.hpp"
#include "media/photo_evidence.hpp"
#include "media/png_chunks.hpp"
#include "media/vips_init.hpp"
#include "media_tools.hpp"
#include "support/media_fixtures.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
namespace fs = std::filesystem;

namespace {

// The PNG with its image data cut into two chunks.
std::string idat_cut_in_two(const std::string& png) {
    std::string out = png.substr(0, 8);
    for (std::size_t pos = 8; pos + 12 <= png.size();) {
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len = len << 8 | uint8_t(png[pos + std::size_t(i)]);
        const std::string type = png.substr(pos + 4, 4), data = png.substr(pos + 8, len);
        if (type == "IDAT" && len > 1)
            out += png_chunk("IDAT", data.substr(0, len / 2)) + png_chunk("IDAT", data.substr(len / 2));
        else
            out += png.substr(pos, 12 + std::size_t(len));
        pos += 12 + std::size_t(len);
    }
    return out;
}

std::optional<std::string> digest_of_file(const fs::path& p) {
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    return picture_digest(fd.get(), fs::file_size(p));
}

}  // namespace

TEST(PhotoEvidence, ThePictureDigestFollowsThePictureNotItsTags) {
    for (const char* tool : {"exiftool", "exiv2", "mogrify"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    TempDir dir;
    struct Change {
        const char* name;
        const char* ext;
        std::function<bool(const fs::path&)> apply;
        bool same;
    };
    auto exiftool = [](std::vector<std::string> args) {
        return [args](const fs::path& p) {
            auto a = args;
            a.push_back(p.string());
            return run_exiftool(a);
        };
    };
    const Change changes[] = {
        {"tags by exiftool", ".jpg", exiftool({"-Artist=Someone", "-DateTimeOriginal=2001:01:01 01:01:01"}), true},
        {"a comment", ".jpg", exiftool({"-Comment=a note"}), true},
        {"tags by exiv2", ".jpg",
         [](const fs::path& p) { return run_tool({"exiv2", "-M", "set Exif.Image.Artist Someone", p.string()}); },
         true},
        {"encoded again", ".jpg", [](const fs::path& p) { return run_tool({"mogrify", "-quality", "60", p.string()}); },
         false},
        {"another picture", ".jpg",
         [](const fs::path& p) {
             save_image(p, quadrant_pattern(40, 40));
             return true;
         },
         false},
        {"tags by exiv2", ".png",
         [](const fs::path& p) { return run_tool({"exiv2", "-M", "set Exif.Image.Artist Someone", p.string()}); },
         true},
        {"image data cut into chunks", ".png",
         [](const fs::path& p) {
             write_file(p, idat_cut_in_two(read_file(p)));
             return true;
         },
         true},
        {"compressed again", ".png", [](const fs::path& p) { return run_tool({"mogrify", "-quality", "91", p.string()}); },
         false},
        {"tags by exiftool", ".tif", exiftool({"-Artist=Someone", "-DateTimeOriginal=2001:01:01 01:01:01"}), true},
        {"tags by exiftool", ".webp", exiftool({"-Artist=Someone"}), true},
    };
    for (const Change& c : changes) {
        const std::string what = std::string(c.name) + " " + c.ext;
        const fs::path p = dir / (std::string("photo") + c.ext);
        fs::remove(p);
        if (std::string(c.ext) == ".jpg" || std::string(c.ext) == ".png") {
            save_image(p, quadrant_pattern(48, 32));
        } else {
            const fs::path png = dir / "source.png";
            save_image(png, quadrant_pattern(48, 32));
            ASSERT_TRUE(ensure_vips());
            VipsImage* img = vips_image_new_from_file(png.c_str(), nullptr);
            ASSERT_TRUE(img) << what;
            ASSERT_EQ(vips_image_write_to_file(img, p.c_str(), nullptr), 0) << what;
            g_object_unref(img);
        }
        const auto before = picture_digest(read_file(p));
        ASSERT_TRUE(before) << what;
        ASSERT_TRUE(c.apply(p)) << what;
        const auto after = picture_digest(read_file(p));
        ASSERT_TRUE(after) << what;
        EXPECT_EQ(*after == *before, c.same) << what;
        // Read from the file, the digest is the one of its bytes in memory.
        EXPECT_EQ(digest_of_file(p), after) << what;
    }
}

TEST(PhotoEvidence, TheShotMarkIsTheCamerasTagsInEitherByteOrder) {
    auto mark = [](bool little, const char* exposure_model) {
        const std::string block = TiffBuilder(little)
                                      .ascii(Dir::Primary, 0x010F, "Canon")
                                      .ascii(Dir::Primary, 0x0110, exposure_model)
                                      .rational(Dir::Exif, 0x829A, {{1, 160}})
                                      .u16(Dir::Exif, 0x8827, 100)
                                      .build();
        return shot_mark(exif::read_exif_tiff_block(
            std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size())));
    };
    EXPECT_FALSE(mark(true, "EOS 40D").empty());
    EXPECT_EQ(mark(true, "EOS 40D"), mark(false, "EOS 40D"));
    EXPECT_NE(mark(true, "EOS 40D"), mark(true, "EOS 50D"));
    const std::string none = TiffBuilder().ascii(Dir::Primary, 0x0131, "An editor").build();
    EXPECT_EQ(shot_mark(exif::read_exif_tiff_block(
                  std::span(reinterpret_cast<const uint8_t*>(none.data()), none.size()))),
              "");
}
