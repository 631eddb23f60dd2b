// The date write-back's byte-level editing: which bytes a change touches in an
// EXIF block and in each container, and that the journal's edits take it back.

#include <gtest/gtest.h>
#include <fcntl.h>

#include <algorithm>

#include "media/byte_edits.hpp"
#include "media/date_exif.hpp"
#include "media/exif.hpp"
#include "media/png_chunks.hpp"
#include "media/tiff_dates.hpp"
#include "lib/fd.hpp"
#include "media/file_bytes.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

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

namespace {

// The tags of IFD0 of a TIFF-structured block, in the order stored.
std::vector<uint16_t> ifd0_tags(const std::string& block) {
    const bool le = block[0] == 'I';
    auto u16 = [&](std::size_t at) {
        return le ? uint16_t(uint8_t(block[at]) | uint8_t(block[at + 1]) << 8)
                  : uint16_t(uint8_t(block[at]) << 8 | uint8_t(block[at + 1]));
    };
    auto u32 = [&](std::size_t at) { return uint32_t(u16(le ? at + 2 : at)) << 16 | u16(le ? at : at + 2); };
    std::vector<uint16_t> out;
    const uint32_t at = u32(4);
    for (uint16_t k = 0; k < u16(at); ++k) out.push_back(u16(at + 2 + 12 * k));
    return out;
}

bool has_tag(const std::vector<uint16_t>& tags, uint16_t t) {
    return std::find(tags.begin(), tags.end(), t) != tags.end();
}

exif::ReadOutcome read_block(const std::string& block) {
    return exif::read_exif_tiff_block(std::span(reinterpret_cast<const uint8_t*>(block.data()), block.size()));
}

}  // namespace

// A new Exif IFD, or a new block, carries what readers require of one; an
// existing IFD gains only the date.
TEST(DateTags, NewIfdsCarryWhatReadersExpect) {
    using C = NewIfdTags::Container;
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    struct Case {
        const char* name;
        std::string block;
        NewIfdTags fill;
        bool new_ifd0, new_exif;
    } cases[] = {
        {"jpeg without exif", "", {C::Jpeg, 64, 48, false}, true, true},
        {"png without exif", "", {C::Other, 64, 48, true}, true, true},
        {"tiff without exif ifd", TiffBuilder().ascii(Dir::Primary, 0x010F, "X").build(), {C::Tiff, 64, 48, false}, false, true},
        {"with an exif ifd", block_with_maker_note(false), {C::Jpeg, 64, 48, false}, false, false},
    };
    for (const auto& c : cases) {
        auto out = tiff_with_date_tags(c.block, set, 1 << 16, c.fill);
        ASSERT_TRUE(out) << c.name << ": " << out.error();
        auto read = read_block(*out);
        ASSERT_EQ(read.status, exif::ReadStatus::Ok) << c.name;
        const auto& e = read.exif;
        EXPECT_EQ(exif_text_field(e, exif::Ifd::Exif, 0x9003), kNewDateText) << c.name;
        EXPECT_EQ(e.find(exif::Ifd::Exif, 0x9000) != nullptr, c.new_exif) << c.name;  // ExifVersion
        EXPECT_EQ(e.find(exif::Ifd::Exif, 0xA000) != nullptr, c.new_exif) << c.name;  // FlashpixVersion
        if (c.new_exif)
            EXPECT_EQ(exif_uint_field(e, exif::Ifd::Exif, 0xA001), c.fill.has_icc ? 0xFFFFu : 1u) << c.name;
        // The pixel size belongs to compressed pictures, not to a TIFF's own IFD.
        const bool dims = c.new_exif && c.fill.container != C::Tiff;
        EXPECT_EQ(exif_uint_field(e, exif::Ifd::Exif, 0xA002), dims ? std::optional<uint32_t>(64) : std::nullopt) << c.name;
        EXPECT_EQ(exif_uint_field(e, exif::Ifd::Exif, 0xA003), dims ? std::optional<uint32_t>(48) : std::nullopt) << c.name;
        EXPECT_EQ(e.find(exif::Ifd::Exif, 0x9101) != nullptr, c.new_exif && c.fill.container == C::Jpeg) << c.name;
        EXPECT_EQ(exif_rational_field(e, exif::Ifd::Primary, 0x011A), c.new_ifd0 ? std::optional<double>(72) : std::nullopt)
            << c.name;
        EXPECT_EQ(exif_uint_field(e, exif::Ifd::Primary, 0x0128), c.new_ifd0 ? std::optional<uint32_t>(2) : std::nullopt)
            << c.name;
        EXPECT_EQ(e.find(exif::Ifd::Primary, 0x0213) != nullptr, c.new_ifd0 && c.fill.container == C::Jpeg) << c.name;
    }
}

