/*
 * Builds small DNG, CR3, CRW, MRW and RW2 files in memory and checks which picture size
 * recorded_raw_size() reads back from them. Byte-order helpers sit at the bottom; the TIFF
 * builder, the box writer and the CIFF heap writer use them, and one function per format assembles
 * a whole file from the sizes a test passes in. size_of() puts such a string on disk, opens it and
 * returns the answer. The first test feeds intact files, the second cuts them short or overwrites
 * their offsets and lengths, where the answer must be nothing or the undamaged size.
 */
#include "media/raw_size.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "media/file_io.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin::media;
using tavrin::testkit::TempDir;
using tavrin::testkit::write_file;

// Named: the folder's tests compile as one unit, beside other builders of boxes.
namespace raw_size_fixtures {

std::string le16(uint16_t v) {
    return {char(v & 0xFF), char(v >> 8)};
}
std::string le32(uint32_t v) {
    return {char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
}
std::string be16(uint16_t v) {
    return {char(v >> 8), char(v & 0xFF)};
}
std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16 & 0xFF), char(v >> 8 & 0xFF), char(v & 0xFF)};
}

// A little-endian TIFF structure of several IFDs; IFD 0 is the header's, the
// others are reached through SubIFDs entries.
class Tiff {
  public:
    explicit Tiff(int ifds = 1) : ifds_(static_cast<std::size_t>(ifds)) {}
    // The index must be below the count given to the constructor, as nothing checks it here. A tag
    // put twice in one IFD keeps the later value.
    Tiff& put(int ifd, uint16_t tag, uint16_t type, uint32_t count, std::string bytes) {
        ifds_[std::size_t(ifd)][tag] = Entry{type, count, std::move(bytes)};
        return *this;
    }
    Tiff& shorts(int ifd, uint16_t tag, std::vector<uint16_t> v) {
        std::string b;
        for (auto x : v) b += le16(x);
        return put(ifd, tag, 3, uint32_t(v.size()), b);
    }
    Tiff& longs(int ifd, uint16_t tag, std::vector<uint32_t> v) {
        std::string b;
        for (auto x : v) b += le32(x);
        return put(ifd, tag, 4, uint32_t(v.size()), b);
    }
    // The count is of pairs, not of numbers: two rationals have count 2 and take 16 bytes.
    Tiff& rationals(int ifd, uint16_t tag, std::vector<std::pair<uint32_t, uint32_t>> v) {
        std::string b;
        for (auto [n, d] : v) b += le32(n) + le32(d);
        return put(ifd, tag, 5, uint32_t(v.size()), b);
    }
    Tiff& sub_ifds(int parent, std::vector<int> children) {
        // Offsets are not known until build(), so zeros hold the place, four bytes per child. The
        // entry has to exist already, because build() counts entries to lay out the IFDs.
        subs_[parent] = std::move(children);
        return put(parent, 0x014A, 4, uint32_t(subs_[parent].size()),
                   std::string(4 * subs_[parent].size(), '\0'));
    }
    // Lays out the header, then the IFDs back to back, then the values too long for their entries.
    // The magic must be four bytes, since IFD 0 is taken to start at 8.
    std::string build(std::string magic = std::string("II*\0", 4)) {
        std::vector<uint32_t> at;
        uint32_t pos = 8;
        for (auto& ifd : ifds_) {
            at.push_back(pos);
            // An IFD takes a two-byte count, 12 bytes per entry and a four-byte link. In dng() IFD
            // 0 has five entries, 66 bytes, so IFD 1 starts at 74; with its four entries, crop
            // included, it ends at 128.
            pos += 2 + 12 * uint32_t(ifd.size()) + 4;
        }
        // Must follow the loop above, which settles where the children start. The bytes keep their
        // length, so the layout stays valid.
        for (auto& [parent, children] : subs_) {
            std::string b;
            for (int c : children) b += le32(at[std::size_t(c)]);
            ifds_[std::size_t(parent)][0x014A].bytes = b;
        }
        std::string out = magic + le32(8), data;
        for (auto& ifd : ifds_) {
            out += le16(uint16_t(ifd.size()));
            for (auto& [tag, e] : ifd) {
                out += le16(tag) + le16(e.type) + le32(e.count);
                // A value of up to four bytes sits in the entry itself, padded with zeros: a
                // single short fills two bytes and leaves two.
                if (e.bytes.size() <= 4) {
                    out += e.bytes + std::string(4 - e.bytes.size(), '\0');
                } else {
                    // After the first loop pos is the end of the last IFD, where data will begin.
                    // The offset is taken before the value is appended, so it points at the
                    // value's first byte: 128 for the crop in dng().
                    out += le32(pos + uint32_t(data.size()));
                    data += e.bytes;
                }
            }
            // A zero link ends the chain, so the other IFDs can't be reached by following it from
            // IFD 0.
            out += le32(0);
        }
        return out + data;
    }

