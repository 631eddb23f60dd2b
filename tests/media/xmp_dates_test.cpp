// The date fields of XMP packets: which ones are found, the form a corrected
// value takes, and how a change of length is taken up by the packet's padding
// or by its container.

#include <gtest/gtest.h>

#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/png_chunks.hpp"
#include "media/xmp_dates.hpp"
#include "support/media_fixtures.hpp"

using namespace tavrin;
using namespace tavrin::media;
using namespace tavrin::testkit;

namespace {

// Builds small XMP packets as text, puts them into JPEG, WebP, PNG and TIFF files, and checks how
// their dates are read, rewritten and given back. The helpers make the containers and walk them
// again, so that a stale length or CRC shows. The tests go from reading fields, to the text of a
// single value, to edits within a packet, to plans for a whole file. The last two share a cycle:
// read, plan edits, apply them, read again, then invert the edits and compare with the original
// bytes. The corrected time they start from is written EXIF's way, with colons in the date.
const std::string kXtDate = "2019:07:04 18:30:05";

// The padding lies between the closing xmpmeta tag and the end instruction, with a line break on
// either side of it, so even a packet with padding 0 has two line breaks there. `extra_ns` goes
// onto rdf:RDF, for cases where a prefix is declared above the description.
std::string xt_packet(const std::string& descriptions, std::size_t padding = 0,
                      const std::string& extra_ns = "") {
    return "<?xpacket begin='\xEF\xBB\xBF' id='W5M0MpCehiHzreSzNTczkc9d'?>\n"
           "<x:xmpmeta xmlns:x='adobe:ns:meta/'>\n"
           "<rdf:RDF xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'" +
           extra_ns + ">\n" + descriptions + "\n</rdf:RDF>\n</x:xmpmeta>\n" +
           std::string(padding, ' ') + "\n<?xpacket end='w'?>";
}

// "name=value;" for each field, or "error".
std::string xt_fields_of(std::string_view p) {
    // A field's value is UTF-8 whatever the packet's encoding, while its position and length count
    // bytes of the raw packet. The value is therefore encoded again before it is compared with the
    // bytes at that place; a wrong offset fails here even when the value itself was read well.
    auto read = read_xmp_packet(p);
    if (!read) return "error";
    std::string out;
    for (const auto& f : read->fields) {
        const std::string spelt =
            read->encoding == XmpEncoding::Utf8 ? f.value : utf16_text(f.value, read->encoding == XmpEncoding::Utf16Le);
        // EXPECT and not ASSERT: a fatal assertion returns without a value, which a function
        // answering a string cannot do.
        EXPECT_EQ(p.substr(f.at, f.len), spelt) << f.name;
        out += f.name + "=" + f.value + ";";
    }
    return out;
}

// Low byte first, as RIFF wants its sizes: 0x0102 gives the bytes 02 01 00 00.
std::string xt_le32(uint32_t v) {
    return {char(v), char(v >> 8), char(v >> 16), char(v >> 24)};
}

// A WebP with an EXIF chunk and then an XMP chunk holding `xmp`.
std::string xt_webp(const std::string& xmp) {
    std::string webp =
        webp_with_exif(8, 8, TiffBuilder().ascii(Dir::Exif, 0x9003, "2010:01:02 03:04:05").build());
    webp[20] = char(uint8_t(webp[20]) | 0x04);  // VP8X: XMP flag
    webp += "XMP " + xt_le32(uint32_t(xmp.size())) + xmp;
    // The chunk's size field above leaves out this pad byte, but the RIFF size below counts it.
    // That size is taken last, over everything except the first 8 bytes, which are the RIFF tag
    // and the size field itself.
    if (xmp.size() & 1) webp += '\0';
    const std::string riff = xt_le32(uint32_t(webp.size() - 8));
    return webp.replace(4, 4, riff);
}

// The length 29 is given so that the NUL ending the 28-character identifier is kept; a string made
// from the bare literal would stop before it, and the segment would not be marked as XMP.
std::string xt_jpeg(const std::string& xmp) {
    return with_segment(encode_jpeg(8, 8), 0xE1,
                        std::string("http://ns.adobe.com/xap/1.0/\0", 29) + xmp);
}

// The chunk goes in at offset 33, right after the 8-byte signature and the 25 bytes of IHDR
// (length 4, type 4, data 13, CRC 4). The 22 bytes before the packet are the 17-character keyword
// and five NULs: the keyword's end, the compression flag and method, and the ends of an empty
// language tag and an empty translated keyword.
std::string xt_png(const std::string& xmp) {
    const std::string png = encode_png(8, 8);
    return png.substr(0, 33) +
           png_chunk("iTXt", std::string("XML:com.adobe.xmp\0\0\0\0\0", 22) + xmp) + png.substr(33);
}

// The caller makes sure that four bytes follow `at`. Each goes through uint8_t first, since a
// plain char of 0x80 or more may be negative and would smear ones over the higher bits.
uint32_t xt_be32(const std::string& s, std::size_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}

// Whether every chunk of a PNG has the length and CRC its bytes call for.
bool xt_png_whole(const std::string& png) {
    // The walk starts after the signature. Twelve is what a chunk takes besides its data: length,
    // type and CRC. Each chunk is built afresh from its type and data and compared whole, which
    // covers the CRC without computing it here.
    std::size_t pos = 8;
    while (pos + 12 <= png.size()) {
        const uint32_t len = xt_be32(png, pos);
        if (pos + 12 + len > png.size()) return false;
        if (png_chunk(png.substr(pos + 4, 4), png.substr(pos + 8, len)) !=
            png.substr(pos, 12 + len))
            return false;
        pos += 12 + len;
    }
    // Stray bytes at the end, too few for another chunk, leave `pos` short of the size and fail
    // the file.
    return pos == png.size();
}

// Whether a JPEG's segments, walked by their lengths, lead to its scan.
bool xt_jpeg_whole(const std::string& jpeg) {
    // Starts past the two bytes of the SOI marker. A segment's length counts its own two bytes but
    // not the marker's, hence the 2 added for each step: a length of 16 moves on by 18. If a
    // packet grew and its length did not, the walk lands inside the packet, finds no 0xFF there
    // and answers false.
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        if (uint8_t(jpeg[pos + 1]) == 0xDA) return true;
        pos += 2 + (std::size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]));
    }
    return false;
}

}  // namespace

