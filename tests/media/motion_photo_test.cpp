/*
 * Builds JPEGs with a movie appended and checks where the search says that movie starts and how
 * long it is. The fixture makes one still and one clip with ffmpeg for the whole suite; each test
 * then splices XMP in after the JPEG's first two bytes and puts a tail behind its end. Two plain
 * tests cover the parts underneath, reading a number from an XMP attribute and settling a start on
 * the ftyp box. The last test checks how an embedded movie ranks against a sibling file.
 */
#include "media/motion_photo.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/live_photo.hpp"
#include "media/media_tools.hpp"
#include "media/video.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using media::MotionPhotoLocation;
using testkit::read_file;
using testkit::write_file;

namespace {

// The length field is big-endian and counts its own two bytes but not the marker. A payload of
// 60000 bytes gives 60002, written as EA 62. Two bytes can't hold more than 65535, so a payload
// must stay within 65533 bytes.
std::string segment(uint8_t marker, const std::string& payload) {
    const std::size_t len = payload.size() + 2;
    std::string s = {'\xFF', static_cast<char>(marker), static_cast<char>(len >> 8),
                     static_cast<char>(len & 0xFF)};
    return s + payload;
}

// The explicit 29 keeps the NUL that ends the 28-character XMP signature. `description` lands
// inside the open rdf:Description tag, so it must bring the ">" that closes it: attributes go
// before that, child elements after.
std::string xmp_segment(const std::string& description) {
    return segment(0xE1, std::string("http://ns.adobe.com/xap/1.0/", 29) +
                             "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description " +
                             description + "</rdf:Description></rdf:RDF></x:xmpmeta>");
}

// A JPEG made by ffmpeg with segments put in after its start-of-image marker, and
// `tail` appended after its end.
class MotionPhotoTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        ASSERT_TRUE(testkit::run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48", "-frames:v",
                                         "1", (dir_->path() / "still.jpg").string()}));
        ASSERT_TRUE(testkit::make_clip((dir_->path() / "clip.mp4").string(), false));
        jpeg_ = new std::string(read_file(dir_->path() / "still.jpg"));
        mp4_ = new std::string(read_file(dir_->path() / "clip.mp4"));
        // An MP4 box starts with a four-byte size, so its type stands at byte 4. The tests below
        // rely on the clip opening with this box, because its first byte is then the expected
        // start.
        ASSERT_EQ(mp4_->substr(4, 4), "ftyp");
    }
    static void TearDownTestSuite() {
        delete dir_;
        delete jpeg_;
        delete mp4_;
    }
    static fs::path write_photo(const std::string& name, const std::string& inserted,
                                const std::string& tail) {
        fs::path p = dir_->path() / name;
        // The first two bytes are the start-of-image marker, after which segments may follow. The
        // tail goes behind the complete JPEG, so an offset counted from the file's end doesn't
        // depend on how much was inserted.
        write_file(p, jpeg_->substr(0, 2) + inserted + jpeg_->substr(2) + tail);
        return p;
    }
    static std::optional<MotionPhotoLocation> find(const fs::path& p) {
        return media::find_motion_photo(p, "jpg");
    }
    static inline testkit::TempDir* dir_ = nullptr;
    static inline std::string* jpeg_ = nullptr;
    static inline std::string* mp4_ = nullptr;
};

}  // namespace

TEST_F(MotionPhotoTest, MicroVideoOffsetFindsTheEmbeddedMp4) {
    const std::string v = std::to_string(mp4_->size());
    auto p = write_photo(
        "micro.jpg",
        xmp_segment("GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" + v + "\">"), *mp4_);
    const uint64_t n = fs::file_size(p);
    auto found = find(p);
    ASSERT_TRUE(found);
    // The XMP offset counts back from the end of the file, so with V bytes of movie in a file of n
    // bytes the start is n - V.
    EXPECT_EQ(*found, (MotionPhotoLocation{n - mp4_->size(), mp4_->size()}));

    // The slice is the movie itself.
    write_file(dir_->path() / "slice.mp4", read_file(p).substr(found->offset));
    auto facts = media::probe_video_facts(dir_->path() / "slice.mp4", "mp4");
    ASSERT_TRUE(facts && *facts);
    EXPECT_EQ((*facts)->width, 64u);

    // The offset counts eight padding bytes before the movie: the start moves to the box.
    const std::string padded_v = std::to_string(mp4_->size() + 8);
    auto padded = write_photo(
        "padded.jpg",
        xmp_segment("GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" + padded_v + "\">"),
        std::string(8, '\0') + *mp4_);
    const uint64_t pn = fs::file_size(padded);
    // The declared start, pn - V - 8, falls on the zeros. Moving it forward to the box must also
    // take 8 off the length, or the slice would run past the end of the file.
    EXPECT_EQ(find(padded), (MotionPhotoLocation{pn - mp4_->size(), mp4_->size()}));

    // Only JPEG names are looked at.
    EXPECT_FALSE(media::find_motion_photo(p, "png"));
}