  private:
    // The count is in values of the given type, while bytes holds them already encoded in
    // little-endian order.
    struct Entry {
        uint16_t type = 0;
        uint32_t count = 0;
        std::string bytes;
    };
    // The map keeps the tags sorted, and TIFF wants the entries of an IFD in ascending order.
    std::vector<std::map<uint16_t, Entry>> ifds_;
    std::map<int, std::vector<int>> subs_;
};

constexpr uint16_t kDngVersion = 0xC612, kDefaultScale = 0xC61E, kDefaultCropSize = 0xC620;

// A DNG as cameras and converters write it: IFD0 a small preview, the raw in
// a SubIFD with its crop.
std::string dng(uint32_t raw_w, uint32_t raw_h, std::vector<uint32_t> crop,
                bool rational_crop = false) {
    Tiff t(2);
    // The preview has its own size, 256 by 171, so a reader that took IFD 0 for the picture would
    // give a wrong answer.
    t.longs(0, 0x00FE, {1}).longs(0, 0x0100, {256}).longs(0, 0x0101, {171});
    t.put(0, kDngVersion, 1, 4, std::string("\1\4\0\0", 4)).sub_ifds(0, {1});
    t.longs(1, 0x00FE, {0}).longs(1, 0x0100, {raw_w}).longs(1, 0x0101, {raw_h});
    // Needs two crop values. Doubling them over a denominator of 2 keeps the size, 6000 becoming
    // 12000/2, but a reader that ignores the denominator fails.
    if (rational_crop)
        t.rationals(1, kDefaultCropSize, {{crop[0] * 2, 2}, {crop[1] * 2, 2}});
    else if (!crop.empty())
        t.longs(1, kDefaultCropSize, crop);
    return t.build() + std::string(64, '\x10');
}

// The size counts its own four bytes and the type's four, so the type must be exactly four
// characters.
std::string box(const std::string& type, const std::string& payload) {
    return be32(uint32_t(8 + payload.size())) + type + payload;
}

// Canon CR3: ftyp "crx ", then moov with the metadata uuid box whose CMT1 is
// IFD0 and CMT2 the Exif IFD, each a TIFF structure of its own.
std::string cr3(std::optional<std::pair<uint16_t, uint16_t>> ifd0_size,
                std::optional<std::pair<uint16_t, uint16_t>> exif_size) {
    static const std::string canon_uuid(
        "\x85\xC0\xB6\x87\x82\x0F\x11\xE0\x81\x11\xF4\xCE\x46\x2B\x6A\x48", 16);
    std::string meta = box("CNCV", "CanonCR3_001/00.09.00/00.00.00");
    Tiff cmt1;
    cmt1.put(0, 0x010F, 2, 6, std::string("Canon\0", 6));
    if (ifd0_size)
        cmt1.shorts(0, 0x0100, {ifd0_size->first}).shorts(0, 0x0101, {ifd0_size->second});
    meta += box("CMT1", cmt1.build());
    if (exif_size) {
        Tiff cmt2;
        cmt2.shorts(0, 0xA002, {exif_size->first}).shorts(0, 0xA003, {exif_size->second});
        meta += box("CMT2", cmt2.build());
    }
    std::string ftyp = box("ftyp", std::string("crx ") + be32(1) + "crx isom");
    // A box with a 64-bit size before moov, and another uuid box inside it first.
    std::string large = be32(1) + "free" + be32(0) + be32(20) + "pad!";
    std::string moov =
        box("moov", box("uuid", std::string(16, '\x11') + "x") + box("uuid", canon_uuid + meta));
    return ftyp + large + moov + box("mdat", std::string(32, '\0'));
}

