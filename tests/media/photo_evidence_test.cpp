// The marks by which a date undo knows its photo: the picture's digest stays
// through saves that only change tags, wherever they put them, and changes with
// the picture; the decoded picture's digest stays through lossless saves and
// turns; the shot's id comes of the tags that name one shot; and only the
// same coded picture proves the photo.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <turbojpeg.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <vips/vips.h>

#include "lib/fd.hpp"
#include "media/exif.hpp"
#include "media/jpeg_blocks.hpp"
#include "media/photo_evidence.hpp"
#include "media/png_chunks.hpp"
#include "media/vips_init.hpp"
#include "media/vips_image.hpp"
#include "media/vips_source.hpp"
#include "media_tools.hpp"
#include "support/jpeg_variants.hpp"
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

namespace {

std::string shot_of(const TiffBuilder& tags) {
    const std::string block = tags.build();
    return shot_id(exif::read_exif_tiff_block(std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size())))
        .id;
}

// The tags a series shares: one camera, one exposure.
TiffBuilder series(bool little = true, const char* serial = "1234") {
    TiffBuilder t(little);
    t.ascii(Dir::Primary, 0x010F, "Canon")
        .ascii(Dir::Primary, 0x0110, "EOS 40D")
        .ascii(Dir::Exif, 0xA431, serial)
        .rational(Dir::Exif, 0x829A, {{1, 160}})
        .u16(Dir::Exif, 0x8827, 100);
    return t;
}

}  // namespace

// A shot's id comes only of the tags that name one shot, with the camera they
// name it of; the tags a series shares, and placeholders, make none.
TEST(PhotoEvidence, TheShotIdNamesOneShotNotASeries) {
    EXPECT_EQ(shot_of(series()), "");
    EXPECT_EQ(shot_of(TiffBuilder().ascii(Dir::Primary, 0x0131, "An editor")), "");
    const std::string unique = shot_of(series().ascii(Dir::Exif, 0xA420, "7c1f3e0a9b2d4c6e8f1a2b3c4d5e6f70"));
    ASSERT_FALSE(unique.empty());
    // Not how the tags are written, nor what a series shares besides.
    EXPECT_EQ(shot_of(series(false).ascii(Dir::Exif, 0xA420, "7c1f3e0a9b2d4c6e8f1a2b3c4d5e6f70")), unique);
    EXPECT_EQ(shot_of(series()
                          .ascii(Dir::Exif, 0xA420, "7c1f3e0a9b2d4c6e8f1a2b3c4d5e6f70")
                          .rational(Dir::Exif, 0x829D, {{28, 10}})
                          .ascii(Dir::Exif, 0xA434, "EF 50mm")),
              unique);
    // Another shot, another camera of the model: another id.
    EXPECT_NE(shot_of(series().ascii(Dir::Exif, 0xA420, "7c1f3e0a9b2d4c6e8f1a2b3c4d5e6f71")), unique);
    EXPECT_NE(shot_of(series(true, "5678").ascii(Dir::Exif, 0xA420, "7c1f3e0a9b2d4c6e8f1a2b3c4d5e6f70")), unique);
    struct Case {
        const char* name;
        TiffBuilder tags;
        bool names;
    };
    const Case cases[] = {
        {"the capture's sub-seconds", series().ascii(Dir::Exif, 0x9291, "45"), true},
        {"sub-seconds of zero", series().ascii(Dir::Exif, 0x9291, "00"), false},
        {"an image number", series().u32(Dir::Exif, 0x9211, 4711), true},
        {"the GPS time", series().rational(Dir::Gps, 0x0007, {{14, 1}, {27, 1}, {724, 100}}), true},
        {"a GPS time of zero", series().rational(Dir::Gps, 0x0007, {{0, 1}, {0, 1}, {0, 1}}), false},
        {"a unique id of one character", series().ascii(Dir::Exif, 0xA420, "00000000000000000000000000000000"), false},
    };
    for (const Case& c : cases) EXPECT_EQ(!shot_of(c.tags).empty(), c.names) << c.name;
    // The GPS time as its value, however its rationals are written.
    EXPECT_EQ(shot_of(series().rational(Dir::Gps, 0x0007, {{14, 1}, {27, 1}, {724, 100}})),
              shot_of(series().rational(Dir::Gps, 0x0007, {{140, 10}, {27, 1}, {7240, 1000}})));
}

