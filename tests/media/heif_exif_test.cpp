// The HEIF Exif-item rewriter over small hand-made files: where the new block
// goes, what stays byte for byte, and the files it keeps away from.

#include "media/heif_exif.hpp"

#include "media/date_exif.hpp"
#include "media/exif.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using namespace tavrin::media;

namespace {

std::string be(uint64_t v, int bytes) {
    std::string out;
    for (int k = bytes - 1; k >= 0; --k) out += char((v >> (8 * k)) & 0xFF);
    return out;
}

std::string box(const std::string& type, const std::string& body) {
    return be(8 + body.size(), 4) + type + body;
}

std::string full_box(const std::string& type, int version, const std::string& body) {
    return box(type, be(version, 1) + be(0, 3) + body);
}

std::string infe(uint16_t id, const std::string& type) {
    return full_box("infe", 2, be(id, 2) + be(0, 2) + type + std::string(1, '\0'));
}

struct Item {
    uint16_t id;
    uint16_t method;
    uint32_t offset, length;
};

// iloc version 1, offsets and lengths of four bytes, no base offset.
std::string iloc(const std::vector<Item>& items) {
    std::string body = std::string("\x44\x00", 2) + be(items.size(), 2);
    for (const auto& it : items)
        body += be(it.id, 2) + be(it.method, 2) + be(0, 2) + be(1, 2) + be(it.offset, 4) +
                be(it.length, 4);
    return full_box("iloc", 1, body);
}

const std::string kOld = std::string("\0\0\0\6Exif\0\0", 10) + "II*\0old!";
const std::string kTiff = std::string("MM\0*\0\0\0\x08\0\0\0\0\0\0", 14);

// ftyp, meta, then an mdat holding picture bytes and the Exif item. The meta box
// has a fixed size, so the offsets can be worked out before it is built.
std::string file(uint16_t exif_method = 0, bool open_ended = false, bool exif_item = true,
                 bool picture_to_end = false, bool primary = false, const std::string& properties = {}) {
    std::string ftyp = box("ftyp", "heic" + be(0, 4) + "mif1heic");
    auto make_meta = [&](uint32_t mdat_body) {
        std::string iinf =
            full_box("iinf", 0, be(exif_item ? 2 : 1, 2) + infe(1, "hvc1") +
                                    (exif_item ? infe(2, "Exif") : std::string()));
        return full_box("meta", 0,
                        full_box("hdlr", 0, be(0, 4) + "pict" + std::string(13, '\0')) +
                            (primary ? full_box("pitm", 0, be(1, 2)) : std::string()) + properties + iinf +
                            iloc({{1, 0, mdat_body, picture_to_end ? 0u : 6u}, {2, exif_method, mdat_body + 6,
                                                         uint32_t(kOld.size())}}));
    };
    const uint32_t mdat_body = uint32_t(ftyp.size() + make_meta(0).size() + 8);
    std::string mdat = "PIXELS" + kOld;
    std::string mdat_box = open_ended ? be(0, 4) + "mdat" + mdat : box("mdat", mdat);
    return ftyp + make_meta(mdat_body) + mdat_box;
}

}  // namespace

TEST(HeifExif, PointsTheItemAtANewBoxAndReusesItNextTime) {
    for (bool open_ended : {false, true}) {
        const std::string in = file(0, open_ended);
        std::string out;
        ASSERT_EQ(heif_with_exif(in, kTiff, out), std::nullopt);
        const std::string payload = std::string("\0\0\0\6Exif\0\0", 10) + kTiff;
        ASSERT_EQ(out.size(), in.size() + 8 + payload.size());
        EXPECT_EQ(out.substr(in.size()), box("mdat", payload));
        // The picture and the old block stay where they were; the Exif item's
        // extent now names the new block; nothing else in the file changed.
        const std::size_t pos = in.find("PIXELS");
        EXPECT_EQ(out.substr(pos, 6 + kOld.size()), in.substr(pos, 6 + kOld.size()));
        const std::string exif_entry = be(2, 2) + be(0, 2) + be(0, 2) + be(1, 2);
        const std::size_t at = in.find(exif_entry) + exif_entry.size();
        EXPECT_EQ(out.substr(at, 8), be(in.size() + 8, 4) + be(payload.size(), 4));
        std::string expected = in;
        expected.replace(at, 8, out.substr(at, 8));
        if (open_ended) expected.replace(pos - 8, 4, be(in.size() - (pos - 8), 4));
        EXPECT_EQ(out.substr(0, in.size()), expected);

        std::string again;
        ASSERT_EQ(heif_with_exif(out, kTiff, again), std::nullopt);
        EXPECT_EQ(again, out);
        const std::string longer = kTiff + "more";
        ASSERT_EQ(heif_with_exif(out, longer, again), std::nullopt);
        EXPECT_EQ(again.size(), out.size() + 4);
        std::string grown = out.substr(0, in.size());
        grown.replace(at + 4, 4, be(payload.size() + 4, 4));
        EXPECT_EQ(again.substr(0, in.size()), grown);
    }
}

