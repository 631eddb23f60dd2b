// Edited renderings (/edit/) and writing edits into photo files.

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "commands/edits.hpp"
#include "index/sidecars.hpp"
#include "lib/time.hpp"
#include "media/edit_protocol.hpp"
#include "media/edit_render.hpp"
#include "media/date_exif.hpp"
#include "media/edit_writeback.hpp"
#include "media/jpeg_read.hpp"
#include "media/thumb.hpp"
#include "media/thumb_protocol.hpp"
#include "media/vips_init.hpp"
#include "index/migrations.hpp"

#include <vips/vips.h>
#include "support/media_fixtures.hpp"
#include "support/process.hpp"
#include "support/thumb_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;
using domain::CropRect;
using domain::EditRecipe;
using shell::MediaRequest;
namespace fs = std::filesystem;

namespace {

// Drives the /edit/ route and the write-back through throwaway libraries made by ThumbEnv, then
// compares response bytes, decoded pixels and database rows. The route tests store a recipe as a
// sidecar row, request a rendering by path and look for the cached file under the revision the
// sidecar got. The write-back tests build photos with known tags, index them, pass a recipe to
// write_edit_to_original and read back both the file and its row. One case re-runs this test
// binary as a child that is killed part way, so parent and child must agree on the library folder
// and on asset id 1.
MediaRequest edit_get(std::string path) {
    return MediaRequest{"GET", std::move(path), std::nullopt};
}

// The JPEG reader takes a path, so the bytes go to disk first. The scratch file stays there, and a
// caller can decode it again for its pixels. Bytes that do not decode give a default PixelSize,
// which fails the caller's comparison.
PixelSize jpeg_size(const std::string& bytes, const fs::path& scratch) {
    write_file(scratch, bytes);
    auto img = read_jpeg_scaled(scratch, 1);
    if (!img) return {};
    return {img->width, img->height};
}

// The lock is held until this helper returns, so the caller can go on to code that needs the
// database. A failed ASSERT here ends the helper alone; the test that called it runs on with the
// failure recorded.
void save_sidecar(ThumbEnv& env, int64_t id, const EditRecipe& r, int64_t now) {
    auto guard = env.state()->db.lock();
    auto saved = index::save_edit_recipe(**guard, id, r, now);
    ASSERT_TRUE(saved) << saved.error().debug();
}

// JPEG APP2 colour profile segments, whole, in file order.
std::vector<std::string> icc_segments_of(const std::string& jpeg) {
    std::vector<std::string> out;
    // Skips the two-byte start-of-image marker, which has no length field.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        uint8_t m = uint8_t(jpeg[pos + 1]);
        // Compressed scan data follows the start-of-scan header and is not divided into
        // length-prefixed segments, so the walk has to end here.
        if (m == 0xDA) break;
        // The big-endian length counts its own two bytes but not the two marker bytes, hence 2 +
        // len both for the whole segment and for the step to the next one.
        std::size_t len = (std::size_t(uint8_t(jpeg[pos + 2])) << 8) | uint8_t(jpeg[pos + 3]);
        // The identifier ends in a NUL, so its length of 12 is given explicitly; built from the
        // bare literal, the string would stop before the NUL. APP2 segments with another
        // identifier are passed over.
        if (m == 0xE2 && jpeg.compare(pos + 4, 12, std::string("ICC_PROFILE\0", 12)) == 0)
            out.push_back(jpeg.substr(pos, 2 + len));
        pos += 2 + len;
    }
    return out;
}

// A colour profile the readers accept: a v4 RGB display header and no tags.
std::string fake_icc(std::size_t size) {
    // The size must be at least 80, since the header writes below reach byte 79 without a bounds
    // check.
    std::string p(size, '\0');
    auto be32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) p[at + std::size_t(i)] = char((v >> (24 - 8 * i)) & 0xFF);
    };
    // The header states the profile's total length, so it has to match the size of the string.
    be32(0, uint32_t(size));
    be32(8, 0x04300000);
    p.replace(12, 4, "mntr");
    p.replace(16, 4, "RGB ");
    p.replace(20, 4, "XYZ ");
    p.replace(36, 4, "acsp");
    // The D50 white point in 16.16 fixed point: 0xF6D6 / 65536 is 0.9642, then 1.0, then 0xD32D /
    // 65536, which is 0.8249.
    be32(68, 0x0000F6D6);
    be32(72, 0x00010000);
    be32(76, 0x0000D32D);
    // Starts after the 128-byte header and the four-byte tag count, which stays zero. The changing
    // bytes make lost or swapped chunks show up in a comparison.
    for (std::size_t i = 132; i < size; ++i) p[i] = char(i * 7);
    return p;
}