// Expected names carry the reader's own prefixes, not the packet's: a CreateDate written under
// `xap` comes out as `xmp:CreateDate`, because the namespace decides. Fields come in the order of
// the packet. A date inside a nested description, one with a structure, a comment or CDATA as its
// content, and an empty element are left out without making the packet an error.
TEST(XmpDates, FieldsAreFoundByTheirNamespaceAtTheTopOnly) {
    const std::string exif_ns = " xmlns:exif='http://ns.adobe.com/exif/1.0/'";
    // `fields` is what xt_fields_of should answer: an empty string means a packet that reads well
    // but holds no date, which is a different result from "error".
    struct Case {
        const char* name;
        std::string packet;
        std::string fields;
    } cases[] = {
        {"elements, with whitespace around the text",
         xt_packet(
             "<rdf:Description rdf:about=''" + exif_ns +
             ">\n <exif:DateTimeOriginal>\n  2010-01-02T03:04:05+01:00 </exif:DateTimeOriginal>\n"
             " <exif:ExposureTime>1/200</exif:ExposureTime>\n</rdf:Description>"),
         "exif:DateTimeOriginal=2010-01-02T03:04:05+01:00;"},
        {"attributes, under any prefix, declared on the description or above",
         xt_packet(
             "<rdf:Description rdf:about='' xmlns:xap='http://ns.adobe.com/xap/1.0/' "
             "xmlns:ps=\"http://ns.adobe.com/photoshop/1.0/\" xap:CreateDate='2010-01-02T03:04:05' "
             "ps:DateCreated=\"2010-01-02\" tiff:DateTime='2011-01-01T00:00:00Z' xap:Rating='4'/>",
             0, " xmlns:tiff='http://ns.adobe.com/tiff/1.0/'"),
         "xmp:CreateDate=2010-01-02T03:04:05;photoshop:DateCreated=2010-01-02;"
         "tiff:DateTime=2011-01-01T00:00:00Z;"},
        {"another document's dates in a pantry, a structure and a look-alike are not the photo's",
         xt_packet(
             "<rdf:Description rdf:about='' xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
             "xmlns:xmpMM='http://ns.adobe.com/xap/1.0/mm/' xmlns:o='http://example.com/other/' "
             "o:CreateDate='2001-01-01' xmp:ModifyDate='2010-01-02T03:04:05'>\n"
             "<xmpMM:Pantry><rdf:Bag><rdf:li><rdf:Description xmp:CreateDate='2002-02-02'>"
             "<xmp:MetadataDate>2003-03-03</xmp:MetadataDate></rdf:Description></rdf:li>"
             "</rdf:Bag></xmpMM:Pantry>\n"
             "<xmp:MetadataDate rdf:parseType='Resource'><rdf:value>2004</rdf:value>"
             "</xmp:MetadataDate>\n"
             "<xmp:CreateDate><!-- made --><![CDATA[2005]]></xmp:CreateDate><xmp:CreateDate/>\n"
             "</rdf:Description>"),
         "xmp:ModifyDate=2010-01-02T03:04:05;"},
        {"a namespace declared on an inner element ends with it",
         xt_packet("<rdf:Description rdf:about=''><a:x xmlns:xmp='http://ns.adobe.com/xap/1.0/'/>"
                   "<xmp:CreateDate>2010</xmp:CreateDate></rdf:Description>"),
         ""},
        {"a document type", "<!DOCTYPE x [<!ENTITY d '2010'>]>" + xt_packet(""), "error"},
        {"an element left open", xt_packet("<rdf:Description>"), "error"},
        {"elements closed out of order", xt_packet("<rdf:Description><a></rdf:Description></a>"),
         "error"},
        {"an attribute without quotes", xt_packet("<rdf:Description a=b/>"), "error"},
        {"UTF-32 text", std::string("<\0\0\0x\0\0\0/\0\0\0>\0\0\0", 16), "error"},
        {"no element at all", "<?xpacket begin='' id='x'?>  <?xpacket end='w'?>", "error"},
    };
    for (const auto& c : cases) EXPECT_EQ(xt_fields_of(c.packet), c.fields) << c.name;
    // UTF-16 text, in either byte order, with its mark or without, reads as the
    // text it spells; a lone surrogate or an odd byte is not text.
    const std::string dated = xt_packet(
        "<rdf:Description xmlns:photoshop='http://ns.adobe.com/photoshop/1.0/' photoshop:DateCreated='2010-01-02'>"
        "<xmp:CreateDate xmlns:xmp='http://ns.adobe.com/xap/1.0/'>2010-01-02T03:04:05</xmp:CreateDate>"
        "</rdf:Description>");
    const std::string both = "photoshop:DateCreated=2010-01-02;xmp:CreateDate=2010-01-02T03:04:05;";
    // The trailing zeros in the second check are two NUL characters after the text, which the
    // reader has to tolerate. The lone surrogate is U+D800 in the byte order under test; its
    // length is given as 2 because one of its bytes is NUL.
    for (bool le : {true, false}) {
        const std::string wide = utf16_text(dated, le);
        EXPECT_EQ(xt_fields_of(wide), both) << le;
        EXPECT_EQ(xt_fields_of(utf16_text("\xEF\xBB\xBF", le) + wide + std::string(4, '\0')), both) << le;
        EXPECT_EQ(xt_fields_of(wide + "x"), "error") << le;
        EXPECT_EQ(xt_fields_of(wide + std::string(le ? "\x00\xD8" : "\xD8\x00", 2)), "error") << le;
    }
    // Text this reader does not take still tells whether it holds dates.
    EXPECT_TRUE(xmp_mentions_dates(cases[4].packet + "<x:y xmp:CreateDate='1'/>"));
    // The packet with the unquoted attribute is refused too, yet names no date. These two checks
    // pick their packets by position, so a case inserted higher in the table shifts them.
    EXPECT_FALSE(xmp_mentions_dates(cases[7].packet));
}

