// The date write-back's byte-level editing: which bytes a change touches in an
// EXIF block and in each container, and that the journal's edits take it back.

#include <gtest/gtest.h>

#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/exif.hpp"
#include "media/png_chunks.hpp"
#include "media/tiff_dates.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;

namespace {

const std::string kNewDateText = "2019:07:04 18:30:05";
const std::string kOldDate = "2015:05:05 10:00:00";

std::optional<std::string> text_of(std::string_view block, DateTag t) {
    auto tags = tiff_date_tags(block);
    EXPECT_TRUE(tags) << tags.error();
    if (!tags) return std::nullopt;
    for (const auto& s : *tags)
        if (s.tag == t) return saved_tag_text(s);
    return std::nullopt;
}

// Positions where two strings of equal length differ.
std::vector<std::size_t> differing(const std::string& a, const std::string& b) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i)
        if (a[i] != b[i]) out.push_back(i);
    return out;
}

// A block whose maker note is found by an offset from the TIFF header, as
// Canon's is: the note must stay readable at that offset.
std::string block_with_maker_note(bool with_date) {
    TiffBuilder b;
    b.ascii(Dir::Primary, 0x010F, "Canon").ascii(Dir::Exif, 0x9004, kOldDate);
    if (with_date) b.ascii(Dir::Exif, 0x9003, kOldDate);
    b.raw(Dir::Exif, 0x927C, 7, 16, "NOTE-AT-ITS-SPOT");
    return b.build();
}

}  // namespace

TEST(DateTags, ADateOfTheSameLengthIsWrittenWhereItLies) {
    const std::string block = block_with_maker_note(true);
    const DateTagTarget targets[] = {{DateTag::Original, kNewDateText}, {DateTag::Digitized, kNewDateText}};
    auto out = tiff_with_date_tags(block, targets, 1 << 16);
    ASSERT_TRUE(out) << out.error();
    ASSERT_EQ(out->size(), block.size());
    // Only the date characters changed: "2019:07:04 18:30:05" against "2015:05:05 10:00:00".
    EXPECT_LE(differing(block, *out).size(), 2 * 9u);
    EXPECT_EQ(text_of(*out, DateTag::Original), kNewDateText);
    EXPECT_EQ(text_of(*out, DateTag::Digitized), kNewDateText);
    EXPECT_NE(out->find("NOTE-AT-ITS-SPOT"), std::string::npos);
}

TEST(DateTags, AMissingTagMovesOnlyItsIfd) {
    for (bool exif_ifd : {true, false}) {
        const std::string block = exif_ifd ? block_with_maker_note(false)
                                           : TiffBuilder().ascii(Dir::Primary, 0x010F, "Canon").build();
        const DateTagTarget targets[] = {{DateTag::Original, kNewDateText}, {DateTag::Modified, kNewDateText}};
        auto out = tiff_with_date_tags(block, targets, 1 << 16);
        ASSERT_TRUE(out) << out.error();
        ASSERT_GT(out->size(), block.size());
        // Everything that was in the block is still where it was, but for the
        // pointers to the moved IFDs (the header's and IFD0's Exif pointer).
        EXPECT_LE(differing(block, *out).size(), 8u) << exif_ifd;
        if (exif_ifd) EXPECT_EQ(out->find("NOTE-AT-ITS-SPOT"), block.find("NOTE-AT-ITS-SPOT"));
        EXPECT_EQ(text_of(*out, DateTag::Original), kNewDateText);
        EXPECT_EQ(text_of(*out, DateTag::Modified), kNewDateText);
        // The program's own reader finds the maker note and the make as before.
        auto read = exif::read_exif_tiff_block(
            std::span(reinterpret_cast<const uint8_t*>(out->data()), out->size()));
        ASSERT_EQ(read.status, exif::ReadStatus::Ok);
        EXPECT_EQ(exif_text_field(read.exif, exif::Ifd::Primary, 0x010F), "Canon");
        if (exif_ifd) {
            const exif::Field* note = read.exif.find(exif::Ifd::Exif, 0x927C);
            ASSERT_TRUE(note);
            EXPECT_EQ(note->count, 16u);
        }
    }
}