// Gives the segment payload without marker and length, which the caller adds. The sequence number
// counts from 1, and count is the number of chunks the profile was split into.
std::string app2_icc(uint8_t seq, uint8_t count, const std::string& data) {
    return std::string("ICC_PROFILE\0", 12) + char(seq) + char(count) + data;
}

}  // namespace

TEST(EditRender, CropAndRotationArithmetic) {
    // 0.25 of 256 is column 64 and 0.5 of 256 is 128 columns; the full height stays 192.
    EXPECT_EQ(crop_box(256, 192, CropRect{0.25f, 0, 0.5f, 1}), (CropBox{64, 0, 128, 192}));
    // 0.002 of 256 is about half a pixel, yet the box must keep one column, or there would be no
    // image to encode.
    EXPECT_EQ(crop_box(256, 10, CropRect{0.5f, 0, 0.002f, 1}).width, 1u);
    // A left edge of 1.0 would be column 100, one past the last. The box is pulled back to column
    // 99 and its width cut to the one column left there.
    EXPECT_EQ(crop_box(100, 10, CropRect{1.0f, 0, 0.5f, 1}), (CropBox{99, 0, 1, 10}));
    RgbImage img = quadrant_pattern(256, 192);
    RgbImage turned = apply_edit_recipe(img, EditRecipe{90, std::nullopt});
    EXPECT_EQ(turned.width, 192u);
    EXPECT_EQ(turned.height, 256u);
    // 90 clockwise then 270 clockwise is the original.
    EXPECT_EQ(rotate_rgb(turned, 270).pixels, img.pixels);
    EXPECT_EQ(rotate_rgb(rotate_rgb(img, 180), 180).pixels, img.pixels);
}

// Each test gets its own library with one 4:3 photo, whose 256 thumbnail is 256x192. The request
// paths name asset 1 literally, so this photo has to be the first asset added.
class EditRoute : public ::testing::Test {
  protected:
    ThumbEnv env;
    int64_t id = 0;
    fs::path photo;
    void SetUp() override {
        photo = env.dir() / "a.jpg";
        save_image(photo, quadrant_pattern(512, 384));
        id = env.add_asset({.path = photo.string()});
    }
};

TEST_F(EditRoute, WithoutAnEditTheBytesOfThePlainThumbnail) {
    // The plain thumbnail is requested first and serves as the reference: with no sidecar the edit
    // route must give the same status, body and headers.
    auto plain = thumb_protocol_task(env, edit_get("256/1"));
    ASSERT_EQ(plain.status, 200);
    auto edit = edit_protocol_task(env, edit_get("256/1"));
    ASSERT_EQ(edit.status, 200);
    EXPECT_EQ(edit.body, plain.body);
    EXPECT_EQ(edit.headers, plain.headers);

    // A row whose recipe changes nothing (has_edit 0) is the plain thumbnail too.
    save_sidecar(env, id, EditRecipe{}, 100);
    EXPECT_EQ(edit_protocol_task(env, edit_get("256/1")).body, plain.body);

    // An unsupported size, a zero id, a trailing slash and a missing id are malformed paths and
    // give 400. A well-formed path to an absent asset gives 404 instead.
    for (const char* bad : {"512/1", "256/0", "256/1/", "256"})
        EXPECT_EQ(edit_protocol_task(env, edit_get(bad)).status, 400) << bad;
    EXPECT_EQ(edit_protocol_task(env, edit_get("256/99")).status, 404);
}