// The old value decides how much of the new date is written, and the offset matters only where a
// time is written: a bare "2010-01-02" stays a date even with +08:00 known. A fraction is carried
// over as it was, and a time without seconds gains them. Without a known offset a numeric zone
// stays, while a Z is dropped.
TEST(XmpDates, AValueKeepsItsFormAndTakesTheKnownZone) {
    struct Case {
        const char* old;
        std::optional<std::string> offset;
        const char* now;
    } cases[] = {
        {"2010-01-02T03:04:05+01:00", std::nullopt, "2019-07-04T18:30:05+01:00"},
        {"2010-01-02T03:04:05+01:00", "-03:30", "2019-07-04T18:30:05-03:30"},
        {"2010-01-02T03:04:05-0800", std::nullopt, "2019-07-04T18:30:05-0800"},
        // A UTC time says nothing of the zone the corrected local time is in.
        {"2010-01-02T03:04:05Z", std::nullopt, "2019-07-04T18:30:05"},
        {"2010-01-02T03:04:05Z", "+00:00", "2019-07-04T18:30:05+00:00"},
        {"2010-01-02T03:04:05.25", "+08:00", "2019-07-04T18:30:05.25+08:00"},
        {"2010-01-02T03:04", std::nullopt, "2019-07-04T18:30:05"},
        {"2010-01-02", "+08:00", "2019-07-04"},
        {"2010-01", std::nullopt, "2019-07"},
        {"2010", std::nullopt, "2019"},
        // Not XMP's form: written whole.
        {"2010:01:02 03:04:05", "+08:00", "2019-07-04T18:30:05+08:00"},
        {"", std::nullopt, "2019-07-04T18:30:05"},
        {"2010-01-02T03:04:05+1", std::nullopt, "2019-07-04T18:30:05"},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp_date_value(c.old, kXtDate, c.offset), c.now) << c.old;
}

