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

namespace {

std::optional<std::string> print_of_file(const fs::path& p) {
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    return pixel_print(fd.get());
}

}  // namespace

// The pixels' print knows a picture encoded again, or turned by a quarter, and
// tells it from another picture: another camera's, or a frame of the same
// series taken a moment later.
TEST(PhotoEvidence, ThePixelsPrintKnowsThePictureEncodedAgain) {
    for (const char* tool : {"mogrify", "jpegtran", "convert"})
        ASSERT_TRUE(tool_available(tool)) << tool << ", a test dependency, is not installed";
    const fs::path corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << no_corpus_note();
    TempDir dir;
    struct Change {
        const char* name;
        const char* src;
        std::function<bool(const fs::path&)> apply;
        bool same;
    };
    auto other = [&](const char* rel) {
        return [&, rel](const fs::path& p) {
            fs::copy_file(corpus / rel, p, fs::copy_options::overwrite_existing);
            return true;
        };
    };
    const Change changes[] = {
        {"encoded again at 70", "jpg/Canon_40D.jpg", [](const fs::path& p) {
             return run_tool({"mogrify", "-quality", "70", p.string()});
         }, true},
        {"turned by jpegtran", "jpg/Nikon_D70.jpg", [](const fs::path& p) {
             const fs::path out = p.string() + ".t";
             return run_tool({"jpegtran", "-copy", "all", "-rotate", "90", "-outfile", out.string(), p.string()}) &&
                    ::rename(out.c_str(), p.c_str()) == 0;
         }, true},
        {"turned twice by ImageMagick", "jpg/Pentax_K10D.jpg", [](const fs::path& p) {
             return run_tool({"mogrify", "-rotate", "180", p.string()});
         }, true},
        {"a TIFF written again", "tiff/BSG1.tiff", [](const fs::path& p) {
             return run_tool({"convert", p.string(), "-compress", "lzw", p.string()});
         }, true},
        {"another camera's photo", "jpg/Canon_40D.jpg", other("jpg/Nikon_D70.jpg"), false},
        {"the next frame of a series", "jpg/gps/DSCN0010.jpg", other("jpg/gps/DSCN0012.jpg"), false},
        {"another scan", "tiff/Arbitro.tiff", other("tiff/BSG1.tiff"), false},
    };
    for (const Change& c : changes) {
        const fs::path p = dir / (std::string("p") + fs::path(c.src).extension().string());
        fs::copy_file(corpus / c.src, p, fs::copy_options::overwrite_existing);
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        const auto before = print_of_file(p);
        ASSERT_TRUE(before) << c.name;
        ASSERT_TRUE(c.apply(p)) << c.name;
        const auto after = print_of_file(p);
        ASSERT_TRUE(after) << c.name;
        EXPECT_EQ(same_pixels(*before, *after), c.same) << c.name;
        EXPECT_EQ(same_pixels(*after, *before), c.same) << c.name;
        EXPECT_EQ(pixel_print(std::string_view(read_file(p))), after) << c.name;
    }
}

// Every answer of the one decision an undo takes before writing into a file
// that holds other bytes than it wrote.
TEST(PhotoEvidence, TheUndoWritesOnlyIntoWhatIsProvenThePhoto) {
    const std::string pic(32, 'p'), other(32, 'o'), mark(32, 'm'), date = "2019:07:04 18:30:05";
    const std::string cells(kPrintCells, char(100));
    std::string moved = cells;
    for (std::size_t i = 0; i < kPrintCells / 2; ++i) moved[i] = char(200);
    const std::string px = pixel_print_text(40, 30, cells), px_turned = pixel_print_text(30, 40, cells),
                      px_other = pixel_print_text(40, 30, moved);
    const KnownMarks known{.picture = pic, .shot = mark, .date = date, .pixels = px};
    const KnownMarks no_mark{.picture = pic, .shot = "", .date = date, .pixels = px};
    using F = PhotoFinding;
    struct Case {
        const char* name;
        FoundFile file;
        KnownMarks known;
        MarksElsewhere elsewhere;
        F finding;
    };
    const Case cases[] = {
        {"its picture, its date", {pic, mark, date, {}}, known, {}, F::Photo},
        {"its picture, tags saved with another date", {pic, mark, "2001:01:01 01:01:01", {}}, known, {}, F::DateChanged},
        {"its picture, the date taken out", {pic, "", "", {}}, known, {}, F::DateChanged},
        {"its picture, being given back", {pic, mark, "2010:01:01 00:00:00", {}},
         KnownMarks{.picture = pic, .shot = mark, .date = date, .restoring = "2010:01:01 00:00:00"}, {}, F::Photo},
        {"another photo's picture", {other, mark, date, px}, known, {.picture_of_another = true}, F::Another},
        {"encoded again, its pixels and mark", {other, mark, date, px}, known, {}, F::Reencoded},
        {"encoded again and turned", {other, mark, date, px_turned}, known, {}, F::Reencoded},
        {"encoded again without the date", {other, mark, "", px}, known, {}, F::ReencodedDateChanged},
        {"encoded again, a scan without a mark", {other, "", date, px}, no_mark, {}, F::Reencoded},
        {"its pixels, another camera's mark", {other, std::string(32, 'n'), date, px}, known, {}, F::UnknownCarrying},
        {"another picture with the same mark and date", {other, mark, date, px_other}, known, {}, F::UnknownCarrying},
        {"an empty mark and the date, other pixels", {other, "", date, px_other}, no_mark, {}, F::UnknownCarrying},
        {"an empty mark, an empty date", {other, "", "", px_other},
         KnownMarks{.picture = pic, .shot = "", .date = "", .pixels = px}, {}, F::Unknown},
        {"pixels that do not decode", {other, mark, date, std::nullopt}, known, {}, F::UnknownCarrying},
        {"a row without pixels", {other, mark, date, px}, KnownMarks{.picture = pic, .shot = mark, .date = date}, {},
         F::UnknownCarrying},
        {"a series frame alike, another photo with the mark and date", {other, mark, date, px}, known,
         {.mark_and_date_of_another = true}, F::Ambiguous},
        {"a scan alike: no mark to share", {other, "", date, px}, no_mark, {.mark_and_date_of_another = true},
         F::Reencoded},
        {"a row from before the marks", {pic, mark, date, px}, KnownMarks{.date = date}, {}, F::NoMarks},
    };
    for (const Case& c : cases) EXPECT_EQ(recognise_photo(c.file, c.known, c.elsewhere), c.finding) << c.name;
    // A print of another size is another picture, whatever its cells.
    EXPECT_FALSE(same_pixels(px, pixel_print_text(41, 30, cells)));
    EXPECT_FALSE(same_pixels(px, "px1"));
}