// Canon CRW (CIFF): header, then the root heap holding the ImageProps heap,
// which holds ImageInfo (width, height, pixel aspect, rotation, ...).
std::string ciff_heap(const std::string& data,
                      std::vector<std::tuple<uint16_t, uint32_t, uint32_t>> records) {
    // The heap is found from its end: the last four bytes give the table's position, which is the
    // length of the data. Record offsets count from the start of the heap.
    std::string table = le16(uint16_t(records.size()));
    for (auto [type, size, off] : records) table += le16(type) + le32(size) + le32(off);
    return data + table + le32(uint32_t(data.size()));
}
std::string crw(uint32_t w, uint32_t h) {
    std::string info = le32(w) + le32(h) + le32(0x3F800000) + le32(0) + le32(8) + le32(8) + le32(0);
    // ImageInfo is 28 bytes and a table with one record adds 16, so this heap is 44 bytes and the
    // root 60, placed right after the 26-byte header.
    std::string props = ciff_heap(info, {{0x1810, uint32_t(info.size()), 0}});
    std::string root = ciff_heap(props, {{0x300A, uint32_t(props.size()), 0}});
    return std::string("II", 2) + le32(26) + "HEAPCCDR" + le32(0x00010002) + std::string(8, '\0') +
           root;
}

// Minolta MRW: "\0MRM" and the length of its blocks; PRD gives the firmware,
// the sensor's height and width, then the picture's.
std::string mrw(uint16_t sensor_w, uint16_t sensor_h, uint16_t w, uint16_t h) {
    // Height comes before width in both pairs, the reverse of the parameters.
    std::string prd = std::string("21810002") + be16(sensor_h) + be16(sensor_w) + be16(h) +
                      be16(w) + std::string("\x0C\x0C\x52\0\0\0\0\x01", 8);
    // Put ahead of PRD so that a reader has to step over a block by its length.
    std::string wbg = std::string("\0WBG", 4) + be32(4) + std::string(4, '\1');
    std::string blocks = wbg + std::string("\0PRD", 4) + be32(uint32_t(prd.size())) + prd;
    return std::string("\0MRM", 4) + be32(uint32_t(blocks.size())) + blocks +
           std::string(32, '\x20');
}

// Panasonic RW2: "IIU\0" and IFD0 with the sensor's size and the picture's
// borders on it.
std::string rw2(uint16_t sensor_w, uint16_t sensor_h, uint16_t top, uint16_t left, uint16_t bottom,
                uint16_t right) {
    Tiff t;
    t.put(0, 0x0001, 7, 4, "0470");
    t.shorts(0, 0x0002, {sensor_w}).shorts(0, 0x0003, {sensor_h});
    t.shorts(0, 0x0004, {top})
        .shorts(0, 0x0005, {left})
        .shorts(0, 0x0006, {bottom})
        .shorts(0, 0x0007, {right});
    return t.build(std::string("IIU\0", 4)) + std::string(32, '\0');
}

// Reuses one file name in the directory, so a call replaces what the previous one wrote.
std::optional<Dimensions> size_of(const TempDir& dir, const std::string& bytes) {
    auto p = dir / "raw";
    write_file(p, bytes);
    File f = File::open(p);
    return recorded_raw_size(f);
}

}  // namespace raw_size_fixtures

using namespace raw_size_fixtures;

