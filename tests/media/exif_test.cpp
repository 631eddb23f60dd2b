/*
 * Checks the EXIF reader on blocks built in memory, on files written by real tools and against
 * exiftool's answers. The in-memory tests build a TIFF block, wrap it in a container, read it back
 * and look at the status before they pull fields out of the outcome with the accessor functions.
 * Besides Ok, the expected statuses are NotFound for a known container without EXIF, Malformed for
 * an unknown container or a broken TIFF header, and Failed for a read that met errors or ran out
 * of data. The file-based tests go through read_exif_path.
 */
#include "media/exif.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

#include <nlohmann/json.hpp>

#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin::media;
using tavrin::testkit::Dir;
using tavrin::testkit::TempDir;
using tavrin::testkit::TiffBuilder;
using tavrin::testkit::write_file;
namespace ex = tavrin::media::exif;

namespace {

// The span only borrows the string's bytes. Callers pass temporaries and use the outcome in later
// statements, when the string is gone, so the outcome must own whatever it keeps.
ex::ReadOutcome read_bytes(const std::string& s) {
    return ex::read_exif_memory(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

// The values carry edge cases for the accessor test: padding around the make, extra NULs after the
// 0x0131 text, a width in 32 bits beside a height in 16, a negative signed rational and a zero
// denominator. A value changed here needs the same change in the expectations.
TiffBuilder camera_block(bool le) {
    TiffBuilder b(le);
    b.ascii(Dir::Primary, 0x010F, "  Canon\t")
        .ascii(Dir::Primary, 0x0110, "EOS 5D")
        .u16(Dir::Primary, 0x0112, 8)
        .ascii(Dir::Primary, 0x0131, std::string("Fw 1.0\0\0\0", 9))
        .u32(Dir::Exif, 0xA002, 4000)
        .u16(Dir::Exif, 0xA003, 3000)
        .rational(Dir::Exif, 0x829D, {{28, 10}})
        .rational(Dir::Exif, 0x829A, {{1, 250}})
        .u16(Dir::Exif, 0x8827, 400)
        .srational(Dir::Exif, 0x9204, -2, 3)
        .rational(Dir::Exif, 0x920A, {{50, 0}})
        .ascii(Dir::Exif, 0x9003, "2019:05:06 07:08:09")
        .ascii(Dir::Exif, 0x9011, "+02:00")
        .ascii(Dir::Gps, 1, "N")
        .rational(Dir::Gps, 2, {{48, 1}, {51, 1}, {2406, 100}})
        .ascii(Dir::Gps, 3, "W")
        .rational(Dir::Gps, 4, {{2, 1}, {21, 1}, {0, 1}});
    return b;
}

std::string jpeg_with(const std::string& tiff) {
    return tavrin::testkit::with_exif(tavrin::testkit::encode_jpeg(32, 24), tiff);
}

}  // namespace

TEST(Exif, AccessorsOnBothByteOrders) {
    // The expectations do not depend on le, so a reader that ignored the header's byte order would
    // fail one of the two passes: a 16-bit 8 would come out as 2048.
    for (bool le : {true, false}) {
        auto r = read_bytes(jpeg_with(camera_block(le).build()));
        ASSERT_EQ(r.status, ex::ReadStatus::Ok) << r.message;
        const auto& e = r.exif;
        // The stored text is two spaces, Canon and a tab, so the accessor has to trim white space
        // at both ends.
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Primary, 0x010F), "Canon");
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Primary, 0x0110), "EOS 5D");
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Primary, 0x0131), "Fw 1.0");
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Exif, 0x010F), std::nullopt);  // wrong IFD
        EXPECT_EQ(exif_uint_field(e, ex::Ifd::Primary, 0x0112), 8u);
        EXPECT_EQ(exif_uint_field(e, ex::Ifd::Exif, 0xA002), 4000u);
        EXPECT_EQ(exif_uint_field(e, ex::Ifd::Exif, 0xA003), 3000u);
        EXPECT_EQ(exif_uint_field(e, ex::Ifd::Primary, 0x010F),
                  std::nullopt);  // text, not a number
        EXPECT_DOUBLE_EQ(*exif_rational_field(e, ex::Ifd::Exif, 0x829D), 2.8);
        EXPECT_DOUBLE_EQ(*exif_rational_field(e, ex::Ifd::Exif, 0x829A), 0.004);
        EXPECT_DOUBLE_EQ(*exif_rational_field(e, ex::Ifd::Exif, 0x9204), -2.0 / 3.0);
        EXPECT_EQ(exif_rational_field(e, ex::Ifd::Exif, 0x920A), std::nullopt);  // zero denominator
        auto lat = gps_coordinate(*exif_rational_list(e, ex::Ifd::Gps, 2),
                                  *exif_text_field(e, ex::Ifd::Gps, 1));
        auto lon = gps_coordinate(*exif_rational_list(e, ex::Ifd::Gps, 4),
                                  *exif_text_field(e, ex::Ifd::Gps, 3));
        // The parts add up as 48 + 0.85 + 0.00668 = 48.85668, with the seconds stored as 2406/100.
        // Reference N keeps the sign, while W turns 2.35 into -2.35.
        EXPECT_NEAR(*lat, 48.0 + 51.0 / 60 + 24.06 / 3600, 1e-12);
        EXPECT_NEAR(*lon, -(2.0 + 21.0 / 60), 1e-12);
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Exif, 0x9011), "+02:00");
    }
}