TEST_F(EditRoute, RenderingsFollowTheRecipeAndTheRevision) {
    // The middle half of a 256x192 rendering: 0.5 of 256 is 128 columns at the full 192 rows.
    save_sidecar(env, id, EditRecipe{0, CropRect{0.25f, 0, 0.5f, 1}}, 100);
    auto r = edit_protocol_task(env, edit_get("256/1"));
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(jpeg_size(r.body, env.dir() / "x.jpg"), (PixelSize{128, 192}));
    // The sidecar's revision, here 100, is part of the cache path, so a later edit gets a file of
    // its own instead of the stale rendering.
    fs::path first = edit_cache_path(env.thumbs_root(), id, {1000, 0}, 100, "256");
    EXPECT_TRUE(fs::is_regular_file(first));
    EXPECT_EQ(read_file(first), r.body);
    // A second request is the cached file.
    EXPECT_EQ(edit_protocol_task(env, edit_get("256/1")).body, r.body);

    // Saving twice with the same time must still move the revision on. If it stayed at 100, the
    // second request would find the cropped rendering in the cache.
    save_sidecar(env, id, EditRecipe{90, std::nullopt}, 100);  // same second: revision 101
    auto turned = edit_protocol_task(env, edit_get("256/1"));
    ASSERT_EQ(turned.status, 200);
    EXPECT_EQ(jpeg_size(turned.body, env.dir() / "y.jpg"), (PixelSize{192, 256}));
    EXPECT_TRUE(fs::is_regular_file(edit_cache_path(env.thumbs_root(), id, {1000, 0}, 101, "256")));
    EXPECT_TRUE(fs::is_regular_file(first));  // older renderings stay
    auto pixels = read_jpeg_scaled(env.dir() / "y.jpg", 1);
    ASSERT_TRUE(pixels);
    // Turning the result by the remaining 270 degrees must restore the pattern. This tells a
    // clockwise turn from a counter-clockwise one, which the size alone cannot.
    EXPECT_TRUE(shows_quadrant_pattern(rotate_rgb(*pixels, 270)));

    // Stored text that does not read, or a recipe outside the rules: 500.
    for (const char* text : {"not json", R"({"rotation":45,"crop":null})"}) {
        // Writes the column directly, going round save_edit_recipe, to get text into the row that
        // is not a valid recipe. The second value is valid JSON, but 45 is not a quarter turn.
        env.exec(std::string("UPDATE sidecars SET has_edit = 1, edit_json = '") + text + "'");
        EXPECT_EQ(edit_protocol_task(env, edit_get("256/1")).status, 500) << text;
    }
    // The asset row gone, the row left: the plain road, which answers 404.
    env.exec("PRAGMA foreign_keys = OFF; DELETE FROM assets; PRAGMA foreign_keys = ON;");
    // The sidecar still holds the 45 degree recipe that gave 500 a moment ago, so a 404 shows that
    // the missing asset decides the answer.
    EXPECT_EQ(edit_protocol_task(env, edit_get("256/1")).status, 404);
}

// ---------------------------------------------------------------------------
// Writing edits into files

namespace {

// A 40x20 JPEG of the quadrant pattern with DateTimeOriginal, GPS and camera tags.
void write_exif_jpeg(const fs::path& path, uint32_t w = 40, uint32_t h = 20,
                     std::optional<int> orientation = std::nullopt,
                     const std::string& extra_segments = {}) {
    // w and h are the upright size. For orientations 5 to 8 the stored pixels have their sides
    // swapped, so 60x40 with orientation 6 is stored as 40x60.
    RgbImage upright = quadrant_pattern(w, h);
    fs::path plain = path.string() + ".plain.jpg";
    save_image(plain, orientation ? stored_for_orientation(upright, uint16_t(*orientation)) : upright);
    TiffBuilder tiff;
    // The position is 48°51'30" N, 2°21'0" E, in decimal degrees 48.8583 and 2.35; the tests check
    // the indexed row against these values.
    tiff.ascii(Dir::Primary, 0x010F, "Testcam")
        .ascii(Dir::Primary, 0x0110, "T1")
        .ascii(Dir::Exif, 0x9003, "2021:06:07 08:09:10")
        .ascii(Dir::Exif, 0x9004, "2021:06:07 08:09:10")
        .ascii(Dir::Gps, 0x0001, "N")
        .rational(Dir::Gps, 0x0002, {{48, 1}, {51, 1}, {30, 1}})
        .ascii(Dir::Gps, 0x0003, "E")
        .rational(Dir::Gps, 0x0004, {{2, 1}, {21, 1}, {0, 1}});
    // Without an orientation the tag is left out altogether, which is why the tests read the
    // column through coalesce(orientation, 1).
    if (orientation) tiff.u16(Dir::Primary, 0x0112, uint16_t(*orientation));
    std::string jpeg = with_exif(read_file(plain), tiff.build());
    // Extra segments go straight after the two-byte start-of-image marker, ahead of the segments
    // already in the file.
    if (!extra_segments.empty()) jpeg = jpeg.substr(0, 2) + extra_segments + jpeg.substr(2);
    write_file(path, jpeg);
    fs::remove(plain);
}

class EditWriteBack : public ::testing::Test {
  protected:
    ThumbEnv env;
    // Makes real thumbnails in both sizes, so that a later count of zero in thumbs proves that
    // rows were removed and not that there were none.
    void add_thumb_rows(int64_t id) {
        for (const char* v : {"256", "1024"}) {
            auto path = ensure_thumbnail(env.state()->db, env.thumbs_root(), id, v, now_unix_secs());
            ASSERT_TRUE(path) << path.error().debug();
        }
    }
};

}  // namespace