TEST_F(MotionPhotoTest, ContainerDirectoryItems) {
    const std::string v = std::to_string(mp4_->size());
    auto attr = write_photo(
        "items.jpg",
        xmp_segment("Camera:MotionPhoto=\"1\"><Container:Directory><rdf:Seq>"
                    "<rdf:li><Container:Item Item:Mime=\"image/jpeg\" Item:Semantic=\"Primary\" "
                    "Item:Length=\"0\"/></rdf:li>"
                    "<rdf:li><Container:Item Item:Mime=\"video/mp4\" "
                    "Item:Semantic=\"MotionPhoto\" Item:Length = \"" +
                    v + "\"/></rdf:li></rdf:Seq></Container:Directory>"),
        *mp4_);
    // The Primary item comes first with length 0 and must not be taken for the movie's. The spaces
    // around "=" in the movie's own Item:Length are accepted too.
    auto found = find(attr);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->length, mp4_->size());

    auto element = write_photo(
        "elements.jpg",
        xmp_segment("><Camera:MotionPhoto>1</Camera:MotionPhoto><Container:Directory><rdf:Seq>"
                    "<rdf:li><Container:Item><Item:Semantic>MotionPhoto</Item:Semantic>"
                    "<Item:Length> " +
                    v +
                    " </Item:Length></Container:Item></rdf:li></rdf:Seq></Container:Directory>"),
        *mp4_);
    // The same facts written as child elements instead of attributes, with spaces around the
    // number that have to be skipped.
    found = find(element);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->length, mp4_->size());

    // A motion item of length 0 ends the search, even beside a MicroVideoOffset.
    auto zero = write_photo(
        "zero.jpg",
        xmp_segment("Camera:MotionPhoto=\"1\" GCamera:MicroVideoOffset=\"" + v +
                    "\"><Container:Item Item:Semantic=\"MotionPhoto\" Item:Length=\"0\"/>"),
        *mp4_);
    EXPECT_FALSE(find(zero));
}

TEST_F(MotionPhotoTest, RejectsWhatDoesNotHold) {
    const std::string v = std::to_string(mp4_->size());
    const std::string xmp =
        xmp_segment("GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" + v + "\">");

    // The XMP lies beyond the searched window.
    std::string filler;
    // One segment can't fill the window, so comment segments of 60004 bytes each are added until
    // their total exceeds it. The XMP and movie behind them are valid, which leaves distance as
    // the reason for the refusal.
    while (filler.size() <= media::MOTION_PHOTO_XMP_WINDOW)
        filler += segment(0xFE, std::string(60000, 'x'));
    EXPECT_FALSE(find(write_photo("late.jpg", filler + xmp, *mp4_)));

    // No marker, an offset at or past the file's size, no movie where it points.
    EXPECT_FALSE(find(write_photo("nomarker.jpg",
                                  xmp_segment("GCamera:MicroVideoOffset=\"" + v + "\">"), *mp4_)));
    // Subtracting this offset from the much smaller file size would wrap around in unsigned
    // arithmetic, so it has to be refused before a start is computed.
    EXPECT_FALSE(find(write_photo(
        "huge.jpg",
        xmp_segment("GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"999999999999\">"),
        *mp4_)));
    // The tail is exactly as long as the movie, so the offset is in range and only the absent ftyp
    // box speaks against it.
    EXPECT_FALSE(find(write_photo("nomovie.jpg", xmp, std::string(mp4_->size(), 'z'))));

    write_file(dir_->path() / "tiny.jpg",
               std::string("\xFF\xD8MicroVideo=\"1\"") + std::string(15, 'a'));
    // 2 bytes of start marker, 14 of attribute and 15 of filler make 31. The size is asserted so
    // that an edit to the text can't quietly move the case off it.
    ASSERT_EQ(fs::file_size(dir_->path() / "tiny.jpg"), 31u);
    EXPECT_FALSE(find(dir_->path() / "tiny.jpg"));
    EXPECT_FALSE(find(dir_->path() / "absent.jpg"));
}