// The Exif IFD a write makes says "uncalibrated" (0xFFFF) for the colour space
// of a file that carries a colour profile, whether the container holds it or a
// TIFF's own IFD0 does (InterColorProfile), and sRGB (1) otherwise.
TEST(DateTags, ANewExifIfdTellsAColourProfileFromSrgb) {
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    const std::string profile(40, 'P');
    const std::string jpeg = encode_jpeg(16, 16);
    const std::string png = encode_png(16, 16);
    constexpr std::size_t kAfterIhdr = 8 + 12 + 13;
    const std::string png_icc = png.substr(0, kAfterIhdr) +
                                png_chunk("iCCP", std::string("ICC Profile\0\0", 13) + profile) +
                                png.substr(kAfterIhdr);
    auto tiff = [&](bool icc) {
        TiffBuilder b;
        b.ascii(Dir::Primary, 0x010F, "X");
        if (icc) b.raw(Dir::Primary, 0x8773, 7, uint32_t(profile.size()), profile);
        return b.build();
    };
    const struct {
        const char* name;
        std::string file;
        uint32_t colour_space;
    } cases[] = {
        {"jpeg with a profile", with_segment(jpeg, 0xE2, std::string("ICC_PROFILE\0\1\1", 14) + profile), 0xFFFF},
        {"jpeg", jpeg, 1},
        {"png with a profile", png_icc, 0xFFFF},
        {"tiff with a profile", tiff(true), 0xFFFF},
        {"tiff", tiff(false), 1},
    };
    for (const auto& c : cases) {
        auto edits = plan_date_tag_edits(c.file, set);
        ASSERT_TRUE(edits) << c.name << ": " << edits.error();
        const std::string changed = apply_byte_edits(c.file, *edits);
        auto read = exif::read_exif_memory(std::span(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()));
        ASSERT_EQ(read.status, exif::ReadStatus::Ok) << c.name;
        EXPECT_EQ(exif_uint_field(read.exif, exif::Ifd::Exif, 0xA001), c.colour_space) << c.name;
    }
}

// A removal that leaves the Exif IFD empty, or holding only what a write made
// with it, takes the IFD out of IFD0; a block a write made is then empty.
TEST(DateTags, AnIfdTheRemovalEmptiesLeaves) {
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    const DateTagTarget remove[] = {{DateTag::Original, std::nullopt}};
    const std::string only_date = TiffBuilder().ascii(Dir::Primary, 0x010F, "X").ascii(Dir::Exif, 0x9003, kOldDate).build();
    auto emptied = tiff_with_date_tags(only_date, remove, 1 << 16);
    ASSERT_TRUE(emptied);
    EXPECT_TRUE(has_tag(ifd0_tags(only_date), 0x8769));
    EXPECT_FALSE(has_tag(ifd0_tags(*emptied), 0x8769));
    EXPECT_TRUE(has_tag(ifd0_tags(*emptied), 0x010F));

    // An IFD a write made, with the tags it made it with.
    const std::string tiff = TiffBuilder().ascii(Dir::Primary, 0x010F, "X").build();
    TiffDateOptions options;
    options.fill = {NewIfdTags::Container::Tiff, 64, 48, false};
    auto made = tiff_date_change(tiff, set, options);
    ASSERT_TRUE(made);
    EXPECT_EQ(made->made, kMadeExifIfd);
    const std::string written = changed_block(tiff, *made);
    auto kept = tiff_date_change(written, remove, {});
    ASSERT_TRUE(kept);
    EXPECT_TRUE(has_tag(ifd0_tags(changed_block(written, *kept)), 0x8769)) << "not known to be made: kept";
    options.unmake = made->made;
    auto unmade = tiff_date_change(written, remove, options);
    ASSERT_TRUE(unmade);
    EXPECT_FALSE(has_tag(ifd0_tags(changed_block(written, *unmade)), 0x8769));
    EXPECT_FALSE(unmade->empty_block);

    // A whole block a write made.
    options.fill.container = NewIfdTags::Container::Jpeg;
    options.unmake = 0;
    auto fresh = tiff_date_change("", set, options);
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->made, kMadeBlock | kMadeExifIfd);
    options.unmake = fresh->made;
    auto gone = tiff_date_change(fresh->tail, remove, options);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->empty_block);
    // In a container: the segment goes, and the file is as it was.
    const std::string jpeg = encode_jpeg(8, 8);
    auto added = plan_date_tag_edits(jpeg, set);
    ASSERT_TRUE(added);
    const std::string dated = apply_byte_edits(jpeg, *added);
    DatePlanOptions undo;
    undo.unmake = kMadeBlock | kMadeExifIfd;
    auto back = plan_date_tag_edits(dated, remove, undo);
    ASSERT_TRUE(back) << back.error();
    EXPECT_EQ(apply_byte_edits(dated, *back), jpeg);
}