namespace {

// A picture with detail and colour everywhere, of a size that is no whole
// number of blocks: noise blurred, over a gradient.
std::string photo_like(int width, int height, const char* subsampling) {
    EXPECT_TRUE(ensure_vips());
    VipsImage *noise = nullptr, *soft = nullptr, *colour = nullptr, *out = nullptr;
    EXPECT_EQ(vips_gaussnoise(&noise, width, height, "sigma", 60.0, "mean", 128.0, nullptr), 0);
    EXPECT_EQ(vips_gaussblur(noise, &soft, 2.0, nullptr), 0);
    VipsImage* bands[3] = {soft, soft, soft};
    VipsImage* joined = nullptr;
    EXPECT_EQ(vips_bandjoin(bands, &joined, 3, nullptr), 0);
    double a[3] = {1.0, 0.6, 0.3}, b[3] = {0, 60, 120};
    EXPECT_EQ(vips_linear(joined, &colour, a, b, 3, "uchar", TRUE, nullptr), 0);
    EXPECT_EQ(vips_copy(colour, &out, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
    void* buf = nullptr;
    size_t len = 0;
    const std::string mode = subsampling;
    EXPECT_EQ(vips_jpegsave_buffer(out, &buf, &len, "Q", 90, "subsample_mode",
                                   mode == "444" ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_ON, nullptr),
              0);
    std::string jpeg(static_cast<const char*>(buf), len);
    g_free(buf);
    for (VipsImage* im : {noise, soft, joined, colour, out}) g_object_unref(im);
    return jpeg;
}

std::vector<std::string> found_in(const fs::path& dir, const std::string& bytes, const PictureEvidence& kept) {
    const fs::path p = dir / "found";
    write_file(p, bytes);
    UniqueFd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    return found_decoded(fd.get(), bytes.size(), kept);
}

bool same_decoded(const PictureEvidence& kept, const std::vector<std::string>& found) {
    return kept.decoded && std::ranges::find(found, *kept.decoded) != found.end();
}

std::string vips_saved(const std::string& bytes, const char* suffix, const std::vector<std::string>& options) {
    VipsImage* in = vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr);
    EXPECT_TRUE(in);
    std::string format = suffix;
    for (std::size_t i = 0; i < options.size(); ++i) format += (i == 0 ? "[" : ",") + options[i];
    if (!options.empty()) format += "]";
    void* buf = nullptr;
    size_t len = 0;
    EXPECT_EQ(vips_image_write_to_buffer(in, format.c_str(), &buf, &len, nullptr), 0) << format;
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    g_object_unref(in);
    return out;
}

}  // namespace

// The decoded picture's digest: the same through every lossless save and
// quarter turn of a JPEG's blocks (what the edge keeps or loses aside) and a
// PNG's or TIFF's pixels saved again; another for a pixel changed, a re-encode
// or a mirror image. A progressive JPEG too large to hold gives none.
TEST(PhotoEvidence, TheDecodedDigestKeepsThroughLosslessSavesOnly) {
    TempDir dir;
    for (const char* sub : {"420", "444"}) {
        const std::string jpeg = photo_like(203, 141, sub);
        const PictureEvidence kept = picture_evidence(std::string_view(jpeg));
        ASSERT_TRUE(kept.decoded) << sub;
        struct Case {
            const char* name;
            std::string bytes;
            bool same;
        };
        const Case cases[] = {
            {"optimised", jpeg_optimised(jpeg), true},
            {"made progressive", jpeg_transformed(jpeg, TJXOP_NONE, TJXOPT_PROGRESSIVE), true},
            {"turned by a quarter", jpeg_transformed(jpeg, TJXOP_ROT90, 0), true},
            {"turned by a quarter, the edge trimmed", jpeg_transformed(jpeg, TJXOP_ROT90, TJXOPT_TRIM), true},
            {"turned twice", jpeg_transformed(jpeg, TJXOP_ROT180, 0), true},
            {"turned three times, progressive", jpeg_transformed(jpeg, TJXOP_ROT270, TJXOPT_PROGRESSIVE), true},
            {"mirrored", jpeg_transformed(jpeg, TJXOP_HFLIP, TJXOPT_TRIM), false},
            {"encoded again at 95", jpeg_reencoded_by_turbo(jpeg, 95, TJSAMP_444, 0), false},
        };
        for (const Case& c : cases) {
            const std::string what = std::string(c.name) + " " + sub;
            EXPECT_EQ(same_decoded(kept, found_in(dir.path(), c.bytes, kept)), c.same) << what;
        }
        // Held whole, a progressive file gives the digest; above the budget, none.
        const std::string progressive = jpeg_transformed(jpeg, TJXOP_NONE, TJXOPT_PROGRESSIVE);
        auto read = [&](const std::string& bytes, uint64_t budget) {
            return read_jpeg_blocks(
                bytes.size(),
                [&](uint64_t at, uint8_t* out, std::size_t n) {
                    std::memcpy(out, bytes.data() + at, n);
                    return true;
                },
                {.turns = 1, .coefficient_budget = budget});
        };
        const auto held = read(progressive, uint64_t(1) << 30), over = read(progressive, 0);
        ASSERT_TRUE(held && over) << sub;
        EXPECT_EQ(held->digests, std::vector<std::string>{kept.decoded->substr(1)}) << sub;
        EXPECT_TRUE(over->digests.empty()) << sub;
    }
    const std::string png = vips_saved(photo_like(96, 64, "444"), ".png", {"compression=1"});
    const PictureEvidence png_kept = picture_evidence(std::string_view(png));
    ASSERT_TRUE(png_kept.decoded);
    EXPECT_TRUE(same_decoded(png_kept, found_in(dir.path(), vips_saved(png, ".png", {"compression=9", "interlace"}),
                                                 png_kept)));
    std::string changed = png;
    {
        VipsImage* in = vips_image_new_from_buffer(png.data(), png.size(), "", nullptr);
        VipsImage* copy = vips_image_copy_memory(in);
        double ink[3] = {1, 2, 3};
        ASSERT_EQ(vips_draw_rect(copy, ink, 3, 10, 10, 1, 1, nullptr), 0);
        void* buf = nullptr;
        size_t len = 0;
        ASSERT_EQ(vips_pngsave_buffer(copy, &buf, &len, nullptr), 0);
        changed.assign(static_cast<const char*>(buf), len);
        g_free(buf);
        g_object_unref(copy);
        g_object_unref(in);
    }
    EXPECT_FALSE(same_decoded(png_kept, found_in(dir.path(), changed, png_kept)));
    const std::string tiff = vips_saved(png, ".tif", {});
    const PictureEvidence tiff_kept = picture_evidence(std::string_view(tiff));
    EXPECT_TRUE(same_decoded(tiff_kept, found_in(dir.path(), vips_saved(tiff, ".tif", {"compression=lzw"}),
                                                  tiff_kept)));
    // A picture of another kind has no digest of this kind.
    EXPECT_FALSE(same_decoded(tiff_kept, found_in(dir.path(), photo_like(96, 64, "444"), tiff_kept)));
}

// Every answer of the one decision an undo takes before writing into a file
// that holds other bytes than it wrote: only the same coded picture proves the
// photo; the shot's id, the camera's tags and the date written prove nothing,
// whatever looks alike.
TEST(PhotoEvidence, TheUndoWritesOnlyIntoWhatIsProvenThePhoto) {
    const std::string pic(32, 'p'), other(32, 'o'), date = "2019:07:04 18:30:05", theirs = "2001:01:01 01:01:01";
    const std::string decoded = "J" + std::string(32, 'd');
    const std::vector<std::string> turned = {"J" + std::string(32, '0'), "J" + std::string(32, '1'), decoded};
    const KnownMarks kept{.picture = pic, .date = date, .decoded = decoded};
    const KnownMarks no_decoded{.picture = pic, .date = date};
    using F = PhotoFinding;
    struct Case {
        const char* name;
        FoundFile file;
        KnownMarks known;
        MarksElsewhere elsewhere;
        F finding;
    };
    const Case cases[] = {
        // The picture's bytes.
        {"its picture, its date", {pic, date, date}, kept, {}, F::Photo},
        {"its picture, tags saved with another date", {pic, theirs, theirs}, kept, {}, F::DateChanged},
        {"its picture, the date taken out", {pic, "", std::nullopt}, kept, {}, F::DateChanged},
        {"its picture, being given back", {pic, theirs, theirs},
         KnownMarks{.picture = pic, .date = date, .restoring = theirs}, {}, F::Photo},
        {"another photo's picture", {other, date, date, {decoded}}, kept, {.picture_of_another = true}, F::Another},
        // The same decoded picture: a lossless save or quarter turn.
        {"saved losslessly", {other, date, date, {decoded}}, kept, {}, F::SavedAgain},
        {"turned losslessly", {other, date, date, turned}, kept, {}, F::SavedAgain},
        {"saved losslessly without the date", {other, "", std::nullopt, {decoded}}, kept, {},
         F::SavedAgainDateChanged},
        // Encoded again, edited, or a neighbouring frame with the photo's tags:
        // nothing in the file proves which, and the user is asked.
        {"another picture carrying the date", {other, date, date, {"J" + std::string(32, 'n')}}, kept, {},
         F::Unproven},
        {"another picture, a row that kept no decoded digest", {other, date, date}, no_decoded, {}, F::Unproven},
        {"another picture, its DateTimeOriginal gone, DateTimeDigitized read as the written one",
         {other, "", date}, kept, {}, F::Unproven},
        {"a row from before the marks", {pic, date, date}, KnownMarks{.date = date}, {}, F::Unproven},
        // Nor carrying the date written: left as it is.
        {"another picture with another date", {other, theirs, theirs}, kept, {}, F::Unknown},
        {"another picture, DateTimeOriginal changed, DateTimeDigitized as written", {other, theirs, theirs}, kept,
         {}, F::Unknown},
        {"another picture without dates", {other, "", std::nullopt}, kept, {}, F::Unknown},
        {"a row that wrote no date", {other, "", std::nullopt}, KnownMarks{.picture = pic, .date = ""}, {},
         F::Unknown},
    };
    for (const Case& c : cases) EXPECT_EQ(recognise_photo(c.file, c.known, c.elsewhere), c.finding) << c.name;
    // The journal's blob gives back what it holds; that of an older build with
    // a print beside the digest gives the digest.
    EXPECT_EQ(evidence_of_text(evidence_text({decoded})).decoded, decoded);
    EXPECT_EQ(evidence_of_text(std::string("ev2\x03") + decoded + "px2-print").decoded, decoded);
    EXPECT_FALSE(evidence_of_text("ev2\x02px2").decoded);
    EXPECT_FALSE(evidence_of_text("px1 an old print").decoded);
}

// A photo another program saves while it is decoded (it shrinks, grows, is
// written again) is an error of that one file: libvips is never handed the
// descriptor or the path, whose length it would trust for the whole decode.
TEST(PhotoEvidence, AFileThatShrinksWhileItIsDecodedIsRefusedNotACrash) {
    ASSERT_TRUE(ensure_vips());
    TempDir dir;
    const fs::path file = dir / "p.png";
    save_image(file, quadrant_pattern(640, 480));
    const std::string whole = read_file(file);
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // The source was made at the length the file had; the file then shrank, in
    // its head and in its pixels.
    for (std::size_t left : {std::size_t(0), std::size_t(200), whole.size() / 2}) {
        SCOPED_TRACE(left);
        SourceRef source(steady_source(fd.get(), whole.size()));
        ASSERT_TRUE(source);
        ASSERT_EQ(::truncate(file.c_str(), off_t(left)), 0);
        VImage img(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, "fail_on",
                                              VIPS_FAIL_ON_TRUNCATED, nullptr));
        size_t size = 0;
        void* mem = img ? vips_image_write_to_memory(img.get(), &size) : nullptr;
        EXPECT_EQ(mem, nullptr);
        g_free(mem);
        const std::string why = vips_failure();
        EXPECT_FALSE(why.empty());
        write_file(file, whole);
    }
    // Written again and again in place while its pixels are read: the digests
    // come or do not, and the process lives.
    ASSERT_TRUE(picture_evidence(fd.get(), whole.size()).decoded);
    std::atomic<bool> stop{false};
    std::thread saver([&] {
        while (!stop.load()) {
            UniqueFd w(::open(file.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC));
            for (std::size_t at = 0; at < whole.size(); at += 4096)
                (void)::pwrite(w.get(), whole.data() + at, std::min<std::size_t>(4096, whole.size() - at), off_t(at));
        }
    });
    for (int i = 0; i < 200; ++i) (void)picture_evidence(fd.get(), whole.size());
    stop = true;
    saver.join();
}