TEST(XmpAttrNumber, Table) {
    struct Case {
        const char* text;
        std::optional<uint64_t> want;
    };
    // The first match decides, so 7 wins over 8. UINT64_MAX is read and one more is refused rather
    // than wrapped. A sign alone, a stray letter, single quotes or a missing closing quote give no
    // value, not a partial number.
    const std::vector<Case> cases = {
        {"a:N = \"42\"", 42},
        {"a:N=\"+42\"", 42},
        {"a:N=\n\t\"7\" a:N=\"8\"", 7},
        {"a:N=\"18446744073709551615\"", UINT64_MAX},
        {"a:N=\"18446744073709551616\"", std::nullopt},
        {"a:N=\"-42\"", std::nullopt},
        {"a:N=\"+\"", std::nullopt},
        {"a:N=\"4a\"", std::nullopt},
        {"a:N=\"\"", std::nullopt},
        {"a:N='42'", std::nullopt},
        {"a:N=\"42", std::nullopt},
        {"a:N", std::nullopt},
        {"b:M=\"42\"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(media::xmp_attr_number(c.text, "a:N"), c.want) << c.text;
}

TEST(ConfirmFtypNear, StartStaysOrMovesToTheBox) {
    testkit::TempDir dir;
    // The explicit count of 4 keeps the leading NULs. "ftyp" begins a separate literal because its
    // "f" is a hex digit and would otherwise be read into the \x18 escape. The box starts at byte
    // 10, the word "ftyp" at 14, and the whole is 62 bytes.
    const std::string body =
        "0123456789" + std::string("\0\0\0\x18", 4) + "ftypisom" + std::string(40, '.');
    write_file(dir / "f.bin", body);
    const uint64_t size = body.size();
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", 10, size), 10u);  // ftyp 4 bytes in
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", 2, size), 10u);   // moves to the box
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", 13, size), 13u);  // "ftyp" at 1: kept
    // The limit of 10 ends before "ftyp" at 14. The next calls start behind the word, with three
    // bytes left, and so far out that adding to the start would overflow; each gives no value, as
    // does a file that can't be opened.
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", 2, 10), std::nullopt);
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", 20, size), std::nullopt);
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", size - 3, size), std::nullopt);
    EXPECT_EQ(media::confirm_ftyp_near(dir / "f.bin", UINT64_MAX, size), std::nullopt);
    EXPECT_EQ(media::confirm_ftyp_near(dir / "none.bin", 0, size), std::nullopt);
}

TEST_F(MotionPhotoTest, EmbeddedMovieWinsOverASibling) {
    const std::string v = std::to_string(mp4_->size());
    auto p = write_photo(
        "PXL_1.jpg",
        xmp_segment("GCamera:MicroVideo=\"1\" GCamera:MicroVideoOffset=\"" + v + "\">"), *mp4_);
    write_file(dir_->path() / "PXL_1.MOV", "movie");
    auto companion = media::find_still_companion(p);
    ASSERT_TRUE(companion);
    // For an embedded movie the companion's path is the photo itself, and offset and length cut
    // the movie out of it. The sibling .MOV exists here but is passed over.
    EXPECT_EQ(companion->path, p.string());
    EXPECT_EQ(companion->offset, int64_t(fs::file_size(p) - mp4_->size()));
    EXPECT_EQ(companion->length, int64_t(mp4_->size()));

    // A JPEG too small to hold a movie still finds its Live Photo movie.
    write_file(dir_->path() / "PXL_2.jpg", std::string(31, 'j'));
    write_file(dir_->path() / "PXL_2.MOV", "movie");
    companion = media::find_still_companion(dir_->path() / "PXL_2.jpg");
    ASSERT_TRUE(companion);
    EXPECT_EQ(companion->path, (dir_->path() / "PXL_2.MOV").string());
    EXPECT_EQ(companion->offset, 0);
    // The five bytes of "movie": the length is the sibling's file size, and its content isn't
    // checked for being a video.
    EXPECT_EQ(companion->length, 5);
}