TEST_F(EditWriteBack, RotatedJpegKeepsItsTagsAndDropsThumbnailsAndSidecar) {
    fs::path p = env.dir() / "photo.jpg";
    write_exif_jpeg(p);
    int64_t id = env.add_indexed(p);
    ASSERT_EQ(env.query_int("SELECT width FROM assets"), 40);
    // Taken from the index before the write, so the check afterwards compares the rewritten file's
    // date with what the original gave.
    int64_t taken = env.query_int("SELECT captured_at_local FROM assets");
    ASSERT_GT(taken, 0);
    add_thumb_rows(id);
    save_sidecar(env, id, EditRecipe{90, std::nullopt}, 100);

    // The recipe is passed in as an argument as well as saved as a sidecar. The returned state is
    // blank because the turn now lives in the pixels and nothing is left to apply or undo.
    auto state = write_edit_to_original(*env.state(), id, EditRecipe{90, std::nullopt});
    ASSERT_TRUE(state) << state.error().debug();
    EXPECT_EQ(commands::edit_state_json(*state).dump(),
              R"({"assetId":1,"recipe":{"rotation":0,"crop":null},"hasEdit":false,"updatedAt":0,"canUndo":false})");

    RgbImage written = load_image(p);
    EXPECT_EQ(written.width, 20u);
    EXPECT_EQ(written.height, 40u);
    EXPECT_TRUE(shows_quadrant_pattern(rotate_rgb(written, 270), 40));
    // The row is the new file's: its size, its date and place, no rotation left to apply.
    EXPECT_EQ(env.query_int("SELECT width FROM assets"), 20);
    EXPECT_EQ(env.query_int("SELECT height FROM assets"), 40);
    EXPECT_EQ(env.query_int("SELECT captured_at_local FROM assets"), taken);
    EXPECT_EQ(env.query_int("SELECT date_source = 'exif_original' FROM assets"), 1);
    // 48 + 51/60 + 30/3600 is 48.85833, which times 1000 rounds to 48858. Rounding leaves room for
    // small changes when the coordinates are written and read again.
    EXPECT_EQ(env.query_int("SELECT round(gps_lat * 1000) FROM assets"), 48858);
    EXPECT_EQ(env.query_int("SELECT round(gps_lon * 1000) FROM assets"), 2350);
    EXPECT_EQ(env.query_int("SELECT coalesce(orientation, 1) FROM assets"), 1);
    EXPECT_EQ(env.query_text("SELECT camera_make FROM assets"), "Testcam");
    EXPECT_EQ(env.query_int("SELECT count(*) FROM thumbs"), 0);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars"), 0);
    // No temporary file is left beside the photo.
    int files = 0;
    // Temporaries of the write-back have names that start with a dot, so counting hidden files
    // finds any left behind.
    for (const auto& e : fs::directory_iterator(env.dir()))
        if (e.is_regular_file() && e.path().filename().string().starts_with(".")) ++files;
    EXPECT_EQ(files, 0);
}

TEST_F(EditWriteBack, ReplacedFileDropsSidecarAndThumbnailsEvenWhenReindexFails) {
    fs::path p = env.dir() / "photo.jpg";
    write_exif_jpeg(p);
    int64_t id = env.add_indexed(p);
    add_thumb_rows(id);
    save_sidecar(env, id, EditRecipe{90, std::nullopt}, 100);
    // Installed after the photo is indexed and its sidecar saved, so it blocks just the row update
    // that follows the file replacement. The call then fails although the new file is already in
    // place.
    env.exec("CREATE TRIGGER no_updates BEFORE UPDATE ON assets BEGIN SELECT RAISE(ABORT, "
             "'blocked'); END;");
    auto r = write_edit_to_original(*env.state(), id, EditRecipe{90, std::nullopt});
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().display().find("blocked"), std::string::npos) << r.error().display();
    // The file holds the edit now: showing or applying the saved edit again would turn it twice.
    EXPECT_EQ(load_image(p).width, 20u);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars"), 0);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM thumbs"), 0);
}