namespace {

// A grey progressive JPEG of `width` × `height` whose every block is empty:
// its DC scan spends one bit on each block, and each AC scan after it a few
// bytes in all, its runs of empty blocks (32,767 blocks a code) covering the
// frame; `refinements` AC refinement scans follow the first.
std::string empty_progressive_jpeg(uint16_t width, uint16_t height, int refinements) {
    std::string out = "\xFF\xD8";
    auto segment = [&](uint8_t marker, const std::string& body) {
        out += char(0xFF);
        out += char(marker);
        const std::size_t len = body.size() + 2;
        out += char(len >> 8);
        out += char(len & 0xFF);
        out += body;
    };
    segment(0xDB, std::string(1, '\0') + std::string(64, '\1'));
    segment(0xC2, std::string{8, char(height >> 8), char(height & 0xFF), char(width >> 8), char(width & 0xFF), 1, 1,
                              0x11, 0});
    // One code of one bit each: DC difference 0; an AC run of empty blocks
    // with 14 more bits (EOBRUN class 14).
    auto one_code = [](uint8_t table, uint8_t symbol) {
        std::string body(1, char(table));
        body += '\1';
        body += std::string(15, '\0');
        body += char(symbol);
        return body;
    };
    segment(0xC4, one_code(0x00, 0x00));
    segment(0xC4, one_code(0x10, 0xE0));
    const uint64_t blocks = uint64_t((width + 7) / 8) * ((height + 7) / 8);
    // The entropy-coded bits, 0xFF bytes stuffed.
    auto entropy = [&](const std::vector<bool>& bits) {
        std::string data;
        for (std::size_t at = 0; at < bits.size(); at += 8) {
            uint8_t b = 0;
            for (std::size_t k = 0; k < 8; ++k) b = uint8_t(b << 1 | (at + k < bits.size() ? bits[at + k] : 1));
            data += char(b);
            if (b == 0xFF) data += '\0';
        }
        return data;
    };
    auto scan = [&](uint8_t ss, uint8_t se, uint8_t ahal, const std::vector<bool>& bits) {
        segment(0xDA, std::string{1, 1, 0x00, char(ss), char(se), char(ahal)});
        out += entropy(bits);
    };
    scan(0, 0, 0x00, std::vector<bool>(blocks, false));
    std::vector<bool> runs;
    for (uint64_t covered = 0; covered < blocks; covered += 32767) {
        runs.push_back(false);
        for (int k = 0; k < 14; ++k) runs.push_back(true);
    }
    scan(1, 63, 0x00, runs);
    for (int r = 0; r < refinements; ++r) scan(1, 63, 0x10, runs);
    out += "\xFF\xD9";
    return out;
}

}  // namespace

// The walk's work is bounded by the bytes the file holds: a file of a dozen
// kilobytes that declares a frame of 4 million pixels and makes each of its
// many scans walk every block with a few bytes is given up, where the same
// frame scanned a few times is read.
TEST(PhotoEvidence, TheBlockWalkStopsAtTheWorkTheFilesBytesCanHold) {
    auto walk = [](const std::string& bytes) {
        return read_jpeg_blocks(
            bytes.size(),
            [&](uint64_t at, uint8_t* out, std::size_t n) {
                if (at > bytes.size() || n > bytes.size() - at) return false;
                std::memcpy(out, bytes.data() + at, n);
                return true;
            },
            {.turns = 4});
    };
    const std::string few = empty_progressive_jpeg(2400, 1600, 3);
    const std::string many = empty_progressive_jpeg(2400, 1600, 250);
    ASSERT_LT(many.size(), std::size_t(160) << 10);
    const auto read = walk(few);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->digests.size(), 4u);
    EXPECT_FALSE(walk(many));
}