TEST(RawSize, TheCamerasRecordedPictureSize) {
    TempDir dir;
    struct Case {
        const char* what;
        std::string bytes;
        std::optional<Dimensions> size;
    };
    // For the RW2 borders the size is right minus left by bottom minus top: 5196 - 12 = 5184 and
    // 3896 - 8 = 3888. Crossed borders would make the width negative, and a right border of 5300
    // lies beyond the sensor's 5240.
    const Case cases[] = {
        {"DNG crop in the raw SubIFD", dng(6024, 4020, {6000, 4000}), Dimensions{6000, 4000}},
        {"DNG crop as rationals", dng(6024, 4020, {6000, 4000}, true), Dimensions{6000, 4000}},
        {"DNG without a crop", dng(6024, 4020, {}), std::nullopt},
        {"DNG crop larger than the raw", dng(6024, 4020, {6100, 4000}), std::nullopt},
        {"CR3 Exif dimensions",
         cr3(std::pair<uint16_t, uint16_t>{6000, 4000}, std::pair<uint16_t, uint16_t>{6000, 4000}),
         Dimensions{6000, 4000}},
        {"CR3 IFD0 alone", cr3(std::pair<uint16_t, uint16_t>{6720, 4480}, std::nullopt),
         Dimensions{6720, 4480}},
        {"CR3 without sizes", cr3(std::nullopt, std::nullopt), std::nullopt},
        {"CRW ImageInfo", crw(3072, 2048), Dimensions{3072, 2048}},
        {"MRW PRD", mrw(3016, 2008, 3008, 2000), Dimensions{3008, 2000}},
        {"MRW picture larger than the sensor", mrw(3016, 2008, 3024, 2000), std::nullopt},
        {"RW2 borders", rw2(5240, 3912, 8, 12, 3896, 5196), Dimensions{5184, 3888}},
        {"RW2 borders crossed", rw2(5240, 3912, 8, 5196, 3896, 12), std::nullopt},
        {"RW2 borders off the sensor", rw2(5240, 3912, 8, 12, 3896, 5300), std::nullopt},
        {"a plain TIFF", Tiff().longs(0, 0x0100, {64}).longs(0, 0x0101, {48}).build(),
         std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(size_of(dir, c.bytes), c.size) << c.what;
}

TEST(RawSize, DamagedFilesGiveNothingAndReadNothingOutside) {
    TempDir dir;
    const std::string whole[] = {
        dng(6024, 4020, {6000, 4000}),
        cr3(std::pair<uint16_t, uint16_t>{6000, 4000}, std::pair<uint16_t, uint16_t>{6000, 4000}),
        crw(3072, 2048), mrw(3016, 2008, 3008, 2000), rw2(5240, 3912, 8, 12, 3896, 5196)};
    // Every cut of every file: the tags are found whole or not at all.
    for (const std::string& bytes : whole) {
        auto full = size_of(dir, bytes);
        // Stops here if the whole file gives no size, as the loop below dereferences it.
        ASSERT_TRUE(full);
        for (std::size_t n = 0; n < bytes.size(); ++n) {
            auto cut = size_of(dir, bytes.substr(0, n));
            // A cut may still give the size, for instance one inside the padding after the tags.
            // In the CR3 both sizes are equal, so an answer from IFD 0 alone passes too.
            if (cut) {
                EXPECT_EQ(*cut, *full) << n;
            }
        }
    }
    // Offsets and lengths far past the end.
    std::string far = dng(6024, 4020, {6000, 4000});
    std::string sub_at = far;
    std::size_t sub_entry = sub_at.find(std::string("\x4A\x01\x04\x00", 4));
    ASSERT_NE(sub_entry, std::string::npos);
    // The entry's value lies 8 bytes in, after tag, type and count. With one child it is the
    // SubIFD offset itself; adding 16 to the new one would wrap to 0 in 32 bits.
    sub_at.replace(sub_entry + 8, 4, le32(0xFFFFFFF0));
    EXPECT_EQ(size_of(dir, sub_at), std::nullopt);
    std::string many = mrw(3016, 2008, 3008, 2000);
    many.replace(4, 4, be32(0xFFFFFFFF));  // blocks said to run past the file
    // The blocks themselves are intact, so the size is still expected.
    EXPECT_EQ(size_of(dir, many), (Dimensions{3008, 2000}));
    // The first block's contents start at byte 16, and 16 + 0xFFFFFFF0 is 0 in 32 bits. PRD comes
    // after this block and can no longer be reached.
    many.replace(12, 4, be32(0xFFFFFFF0));  // the first block's length
    EXPECT_EQ(size_of(dir, many), std::nullopt);
    // A CIFF heap that holds itself: the walk ends.
    std::string loop =
        ciff_heap(std::string(16, '\0'), {{0x300A, 16 + 2 + 10 + 4, 0}, {0x300B, 8, 0}});
    loop = ciff_heap(loop, {{0x300A, uint32_t(loop.size()), 0}});
    std::string looped = std::string("II", 2) + le32(26) + "HEAPCCDR" + le32(0x00010002) +
                         std::string(8, '\0') + loop;
    // No record written here has type 0x1810, under which crw() stores the size.
    EXPECT_EQ(size_of(dir, looped), std::nullopt);
}