TEST_F(EditWriteBack, StoredOrientationFirstThenTheRecipe) {
    fs::path p = env.dir() / "turned.jpg";
    // Stored as 40x60 with orientation 6. Cropping before the turn would take half of the 40
    // stored columns and give a different size, so the 30x40 checked below proves the order.
    write_exif_jpeg(p, 60, 40, 6);
    int64_t id = env.add_indexed(p);
    ASSERT_EQ(env.query_int("SELECT orientation FROM assets"), 6);
    // Upright the photo is 60x40; cropping its left half leaves 30x40.
    auto state = write_edit_to_original(*env.state(), id, EditRecipe{0, CropRect{0, 0, 0.5f, 1}});
    ASSERT_TRUE(state) << state.error().debug();
    RgbImage written = load_image(p);
    EXPECT_EQ(written.width, 30u);
    EXPECT_EQ(written.height, 40u);
    // Top red, bottom-left green: the left half of the upright pattern.
    EXPECT_GT(region_mean(written, 0.2, 0.1, 0.8, 0.3).r, 150);
    EXPECT_GT(region_mean(written, 0.2, 0.7, 0.8, 0.9).g, 150);
    EXPECT_EQ(env.query_int("SELECT coalesce(orientation, 1) FROM assets"), 1);
    EXPECT_EQ(env.query_int("SELECT width FROM assets"), 30);
}

TEST_F(EditWriteBack, EveryStoredOrientationEndsUpright) {
    // Orientations 1 to 8 cover the turns and the mirrored forms. Each gets its own file and row,
    // and each must come out as the same upright 60x40 picture with no orientation left to apply.
    for (int o = 1; o <= 8; ++o) {
        fs::path p = env.dir() / ("o" + std::to_string(o) + ".jpg");
        write_exif_jpeg(p, 60, 40, o);
        int64_t id = env.add_indexed(p);
        // A crop of the whole picture still counts as an edit, so the file is written.
        auto r = write_edit_to_original(*env.state(), id, EditRecipe{0, CropRect{0, 0, 1, 1}});
        ASSERT_TRUE(r) << o << ": " << r.error().debug();
        RgbImage written = load_image(p);
        EXPECT_EQ(written.width, 60u) << o;
        EXPECT_EQ(written.height, 40u) << o;
        EXPECT_TRUE(shows_quadrant_pattern(written, 40)) << o;
    }
}

TEST_F(EditWriteBack, ColourProfileSegmentsStayInOrder) {
    std::string profile = fake_icc(500);
    // Splits the 500 bytes into chunks of 300 and 200, numbered 1 of 2 and 2 of 2. Readers join
    // the chunks into one profile, so both must survive.
    std::string a = app2_icc(1, 2, profile.substr(0, 300));
    std::string b = app2_icc(2, 2, profile.substr(300));
    auto seg = [](const std::string& payload) {
        // The length field counts its own two bytes. For the first chunk that is 12 + 2 + 300 + 2
        // = 316, or 0x013C, written high byte first.
        std::size_t len = payload.size() + 2;
        return std::string("\xFF\xE2", 2) + char(len >> 8) + char(len & 0xFF) + payload;
    };
    fs::path p = env.dir() / "icc.jpg";
    write_exif_jpeg(p, 40, 20, std::nullopt, seg(a) + seg(b));
    int64_t id = env.add_indexed(p);
    ASSERT_TRUE(write_edit_to_original(*env.state(), id, EditRecipe{180, std::nullopt}));
    auto segments = icc_segments_of(read_file(p));
    ASSERT_EQ(segments.size(), 2u);
    // Compares marker, length, header and data at once, so the segments must be copied byte for
    // byte and in their first order.
    EXPECT_EQ(segments[0], seg(a));
    EXPECT_EQ(segments[1], seg(b));
}