TEST(HeifExif, AnItemRunningToTheEndOfTheFileKeepsItsBytes) {
    // Length 0 means "to the end of the file": the appended block must not
    // become part of that item, so its length is written out.
    const std::string in = file(0, false, true, true);
    std::string out;
    ASSERT_EQ(heif_with_exif(in, kTiff, out), std::nullopt);
    const std::size_t pos = in.find("PIXELS");
    const std::string picture_entry = be(1, 2) + be(0, 2) + be(0, 2) + be(1, 2) + be(pos, 4);
    const std::size_t at = in.find(picture_entry) + picture_entry.size();
    EXPECT_EQ(in.substr(at, 4), be(0, 4));
    EXPECT_EQ(out.substr(at, 4), be(in.size() - pos, 4));
    std::string again;
    ASSERT_EQ(heif_with_exif(out, kTiff, again), std::nullopt);
    EXPECT_EQ(again, out);
}

TEST(HeifExif, KeepsAwayFromFilesItCannotRewriteSafely) {
    const std::string good = file();
    const struct {
        std::string in;
        std::string reason;
    } cases[] = {
        {"not a picture at all", "HEIF 文件的结构有误"},
        {good.substr(0, good.size() - 3), "HEIF 文件的结构有误"},
        {file(0, false, false), "HEIF 没有主图项"},
        {file(1), "HEIF 的 Exif 项的存放方式不能安全地改写"},
    };
    for (const auto& c : cases) {
        std::string out;
        EXPECT_EQ(heif_with_exif(c.in, kTiff, out), c.reason) << c.reason;
    }
}

TEST(HeifExif, AFileWithoutAnExifItemGetsOne) {
    const std::string in = file(0, false, false, false, true);
    auto none = heif_exif_item(in);
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->has_value());
    std::string out;
    ASSERT_EQ(heif_with_exif(in, kTiff, out), std::nullopt);
    const std::string payload = std::string("\0\0\0\6Exif\0\0", 10) + kTiff;
    auto item = heif_exif_item(out);
    ASSERT_TRUE(item) << item.error();
    ASSERT_TRUE(item->has_value());
    EXPECT_EQ(out.substr(std::size_t((*item)->start), std::size_t((*item)->length)), payload);
    EXPECT_EQ(out.substr(out.size() - payload.size() - 8), box("mdat", payload));
    // The picture moved with the grown meta box, and its location says so.
    const std::size_t pos_in = in.find("PIXELS"), pos_out = out.find("PIXELS");
    EXPECT_GT(pos_out, pos_in);
    EXPECT_NE(out.find(be(1, 2) + be(0, 2) + be(0, 2) + be(1, 2) + be(pos_out, 4)), std::string::npos);
    // The new item describes the primary picture.
    // (Item 2 has a location but no entry; the new item takes the next id.)
    EXPECT_NE(out.find("cdsc" + be(3, 2) + be(1, 2) + be(1, 2)), std::string::npos);
    EXPECT_NE(out.find(infe(3, "Exif")), std::string::npos);
    // A second write reuses the new box; the edits taken back give the file back.
    std::string again;
    ASSERT_EQ(heif_with_exif(out, kTiff, again), std::nullopt);
    EXPECT_EQ(again, out);
    auto edits = heif_exif_item_edits(in, payload);
    ASSERT_TRUE(edits);
    EXPECT_EQ(apply_byte_edits(out, inverse_byte_edits(in, *edits)), in);
}

// A colour profile among the picture's properties, or coded colour whose
// primaries are not sRGB's, is told; the Exif IFD a date write then makes says
// "uncalibrated" (0xFFFF) rather than sRGB (1).
TEST(HeifExif, TellsColoursOtherThanSrgb) {
    auto colr = [](const std::string& body) { return box("iprp", box("ipco", box("colr", body))); };
    auto nclx = [](uint16_t primaries) { return "nclx" + be(primaries, 2) + be(13, 2) + be(1, 2) + "\x80"; };
    const struct {
        const char* name;
        std::string properties;
        bool other;
    } cases[] = {
        {"no properties", "", false},
        {"an ICC profile", colr("prof" + std::string(40, 'P')), true},
        {"a restricted ICC profile", colr("rICC" + std::string(40, 'P')), true},
        {"Display P3 primaries", colr(nclx(12)), true},
        {"sRGB primaries", colr(nclx(1)), false},
    };
    const DateTagTarget set[] = {{DateTag::Original, "2019:07:04 18:30:05"}};
    for (const auto& c : cases) {
        const std::string heif = file(0, false, false, false, true, c.properties);
        EXPECT_EQ(heif_colour_not_srgb(heif), c.other) << c.name;
        auto edits = plan_date_tag_edits(heif, set);
        ASSERT_TRUE(edits) << c.name << ": " << edits.error();
        const std::string changed = apply_byte_edits(heif, *edits);
        auto read = exif::read_exif_memory(std::span(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()));
        ASSERT_EQ(read.status, exif::ReadStatus::Ok) << c.name;
        EXPECT_EQ(exif_uint_field(read.exif, exif::Ifd::Exif, 0xA001), c.other ? 0xFFFFu : 1u) << c.name;
    }
}