// A trailer whose offsets count from the start of the file (AFCP) keeps
// pointing at its entries when the bytes in front of it grow.
TEST(DateTags, ATrailerWithOffsetsFromTheStartMovesWithTheFile) {
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    auto trailer_reads = [](const std::string& f, bool be) {
        auto u32 = [&](std::size_t at) {
            uint32_t v = 0;
            for (int k = 0; k < 4; ++k) v = v << 8 | uint8_t(f[at + std::size_t(be ? k : 3 - k)]);
            return v;
        };
        const uint32_t start = u32(f.size() - 8);
        if (start > f.size() || f.substr(start, 4) != f.substr(f.size() - 12, 4)) return std::string("no header");
        const uint32_t size = u32(start + 12 + 4), at = u32(start + 12 + 8);
        return f.substr(at, size);
    };
    const std::string jpeg = encode_jpeg(8, 8);
    const std::string tiff = TiffBuilder().ascii(Dir::Primary, 0x010F, "X").build();
    for (bool be : {true, false}) {
        for (const std::string& plain : {jpeg, tiff}) {
            const std::string file = with_afcp(plain, be);
            const std::string caption = trailer_reads(file, be);
            ASSERT_NE(caption.find("Harbour at dawn"), std::string::npos);
            auto edits = plan_date_tag_edits(file, set);
            ASSERT_TRUE(edits) << edits.error();
            const std::string changed = apply_byte_edits(file, *edits);
            ASSERT_GT(changed.size(), file.size());
            EXPECT_EQ(trailer_reads(changed, be), caption) << be;
            auto tags = read_date_tags(changed);
            ASSERT_TRUE(tags);
            ASSERT_EQ(tags->size(), 1u);
            EXPECT_EQ(changed.substr(changed.size() - 12, 4), be ? "AXS!" : "AXS*");
            auto back = inverse_byte_edits(file, *edits);
            EXPECT_EQ(apply_byte_edits(changed, back), file);
        }
    }
    // A trailer that does not read is not moved: the file is refused, in words.
    std::string broken = with_afcp(jpeg, true);
    broken[broken.size() - 5] = '\x7F';
    auto refused = plan_date_tag_edits(broken, set);
    ASSERT_FALSE(refused);
    EXPECT_NE(refused.error().find("AFCP"), std::string::npos) << refused.error();
}

// An entry the scan reads past (a GPS IFD pointer with no values) does not
// stop the date from being written.
TEST(DateTags, AnEntryTheScanToleratesDoesNotStopTheWrite) {
    const std::string block =
        TiffBuilder().ascii(Dir::Primary, 0x010F, "Testcam").raw(Dir::Primary, 0x8825, 4, 0, "").build();
    const std::string jpeg = with_exif(encode_jpeg(8, 8), block);
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}};
    auto edits = plan_date_tag_edits(jpeg, set);
    ASSERT_TRUE(edits) << edits.error();
    auto tags = read_date_tags(apply_byte_edits(jpeg, *edits));
    ASSERT_TRUE(tags);
    ASSERT_EQ(tags->size(), 1u);
    EXPECT_EQ(saved_tag_text(tags->front()), kNewDateText);
}