TEST_F(EditWriteBack, PngAndTiffKeepAlphaTagsAndProfile) {
    for (const char* name : {"p.png", "t.tif"}) {
        fs::path p = env.dir() / name;
        // RGBA with a half-transparent right half and a colour profile.
        ASSERT_TRUE(ensure_vips());
        VipsImage* img = nullptr;
        ASSERT_EQ(vips_black(&img, 40, 20, "bands", 4, nullptr), 0);
        VipsImage* filled = nullptr;
        double ink[] = {200, 40, 40, 255};
        ASSERT_EQ(vips_draw_rect(img, ink, 4, 0, 0, 20, 20, "fill", TRUE, nullptr), 0);
        double half[] = {40, 40, 200, 128};
        ASSERT_EQ(vips_draw_rect(img, half, 4, 20, 0, 20, 20, "fill", TRUE, nullptr), 0);
        // Marks the four bands as sRGB, so the savers take them as colour plus alpha. The copy
        // holds its own reference to img, which is why img can be released right after.
        ASSERT_EQ(vips_copy(img, &filled, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr), 0);
        g_object_unref(img);
        std::string profile = fake_icc(600);
        vips_image_set_blob_copy(filled, VIPS_META_ICC_NAME, profile.data(), profile.size());
        int rc = std::string(name).ends_with(".png") ? vips_pngsave(filled, p.c_str(), nullptr)
                                                     : vips_tiffsave(filled, p.c_str(), nullptr);
        ASSERT_EQ(rc, 0) << vips_error_buffer();
        g_object_unref(filled);

        // This row is made by hand and the update below adds a date and a place that the file does
        // not hold. If they are found in the file afterwards, the write-back took them from the
        // row.
        int64_t id = env.add_asset({.path = p.string()});
        env.exec("UPDATE assets SET captured_at_local = 1600000000, date_source_custom = 'user_override', "
                 "gps_lat = -33.5, gps_lon = 151.25 WHERE id = " + std::to_string(id));
        auto state = write_edit_to_original(*env.state(), id, EditRecipe{90, std::nullopt});
        ASSERT_TRUE(state) << name << ": " << state.error().debug();

        VipsImage* back = vips_image_new_from_file(p.c_str(), nullptr);
        ASSERT_NE(back, nullptr) << name;
        EXPECT_EQ(back->Xsize, 20) << name;
        EXPECT_EQ(back->Ysize, 40) << name;
        EXPECT_EQ(back->Bands, 4) << name;
        // After 90 degrees clockwise the opaque red half is on top; alpha is not premultiplied.
        double top[4], bottom[4];
        double* v = nullptr;
        int n = 0;
        // In the 20x40 result, row 5 lies in the upper half and row 35 in the lower. libvips
        // allocates the returned array, so it is copied and freed after each call.
        ASSERT_EQ(vips_getpoint(back, &v, &n, 10, 5, nullptr), 0);
        for (int i = 0; i < 4; ++i) top[i] = v[i];
        g_free(v);
        ASSERT_EQ(vips_getpoint(back, &v, &n, 10, 35, nullptr), 0);
        for (int i = 0; i < 4; ++i) bottom[i] = v[i];
        g_free(v);
        EXPECT_NEAR(top[0], 200, 2) << name;
        EXPECT_NEAR(top[3], 255, 1) << name;
        EXPECT_NEAR(bottom[2], 200, 2) << name;
        // Blue near 200 together with alpha 128 shows straight alpha; premultiplied, blue would be
        // about 200 * 128 / 255, or 100.
        EXPECT_NEAR(bottom[3], 128, 1) << name;
        const void* icc = nullptr;
        std::size_t icc_len = 0;
        // The blob still belongs to the image, so it is compared before back is released.
        ASSERT_EQ(vips_image_get_blob(back, VIPS_META_ICC_NAME, &icc, &icc_len), 0) << name;
        EXPECT_EQ(std::string(static_cast<const char*>(icc), icc_len), profile) << name;
        g_object_unref(back);
        // The user's date and the place were written into the file and read back from it.
        EXPECT_EQ(env.query_int("SELECT captured_at_local FROM assets WHERE id = " +
                                std::to_string(id)),
                  1600000000)
            << name;
        // 1600000000 seconds is 2020-09-13 12:26:40 when read as UTC, so the local time goes into
        // the file with no zone shift.
        EXPECT_EQ(original_date_mark(read_file(p)), "2020:09:13 12:26:40") << name;
        EXPECT_EQ(env.query_int("SELECT round(gps_lat * 100) FROM assets WHERE id = " +
                                std::to_string(id)),
                  -3350)
            << name;
    }
}