TEST(XmpDates, ThePaddingTakesUpAChangeOfLength) {
    // Field 0 is the CreateDate attribute (10 characters) and field 1 the ModifyDate element (20
    // characters). The full new value has 25, so writing it adds 15 to the first and 5 to the
    // second.
    const std::string desc =
        "<rdf:Description xmlns:xmp='http://ns.adobe.com/xap/1.0/' xmp:CreateDate='2010-01-02'>"
        "<xmp:ModifyDate>2010-01-02T03:04:05Z</xmp:ModifyDate></rdf:Description>";
    // The same description without the xpacket instructions, so there is no padding to draw on.
    const std::string bare =
        "<x:xmpmeta xmlns:x='adobe:ns:meta/'><rdf:RDF "
        "xmlns:rdf='http://www.w3.org/1999/02/22-rdf-syntax-ns#'>" +
        desc + "</rdf:RDF></x:xmpmeta>";
    // `values` pairs a field's index with its new text, and `growth` is in bytes. Padding takes
    // the whole change or none: both fields need 20 more, and with 10 spaces the packet grows by
    // 20, not by the missing 10. In UTF-16 the same case grows by 40. A shorter value never
    // shrinks the packet, even without a wrapper.
    struct Case {
        const char* name;
        std::string packet;
        std::vector<std::pair<std::size_t, std::string>> values;
        int64_t growth;
    } cases[] = {
        {"longer, with room", xt_packet(desc, 40), {{0, "2019-07-04T18:30:05+08:00"}}, 0},
        {"longer, with room for one of two",
         xt_packet(desc, 10),
         {{0, "2019-07-04T18:30:05+08:00"}, {1, "2019-07-04T18:30:05+08:00"}},
         20},
        {"longer, no wrapper", bare, {{1, "2019-07-04T18:30:05+08:00"}}, 5},
        {"shorter, no room", xt_packet(desc), {{1, "2019"}}, 0},
        {"shorter, no wrapper", bare, {{1, "2019"}}, 0},
        {"the same", xt_packet(desc), {{0, "2010-01-02"}}, 0},
        // The closing instruction indented on its line: the line break and the
        // indentation stay, the room before them takes the change and gives it back.
        {"longer, the end indented",
         [&] {
             std::string p = xt_packet(desc, 40);
             return p.insert(p.rfind("<?xpacket end"), 6, ' ');
         }(),
         {{0, "2019-07-04T18:30:05+08:00"}},
         0},
        // UTF-16: the values and the padding take two bytes a character.
        {"UTF-16LE, longer, with room", utf16_text(xt_packet(desc, 40), true), {{0, "2019-07-04T18:30:05+08:00"}}, 0},
        {"UTF-16BE, longer, with room for one of two",
         utf16_text(xt_packet(desc, 10), false),
         {{0, "2019-07-04T18:30:05+08:00"}, {1, "2019-07-04T18:30:05+08:00"}},
         40},
        {"UTF-16LE, shorter, no room", utf16_text(xt_packet(desc), true), {{1, "2019"}}, 0},
    };
    for (const auto& c : cases) {
        auto read = read_xmp_packet(c.packet);
        ASSERT_TRUE(read) << c.name << read.error();
        const auto change = xmp_packet_change(*read, c.values);
        EXPECT_EQ(change.growth, c.growth) << c.name;
        // Checked before the edits are applied, since applying them relies on their being well
        // formed for a packet of this size.
        ASSERT_TRUE(byte_edits_well_formed(change.edits, c.packet.size())) << c.name;
        const std::string changed = apply_byte_edits(c.packet, change.edits);
        // The growth is measured on the result as well as reported, because a container sets its
        // lengths by it. The signed casts keep a packet that shrank from wrapping round to a huge
        // number.
        EXPECT_EQ(int64_t(changed.size()) - int64_t(c.packet.size()), c.growth) << c.name;
        auto again = read_xmp_packet(changed);
        ASSERT_TRUE(again) << c.name << again.error();
        ASSERT_EQ(again->fields.size(), read->fields.size()) << c.name;
        for (const auto& [k, v] : c.values) EXPECT_EQ(again->fields[k].value, v) << c.name;
        // The inverse is worked out from the original packet and the edits, and is then applied to
        // the changed bytes.
        EXPECT_EQ(apply_byte_edits(changed, inverse_byte_edits(c.packet, change.edits)), c.packet)
            << c.name;
        // The old values written again, as an undo of a photo saved since does,
        // give the packet back whole where its padding took the change.
        std::vector<std::pair<std::size_t, std::string>> old;
        for (const auto& [k, v] : c.values) old.emplace_back(k, read->fields[k].value);
        const auto back = xmp_packet_change(*again, old);
        // This way back knows only the old values, not the edits, so it must put the spaces back
        // where they were. A packet that grew is not held to it.
        if (c.growth == 0) EXPECT_EQ(apply_byte_edits(changed, back.edits), c.packet) << c.name;
    }
}