// The walks read a file where its metadata lies and find what they find in the
// same bytes in memory; a file streamed with the edits is the edited bytes.
TEST(DateTags, AFileIsWalkedAndCopiedAsItsBytes) {
    const std::string tiff = TiffBuilder().ascii(Dir::Primary, 0x010F, "X").ascii(Dir::Exif, 0x9003, kOldDate).build();
    const std::string files[] = {with_exif(encode_jpeg(8, 8), tiff), encode_jpeg(8, 8), encode_png(8, 8, tiff),
                                 encode_png(8, 8), webp_with_exif(8, 8, tiff), tiff,
                                 TiffBuilder().ascii(Dir::Primary, 0x010F, "X").build(),
                                 with_afcp(encode_jpeg(8, 8), true),
                                 // Large enough to be hashed beside the copy.
                                 tiff + std::string(9 << 20, 'p')};
    const DateTagTarget set[] = {{DateTag::Original, kNewDateText}, {DateTag::Modified, kNewDateText}};
    testkit::TempDir dir;
    for (std::size_t k = 0; k < std::size(files); ++k) {
        const std::string& bytes = files[k];
        write_file(dir / "f", bytes);
        UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
        ASSERT_TRUE(fd);
        FileBytes view(fd.get(), bytes.size());
        auto from_file = plan_date_change(view, set);
        auto in_memory = plan_date_change(bytes, set);
        ASSERT_TRUE(from_file && in_memory) << k;
        EXPECT_EQ(from_file->edits, in_memory->edits) << k;
        EXPECT_EQ(from_file->before, in_memory->before) << k;
        EXPECT_EQ(inverse_byte_edits(view, from_file->edits), inverse_byte_edits(bytes, in_memory->edits)) << k;
        EXPECT_FALSE(view.failed()) << k;

        UniqueFd out(::open((dir / "g").c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
        StreamedCopy copy;
        int err = 0;
        ASSERT_TRUE(copy_with_edits(fd.get(), bytes.size(), from_file->edits, out.get(), copy, err)) << k;
        const std::string changed = apply_byte_edits(bytes, in_memory->edits);
        EXPECT_EQ(read_file(dir / "g"), changed) << k;
        EXPECT_EQ(copy.sha_in, sha256_bytes(bytes)) << k;
        EXPECT_EQ(copy.sha_out, sha256_bytes(changed)) << k;
        FileBytes written(out.get(), changed.size());
        EXPECT_EQ(check_changed_dates(written, set, from_file->before), std::nullopt) << k;
        // The copy's pass meets every byte the walk read, as it read them.
        ReadWitness witness(view.read_marks());
        StreamedCopy again;
        ASSERT_TRUE(copy_with_edits(fd.get(), bytes.size(), from_file->edits, ByteSink{}, again, err, &witness))
            << k;
        EXPECT_TRUE(witness.all_same()) << k;
        EXPECT_EQ(again.sha_in, copy.sha_in) << k;
    }
    // A file that is not the size it was measured at is not copied as if it were.
    write_file(dir / "f", files[0]);
    UniqueFd fd(::open((dir / "f").c_str(), O_RDONLY | O_CLOEXEC));
    StreamedCopy copy;
    int err = 0;
    EXPECT_FALSE(copy_with_edits(fd.get(), files[0].size() - 1, {}, -1, copy, err));
    EXPECT_FALSE(copy_with_edits(fd.get(), files[0].size() + 1, {}, -1, copy, err));
    // What a walk may copy out is bounded, and a read past the file's end fails it.
    FileBytes small(fd.get(), files[0].size(), 16);
    (void)read_date_tags(small);
    EXPECT_TRUE(small.failed() && small.over_budget());
    FileBytes longer(fd.get(), files[0].size() + 100);
    (void)longer.substr(files[0].size(), 50);
    EXPECT_TRUE(longer.failed());
    EXPECT_FALSE(longer.over_budget());
}