TEST_F(EditWriteBack, RefusalsLeaveTheFileAlone) {
    fs::path jpg = env.dir() / "a.jpg";
    write_exif_jpeg(jpg);
    int64_t photo = env.add_indexed(jpg);
    std::string before = read_file(jpg);

    // The identity recipe: the file untouched, the sidecar dropped.
    save_sidecar(env, photo, EditRecipe{90, std::nullopt}, 100);
    // A recipe that changes nothing counts as success, not as a refusal, and clears the saved edit
    // without rewriting the file.
    auto same = write_edit_to_original(*env.state(), photo, EditRecipe{});
    ASSERT_TRUE(same);
    EXPECT_FALSE(same->has_edit);
    EXPECT_EQ(read_file(jpg), before);
    EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars"), 0);

    // Each text is a prefix of the expected message, so the decoder's own detail may follow it.
    // c.tif has a plain TIFF extension, but the CR mark behind its header makes it a raw file, so
    // the content decides too. The upper-case extension is reported in lower case.
    struct Case {
        std::string file;
        std::string kind;
        std::string content;
        ErrorKind error;
        std::string text;
    } cases[] = {
        {"v.mp4", "video", "x", ErrorKind::Unsupported, "视频暂不支持编辑"},
        {"h.heic", "image", "x", ErrorKind::Unsupported, "HEIC 与 RAW 暂不支持写回"},
        {"r.dng", "image", "x", ErrorKind::Unsupported, "HEIC 与 RAW 暂不支持写回"},
        {"c.tif", "image", std::string("II*\0\x10\0\0\0CR\x02\0", 12) + std::string(64, '\0'),
         ErrorKind::Unsupported, "HEIC 与 RAW 暂不支持写回"},
        {"w.WEBP", "image", "x", ErrorKind::Unsupported, "暂不支持写回 .webp"},
        {"broken.jpg", "image", "\xFF\xD8\xFF not really", ErrorKind::Internal, "解码失败："},
    };
    for (const auto& c : cases) {
        fs::path p = env.dir() / c.file;
        write_file(p, c.content);
        int64_t id = env.add_asset({.path = p.string(), .kind = c.kind});
        save_sidecar(env, id, EditRecipe{90, std::nullopt}, 100);
        auto r = write_edit_to_original(*env.state(), id, EditRecipe{90, std::nullopt});
        ASSERT_FALSE(r) << c.file;
        EXPECT_EQ(r.error().kind(), c.error) << c.file;
        EXPECT_TRUE(r.error().text().starts_with(c.text)) << c.file << ": " << r.error().text();
        EXPECT_EQ(read_file(p), c.content) << c.file;
        // A refused write must keep the saved edit: the file does not contain it, so dropping the
        // row would lose it.
        EXPECT_EQ(env.query_int("SELECT count(*) FROM sidecars WHERE asset_id = " + std::to_string(id)), 1);
    }
    auto none = write_edit_to_original(*env.state(), 999, EditRecipe{90, std::nullopt});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().text(), "资产不存在");
    // Reuses the first photo's row with its file removed, which must be told apart from the
    // unknown id above.
    fs::remove(jpg);
    auto gone = write_edit_to_original(*env.state(), photo, EditRecipe{90, std::nullopt});
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error().display(), "找不到：原文件不存在，可能被移动或删除");
}

// ---------------------------------------------------------------------------
// Killed in the middle of a write-back: the photo is the old one or the new one,
// whole, never anything between.

TEST(EditWriteBackKillChild, Run) {
    // In an ordinary run the variable is not set and the test skips itself; the kill test sets it
    // to the library folder.
    const char* dir = std::getenv("TAVRIN_EDIT_KILL_CHILD_DIR");
    if (!dir) GTEST_SKIP() << "runs only as the child of the kill test";
    auto conn = index::open_library_db(fs::path(dir) / "library.sqlite");
    ASSERT_TRUE(conn);
    AppState state(std::move(*conn), fs::path(dir) / "library.sqlite", fs::path(dir) / "thumbs");
    auto r = write_edit_to_original(state, 1, EditRecipe{90, std::nullopt});
    ASSERT_TRUE(r) << r.error().debug();
    // Reached when the kill point did not fire. The normal exit status makes the parent's SIGKILL
    // check fail, so a kill point that is not hit cannot pass unnoticed.
    std::_Exit(0);
}

TEST_F(EditWriteBack, KilledAtEveryStepLeavesAWholePhoto) {
    for (const char* point :
         {"edit_apply:temp_written", "edit_apply:before_rename", "edit_apply:exchanged", "edit_apply:after_rename"}) {
        fs::path p = env.dir() / "k.jpg";
        write_exif_jpeg(p);
        // Empties the table so that the next photo gets id 1 again, the id the child has written
        // into its call.
        env.exec("DELETE FROM assets");
        int64_t id = env.add_indexed(p);
        ASSERT_EQ(id, 1);
        save_sidecar(env, id, EditRecipe{90, std::nullopt}, 100);
        std::string before = read_file(p);

        const int status = testkit::run_own_test(
            "EditWriteBackKillChild.Run",
            {{"TAVRIN_EDIT_KILL_CHILD_DIR", env.dir().c_str()},
             {"TAVRIN_TEST_KILL_AT", std::string(point) + ":1"}});
        // Any other ending means the child stopped before the kill point or ran past it, and the
        // checks on the file would then prove nothing.
        ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << point << " " << status;

        std::string after = read_file(p);
        RgbImage img = load_image(p);
        if (after == before) {
            EXPECT_EQ(img.width, 40u) << point;
            // Together with the check in the other branch this fixes the outcome for each point:
            // the old bytes at temp_written and before_rename, the new photo at exchanged and
            // after_rename. From the exchange on, the photo's name already leads to the new file.
            EXPECT_TRUE(std::string(point) != "edit_apply:after_rename" && std::string(point) != "edit_apply:exchanged")
                << point;
        } else {
            // Fully replaced: the whole rotated photo.
            EXPECT_EQ(img.width, 20u) << point;
            EXPECT_EQ(img.height, 40u) << point;
            EXPECT_TRUE(shows_quadrant_pattern(rotate_rgb(img, 270), 40)) << point;
            EXPECT_TRUE(std::string(point) == "edit_apply:after_rename" || std::string(point) == "edit_apply:exchanged")
                << point;
        }
        // Leftover hidden temporaries are whole files or nothing; the photo is never one.
        for (const auto& e : fs::directory_iterator(env.dir()))
            if (e.path().filename().string().starts_with(".tavrin-edit-")) fs::remove(e.path());
    }
}