TEST(DateTags, RemovalsShortenTheIfdInPlaceAndRestoresPutTagsBack) {
    const std::string block = block_with_maker_note(true);
    const DateTagTarget remove[] = {{DateTag::Original, std::nullopt}, {DateTag::Digitized, std::nullopt}};
    auto out = tiff_with_date_tags(block, remove, 1 << 16);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(out->size(), block.size());
    EXPECT_EQ(text_of(*out, DateTag::Original), std::nullopt);
    EXPECT_EQ(text_of(*out, DateTag::Digitized), std::nullopt);
    auto read = exif::read_exif_tiff_block(std::span(reinterpret_cast<const uint8_t*>(out->data()), out->size()));
    ASSERT_EQ(read.status, exif::ReadStatus::Ok);
    ASSERT_TRUE(read.exif.find(exif::Ifd::Exif, 0x927C));

    // A text longer than the tag holds, or of another type: the entry is replaced.
    const std::string short_date =
        TiffBuilder().raw(Dir::Exif, 0x9003, 2, 11, std::string("2015:05:05\0", 11)).build();
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    auto grown = tiff_with_date_tags(short_date, set, 1 << 16);
    ASSERT_TRUE(grown) << grown.error();
    EXPECT_EQ(text_of(*grown, DateTag::Original), kNewDateText);
    // Past the container's limit nothing is made.
    EXPECT_FALSE(tiff_with_date_tags(short_date, set, short_date.size() + 4));
    // Nothing to set in a file without EXIF: no block at all.
    auto none = tiff_with_date_tags("", remove, 1 << 16);
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    auto fresh = tiff_with_date_tags("", set, 1 << 16);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(text_of(*fresh, DateTag::Original), kNewDateText);
}

TEST(DateTags, ContainersGrowOnlyWhereTheBlockGrows) {
    const std::string tiff = TiffBuilder().ascii(Dir::Primary, 0x010F, "X").ascii(Dir::Exif, 0x9003, kOldDate).build();
    // The encoder's JPEG starts with its JFIF segment.
    const std::string jpeg = encode_jpeg(8, 8);
    ASSERT_EQ(jpeg.substr(2, 2), "\xFF\xE0");
    const std::string app0 = jpeg.substr(2, 2 + (std::size_t(uint8_t(jpeg[4])) << 8 | uint8_t(jpeg[5])));
    const std::string jfif = jpeg;
    struct Case {
        const char* name;
        std::string file;
    } cases[] = {
        {"jpeg with date", with_exif(jpeg, tiff)},
        {"jpeg without exif", jfif},
        {"png with date", encode_png(8, 8, tiff)},
        {"png without exif", encode_png(8, 8)},
        {"webp with date", webp_with_exif(8, 8, tiff)},
        {"tiff", tiff},
    };
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    for (const auto& c : cases) {
        auto edits = plan_date_tag_edits(c.file, set);
        ASSERT_TRUE(edits) << c.name << ": " << edits.error();
        ASSERT_TRUE(byte_edits_well_formed(*edits, c.file.size())) << c.name;
        const std::string changed = apply_byte_edits(c.file, *edits);
        auto tags = read_date_tags(changed);
        ASSERT_TRUE(tags) << c.name;
        ASSERT_EQ(tags->size(), 1u) << c.name;
        EXPECT_EQ(saved_tag_text(tags->front()), kNewDateText) << c.name;
        // The journal's form of the inverse gives the file back exactly.
        auto back = decode_byte_edits(encode_byte_edits(inverse_byte_edits(c.file, *edits)));
        ASSERT_TRUE(back) << c.name;
        EXPECT_EQ(apply_byte_edits(changed, *back), c.file) << c.name;
        if (std::string(c.name).ends_with("with date") || std::string(c.name) == "tiff") {
            EXPECT_EQ(changed.size(), c.file.size()) << c.name;
            EXPECT_LE(differing(c.file, changed).size(), 9u + 4u) << c.name;  // the date, and a PNG's CRC
        }
    }
    // A new APP1 goes after the JFIF segment, which must stay first.
    auto edits = plan_date_tag_edits(jfif, set);
    ASSERT_TRUE(edits);
    const std::string changed = apply_byte_edits(jfif, *edits);
    EXPECT_EQ(changed.substr(0, 2 + app0.size()), jfif.substr(0, 2 + app0.size()));
    EXPECT_EQ(changed.substr(2 + app0.size(), 2), "\xFF\xE1");
    // A PNG's new chunk follows IHDR and carries a valid CRC.
    const std::string png = encode_png(8, 8);
    auto png_edits = plan_date_tag_edits(png, set);
    ASSERT_TRUE(png_edits);
    const std::string png_out = apply_byte_edits(png, *png_edits);
    std::string rebuilt;
    ASSERT_EQ(png_with_exif(png_out, "", rebuilt), std::nullopt);
    EXPECT_EQ(png_out.substr(33 + 4, 4), "eXIf");
    // Neither a date in a file that holds none nor a file of another kind is made up.
    const DateTagTarget remove[] = {{DateTag::Original, std::nullopt}};
    auto nothing = plan_date_tag_edits(png, remove);
    ASSERT_TRUE(nothing);
    EXPECT_TRUE(nothing->empty());
    EXPECT_FALSE(plan_date_tag_edits("GIF89a....", set));
}