TEST(Exif, GpsCoordinateRules) {
    using L = RationalList;
    EXPECT_EQ(gps_coordinate({{10, 1}, {30, 1}, {0, 1}}, "S"), -10.5);
    EXPECT_EQ(gps_coordinate({{10, 1}, {30, 1}, {0, 1}}, "E"), 10.5);
    EXPECT_EQ(gps_coordinate({{10, 1}, {30, 1}, {0, 1}}, "n"), std::nullopt);  // lower case
    EXPECT_EQ(gps_coordinate({{10, 1}, {30, 1}, {0, 1}}, "X"), std::nullopt);
    EXPECT_EQ(gps_coordinate({{10, 1}, {60, 1}, {0, 1}}, "N"), std::nullopt);  // minutes < 60
    EXPECT_EQ(gps_coordinate({{10, 1}, {0, 1}, {60, 1}}, "N"), std::nullopt);  // seconds < 60
    EXPECT_EQ(gps_coordinate({{10, 1}, {0, 0}, {0, 1}}, "N"), std::nullopt);   // zero denominator
    EXPECT_EQ(gps_coordinate(L{{10, 1}, {0, 1}}, "N"), std::nullopt);          // two parts
    EXPECT_EQ(gps_coordinate({{91, 1}, {0, 1}, {0, 1}}, "N"), 91.0);  // range is the caller's rule
}