// Real camera files: an edit written into each keeps what the index knew of it
// (date, place, camera) and turns its pixels; a file that cannot be written stays
// byte for byte as it was.
TEST_F(EditWriteBack, CameraCorpusKeepsDatePlaceAndCamera) {
    fs::path corpus = corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << no_corpus_note();
    std::vector<fs::path> files;
    // The directory iterator does not descend, so subfolders are listed by name. One that this
    // corpus lacks is passed over.
    for (const char* sub : {"jpg", "jpg/gps", "jpg/orientation", "jpg/invalid", "tiff"}) {
        if (!fs::is_directory(corpus / sub)) continue;
        for (const auto& e : fs::directory_iterator(corpus / sub))
            if (e.is_regular_file()) files.push_back(e.path());
    }
    ASSERT_FALSE(files.empty());
    int written = 0;
    for (const auto& src : files) {
        fs::path p = env.dir() / src.filename();
        fs::copy_file(src, p, fs::copy_options::overwrite_existing);
        // The copy takes over the sample's mode, so a read-only sample would otherwise give a
        // read-only copy.
        fs::permissions(p, fs::perms::owner_read | fs::perms::owner_write);
        env.exec("DELETE FROM assets");
        int64_t id = env.add_indexed(p);
        std::string q = " FROM assets WHERE id = " + std::to_string(id);
        // In SQL, joining NULL to a string gives NULL, so each column that may be empty goes
        // through coalesce. Five decimals absorb the small change from rewriting coordinates as
        // fractions.
        std::string before_row = env.query_text(
            "SELECT coalesce(captured_at_local, '') || '|' || coalesce(round(gps_lat, 5), '') || '|' "
            "|| coalesce(round(gps_lon, 5), '') || '|' || coalesce(camera_make, '') || '|' || "
            "coalesce(camera_model, '') || '|' || status" + q);
        // Read before the write, which resets the column to 1; the size check below needs the old
        // value.
        int64_t o = env.query_int("SELECT coalesce(orientation, 1)" + q);
        std::string bytes = read_file(p);
        // The decoded size, not the one the tags claim (samples are often downscaled).
        int64_t w = 0, h = 0;
        if (VipsImage* img = vips_image_new_from_file(p.c_str(), nullptr)) {
            w = img->Xsize;
            h = img->Ysize;
            g_object_unref(img);
        }
        // A sample that libvips cannot open leaves text in its global error buffer, which would
        // otherwise turn up in a later message.
        vips_error_clear();
        auto r = write_edit_to_original(*env.state(), id, EditRecipe{90, std::nullopt});
        // A refusal is allowed here, since some samples are invalid, as long as the file's bytes
        // are unchanged.
        if (!r) {
            EXPECT_EQ(read_file(p), bytes) << src;
            continue;
        }
        ++written;
        std::string after_row = env.query_text(
            "SELECT coalesce(captured_at_local, '') || '|' || coalesce(round(gps_lat, 5), '') || '|' "
            "|| coalesce(round(gps_lon, 5), '') || '|' || coalesce(camera_make, '') || '|' || "
            "coalesce(camera_model, '') || '|' || status" + q);
        EXPECT_EQ(after_row, before_row) << src;
        EXPECT_EQ(env.query_int("SELECT coalesce(orientation, 1)" + q), 1) << src;
        // Upright size first, then the quarter turn swaps it again.
        bool swapped = o >= 5 && o <= 8;
        // A file stored as 40x60 with orientation 6 is 60x40 upright, so uw is 60 and uh is 40.
        // The quarter turn makes it 40 wide and 60 high, hence width is compared with uh.
        int64_t uw = swapped ? h : w, uh = swapped ? w : h;
        // Both are zero when the sample could not be opened above; there is then no size to
        // compare with.
        if (uw > 0 && uh > 0) {
            EXPECT_EQ(env.query_int("SELECT width" + q), uh) << src;
            EXPECT_EQ(env.query_int("SELECT height" + q), uw) << src;
        }
    }
    // Refused files skip the checks on the new row, so without a minimum count the test would also
    // pass if every write were refused.
    EXPECT_GT(written, 10);
}