// In a file: a packet without room grows where its container frames it by a
// length, or stays as it was, with the reason; the changed file reads back
// with the new fields, the journal's edits take it back, and planning again
// finds nothing to do.
TEST(XmpDates, EachContainerGrowsThePacketOrKeepsIt) {
    // The attribute goes from 19 to 25 characters and the element from 20 to 25, 6 and 5 more,
    // which makes the 11 bytes the tight packets lack.
    const std::string fields =
        "<rdf:Description xmlns:exif='http://ns.adobe.com/exif/1.0/' "
        "xmlns:xmp='http://ns.adobe.com/xap/1.0/' "
        "exif:DateTimeOriginal='2010-01-02T03:04:05'><xmp:CreateDate>2010-01-02T03:04:05Z</"
        "xmp:CreateDate>"
        "</rdf:Description>";
    const std::string tight = xt_packet(fields), roomy = xt_packet(fields, 100);
    // The two grow by 11 bytes: a chunk of each parity.
    const std::string even = tight.size() % 2 ? tight + " " : tight, odd = even + " ";
    // The identifier of multi-picture data, then a big-endian TIFF header whose first directory is
    // at offset 8. The explicit length keeps the NULs.
    const std::string mpf = std::string("MPF\0MM\0\x2A\0\0\0\x08", 12);
    // For the segment limit, the packet is filled up to 65504 bytes with line breaks after its end
    // instruction, where they are no padding. With the 29 bytes of identifier and the 2 of the
    // length field that makes 65535, the most a 16-bit length holds, so 11 more cannot fit.
    struct Case {
        const char* name;
        std::string file;
        bool changed;  // else kept, with a reason
    } cases[] = {
        {"JPEG with room", xt_jpeg(roomy), true},
        {"JPEG without room", xt_jpeg(tight), true},
        {"JPEG without room behind multi-picture data", with_segment(xt_jpeg(tight), 0xE2, mpf),
         false},
        {"JPEG that would pass a segment's limit",
         xt_jpeg(tight + std::string(65504 - tight.size(), '\n')), false},
        {"WebP of an even chunk that grows odd", xt_webp(even), true},
        {"WebP of an odd chunk that grows even", xt_webp(odd), true},
        {"PNG without room", xt_png(tight), true},
        {"TIFF with room", "", true},
        {"TIFF without room", "", false},
    };
    // A TIFF's packet lies where its tag 700 points.
    auto tiff = [&](const std::string& xmp) {
        return TiffBuilder()
            .ascii(Dir::Exif, 0x9003, "2010:01:02 03:04:05")
            .raw(Dir::Primary, 0x02BC, 7, uint32_t(xmp.size()), xmp)
            .build();
    };
    // The TIFF cases stand in the table with empty files because the builder comes after it. They
    // are filled by position, and the check for an empty file in the loop catches a row that was
    // missed.
    cases[7].file = tiff(roomy);
    cases[8].file = tiff(tight);
    // The EXIF date is asked for through this set and the XMP date through the options; a plan
    // carries the edits for both.
    const DateTagTarget set[] = {{DateTag::Original, kXtDate}};
    DatePlanOptions options;
    options.xmp.date = kXtDate;
    options.xmp.offset = "+08:00";
    const std::vector<XmpDate> corrected = {{"exif:DateTimeOriginal", "2019-07-04T18:30:05+08:00"},
                                            {"xmp:CreateDate", "2019-07-04T18:30:05+08:00"}};
    for (const auto& c : cases) {
        ASSERT_FALSE(c.file.empty()) << c.name;
        auto plan = plan_date_change(c.file, set, options);
        ASSERT_TRUE(plan) << c.name << ": " << plan.error();
        ASSERT_EQ(plan->xmp_before.size(), 2u) << c.name;
        EXPECT_EQ(plan->xmp_after, c.changed ? corrected : plan->xmp_before) << c.name;
        // A kept packet is no failure: the plan succeeds, its fields after equal those before, and
        // the reason is the text in `xmp_kept`.
        EXPECT_EQ(plan->xmp_kept.empty(), c.changed) << c.name << ": " << plan->xmp_kept;
        const std::string changed = apply_byte_edits(c.file, plan->edits);
        EXPECT_EQ(check_changed_xmp(changed, plan->xmp_after), std::nullopt) << c.name;
        EXPECT_EQ(apply_byte_edits(changed, inverse_byte_edits(c.file, plan->edits)), c.file)
            << c.name;
        // This holds for kept packets too: planning again must not offer edits because the old XMP
        // date is still there.
        auto again = plan_date_change(changed, set, options);
        ASSERT_TRUE(again) << c.name;
        EXPECT_TRUE(again->edits.empty()) << c.name;
        // The container's lengths follow the packet.
        const std::string_view kind(c.name);
        // The even chunk grows odd and needs a pad byte, so the file gains 12 bytes; the odd one
        // grows even and loses its pad, so the file gains 10. Three bytes of the RIFF size are
        // enough to compare for files this small.
        if (kind.starts_with("WebP")) {
            EXPECT_EQ(changed.size() % 2, 0u) << c.name;
            EXPECT_EQ(uint8_t(changed[4]) | uint8_t(changed[5]) << 8 | uint8_t(changed[6]) << 16,
                      changed.size() - 8)
                << c.name;
        }
        if (kind.starts_with("PNG")) {
            EXPECT_TRUE(xt_png_whole(changed)) << c.name;
        }
        if (kind.starts_with("JPEG")) {
            EXPECT_TRUE(xt_jpeg_whole(changed)) << c.name;
        }
    }
    // Giving back: only a field that still holds what the program left takes
    // its old value.
    const std::string file = xt_jpeg(tight);
    auto written = plan_date_change(file, set, options);
    ASSERT_TRUE(written);
    std::string changed = apply_byte_edits(file, written->edits);
    // Sixteen is the length of the tag searched for, so `create` is where the value starts. Four
    // digits replace four, which leaves the packet's and the segment's lengths right.
    const auto create = changed.find("<xmp:CreateDate>") + 16;
    changed.replace(create, 4, "2021");  // another program's
    DatePlanOptions back;
    // `saved` holds the values to go back to and `left` those the program wrote. The first field
    // still equals its `left` value and returns to its old text, without a zone. The second now
    // starts with 2021, no longer matches, and is passed over.
    back.xmp.saved = written->xmp_before;
    back.xmp.left = written->xmp_after;
    auto undone = plan_date_change(changed, {}, back);
    ASSERT_TRUE(undone);
    EXPECT_EQ(undone->xmp_after,
              (std::vector<XmpDate>{{"exif:DateTimeOriginal", "2010-01-02T03:04:05"},
                                    {"xmp:CreateDate", "2021-07-04T18:30:05+08:00"}}));
}