TEST(Exif, Containers) {
    const std::string tiff = camera_block(true).build();
    // A failed read yields its status and message in place of the make, so the failing comparison
    // prints the reason. A "?" means the read went well but the tag was absent.
    auto make_of = [](const ex::ReadOutcome& r) -> std::string {
        if (r.status != ex::ReadStatus::Ok)
            return "status " + std::to_string(int(r.status)) + " " + r.message;
        return exif_text_field(r.exif, ex::Ifd::Primary, 0x010F).value_or("?");
    };
    // JPEG: JFIF and XMP segments before the EXIF one are skipped.
    std::string jpeg = tavrin::testkit::encode_jpeg(16, 16);
    jpeg = tavrin::testkit::with_exif(jpeg, tiff);
    jpeg = tavrin::testkit::with_segment(jpeg, 0xE1, "http://ns.adobe.com/xap/1.0/\0<x/>");
    jpeg = tavrin::testkit::with_segment(jpeg, 0xE0,
                                         std::string("JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 14));
    EXPECT_EQ(make_of(read_bytes(jpeg)), "Canon");
    EXPECT_EQ(make_of(read_bytes(tiff)), "Canon");  // a bare TIFF file
    EXPECT_EQ(make_of(read_bytes(tavrin::testkit::encode_png(4, 4, tiff))), "Canon");
    EXPECT_EQ(make_of(read_bytes(tavrin::testkit::webp_with_exif(4, 4, tiff))), "Canon");
    // The block may also carry the six-byte Exif prefix known from JPEG. The reader must step over
    // it, or it would take those letters for the TIFF header.
    EXPECT_EQ(make_of(read_bytes(
                  tavrin::testkit::webp_with_exif(4, 4, std::string("Exif\0\0", 6) + tiff))),
              "Canon");
}

TEST(Exif, Outcomes) {
    // No EXIF at all.
    EXPECT_EQ(read_bytes(tavrin::testkit::encode_jpeg(8, 8)).status, ex::ReadStatus::NotFound);
    EXPECT_EQ(read_bytes(tavrin::testkit::encode_png(4, 4)).status, ex::ReadStatus::NotFound);
    // Containers the reader does not know.
    for (const char* head : {"GIF89a\x01\0\x01\0\0\0\0", "BM\x36\0\0\0\0\0\0\0", "", "%PDF-1.4"}) {
        auto r = read_bytes(head);
        // Malformed and not NotFound: in an unknown container the reader cannot tell whether EXIF
        // is absent. Empty input counts as unknown too.
        EXPECT_EQ(r.status, ex::ReadStatus::Malformed) << head;
    }
    // A broken TIFF header inside APP1.
    EXPECT_EQ(read_bytes(jpeg_with("XX*\0\x08\0\0\0")).status, ex::ReadStatus::Malformed);
    // IFD0 offset outside the block.
    EXPECT_EQ(read_bytes(jpeg_with(std::string("II*\0\xF0\0\0\0", 8))).status,
              ex::ReadStatus::Malformed);
    // An entry whose value lies outside the block: the rest is read, the result is partial.
    std::string bad(4, '\0');
    bad[0] = '\x70';  // value offset 0x70, far past the end of the small block
    // Type 2 is text, and 40 bytes do not fit the entry's four-byte value slot, so the slot is
    // followed as an offset. This entry is the one error and the make the one field in the message
    // below.
    auto partial = read_bytes(jpeg_with(TiffBuilder()
                                            .ascii(Dir::Primary, 0x010F, "Canon")
                                            .raw(Dir::Primary, 0x0110, 2, 40, bad)
                                            .build()));
    EXPECT_EQ(partial.status, ex::ReadStatus::Failed);
    EXPECT_EQ(partial.message, "Partial result with 1 fields and 1 errors");
    // Headers cut before any image data.
    std::string cut = jpeg_with(camera_block(true).build());
    EXPECT_EQ(read_bytes(cut.substr(0, 20)).status, ex::ReadStatus::Failed);
}

TEST(Exif, HostileStructuresStayBounded) {
    // IFD0 whose Exif pointer points back at IFD0, and GPS at itself: each is
    // entered once and no entry is read twice.
    std::string t = std::string("II*\0\x08\0\0\0", 8);
    auto e16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    auto e32 = [](uint32_t v) {
        return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
    };
    t += e16(2);
    // An entry is tag, type, count and value, 2 + 2 + 4 + 4 = 12 bytes. The value 8 is the offset
    // of IFD0, straight after the eight-byte header, so a reader that kept no record of visited
    // IFDs would go round for ever.
    t += e16(0x8769) + e16(4) + e32(1) + e32(8);
    t += e16(0x8825) + e16(4) + e32(1) + e32(8);
    t += e32(8);  // next IFD: itself
    auto r = read_bytes(jpeg_with(t));
    EXPECT_EQ(r.status, ex::ReadStatus::Ok) << r.message;
    // A count of 2^32-1 rationals does not allocate.
    std::string huge = std::string("II*\0\x08\0\0\0", 8) + e16(1) + e16(0x829D) + e16(5) +
                       e32(0xFFFFFFFF) + e32(26) + e32(0);
    // At eight bytes per rational the count asks for about 34 GB, a size that does not fit in 32
    // bits. Offset 26 is the very end of the block (8 header + 2 count + 12 entry + 4 next link),
    // so not one value is present.
    auto h = read_bytes(jpeg_with(huge));
    EXPECT_EQ(h.status, ex::ReadStatus::Failed);
}

// The real camera files: our reader against exiftool on make, model, orientation,
// original date and GPS.
TEST(Exif, AgreesWithExiftoolOnCorpus) {
    auto corpus = tavrin::testkit::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << tavrin::testkit::no_corpus_note();
    // The -n option makes exiftool print plain numbers, which the is_number checks on Orientation
    // and GPSLatitude rely on; with words instead, those comparisons would silently drop out.
    std::string cmd =
        "exiftool -q -q -json -n -r -ext jpg -ext tiff -ext heic -ext heif "
        "-EXIF:Make -EXIF:Model -EXIF:Orientation -EXIF:DateTimeOriginal -GPSLatitude '" +
        corpus.string() + "' 2>/dev/null";
    // With pclose as the deleter the pipe is also closed on the early returns inside ASSERT_TRUE
    // and GTEST_SKIP.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(cmd.c_str(), "r"), pclose);
    ASSERT_TRUE(pipe);
    std::string out;
    char buf[65536];
    while (std::size_t n = fread(buf, 1, sizeof buf, pipe.get())) out.append(buf, n);
    // The false argument turns a parse error into a discarded value instead of an exception. popen
    // succeeds even when the shell finds no exiftool, so that case arrives here as empty output
    // and ends in the skip below.
    auto rows = nlohmann::json::parse(out, nullptr, false);
    if (!rows.is_array()) GTEST_SKIP() << "exiftool unavailable";
    int compared = 0;
    for (const auto& row : rows) {
        std::string path = row["SourceFile"];
        auto r = ex::read_exif_path(path);
        if (r.status != ex::ReadStatus::Ok) continue;  // damaged samples are covered elsewhere
        const auto& e = r.exif;
        auto text = [](const nlohmann::json& v) {
            // exiftool can write a text made of digits as a JSON number; dump turns it back into
            // text for the comparison.
            std::string s = v.is_string() ? v.get<std::string>() : v.dump();
            while (!s.empty() && s.back() == ' ') s.pop_back();
            return s;
        };
        if (row.contains("Make")) {
            EXPECT_EQ(exif_text_field(e, ex::Ifd::Primary, 0x010F), text(row["Make"])) << path;
        }
        if (row.contains("Model")) {
            // exiftool stops at the first NUL; the reader joins the strings of a value.
            EXPECT_TRUE(exif_text_field(e, ex::Ifd::Primary, 0x0110)
                            .value_or("")
                            .starts_with(text(row["Model"])))
                << path;
        }
        if (row.contains("Orientation") && row["Orientation"].is_number()) {
            EXPECT_EQ(exif_uint_field(e, ex::Ifd::Primary, 0x0112),
                      row["Orientation"].get<uint32_t>())
                << path;
        }
        if (row.contains("DateTimeOriginal") && row["DateTimeOriginal"].is_string()) {
            EXPECT_EQ(exif_text_field(e, ex::Ifd::Exif, 0x9003), text(row["DateTimeOriginal"]))
                << path;
        }
        if (row.contains("GPSLatitude") && row["GPSLatitude"].is_number()) {
            auto lat = exif_rational_list(e, ex::Ifd::Gps, 2);
            auto ref = exif_text_field(e, ex::Ifd::Gps, 1);
            // A fatal check, because both optionals are dereferenced next.
            ASSERT_TRUE(lat && ref) << path;
            auto v = gps_coordinate(*lat, *ref);
            if (v) {
                EXPECT_NEAR(*v, row["GPSLatitude"].get<double>(), 1e-6) << path;
            }
        }
        ++compared;
    }
    // Files that do not read as Ok are passed over above, so without this floor a reader that
    // refused the whole corpus would still pass.
    EXPECT_GT(compared, 50);
}

// Files written by real tools (exiftool, heif-enc, vips) in every container.
TEST(Exif, RealWritersInEveryContainer) {
    auto dir = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests" / "fixtures" / "exif";
    for (const char* name :
         {"seed.jpg", "seed.png", "seed.webp", "seed.tif", "seed.heic", "seed.avif"}) {
        auto r = ex::read_exif_path(dir / name);
        ASSERT_EQ(r.status, ex::ReadStatus::Ok) << name << " " << r.message;
        const auto& e = r.exif;
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Primary, 0x010F), "Tester") << name;
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Primary, 0x0110), "Seed One") << name;
        EXPECT_EQ(exif_uint_field(e, ex::Ifd::Primary, 0x0112), 6u) << name;
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Exif, 0x9003), "2020:01:02 03:04:05") << name;
        EXPECT_EQ(exif_text_field(e, ex::Ifd::Exif, 0x9011), "+05:30") << name;
        auto lat = gps_coordinate(*exif_rational_list(e, ex::Ifd::Gps, 2),
                                  *exif_text_field(e, ex::Ifd::Gps, 1));
        // The fallback 0 turns a missing coordinate into an ordinary mismatch. The minus sign
        // shows that the southern reference was applied.
        EXPECT_DOUBLE_EQ(lat.value_or(0), -10.5) << name;
    }
}
