/*
 * Checks how media content is recognised from its bytes: first from an in-memory head, then
 * through files on disk. The helpers at the top build binary input, because many signatures hold
 * zero bytes that an ordinary C string would lose. The head table feeds detect_mime directly,
 * while the later tests write a file into a fresh temporary directory and ask the file functions
 * about it. Two of those follow JPEGs past the signature, into their segments and their tail, and
 * the last covers camera raw formats.
 */
#include "media/sniff.hpp"

#include <gtest/gtest.h>

#include "media/file_io.hpp"
#include "support/media_fixtures.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin::media;
using tavrin::testkit::TempDir;
using tavrin::testkit::write_file;

namespace {

std::optional<std::string> mime_of(const std::string& head) {
    auto m = detect_mime(std::span(reinterpret_cast<const uint8_t*>(head.data()), head.size()));
    if (!m) return std::nullopt;
    return std::string(*m);
}

// Builds an ftyp box with a big-endian size. For "heic" with "mif1heic" the body is 4 + 4 + 8 = 16
// bytes, so the size field says 24. The 64 zeros appended after it lie outside the box, so a
// reader that ignores the size would run into them.
std::string ftyp(const std::string& major, const std::string& compat) {
    std::string body = major + std::string(4, '\0') + compat;
    uint32_t size = static_cast<uint32_t>(body.size() + 8);
    std::string box = {char(size >> 24), char(size >> 16), char(size >> 8), char(size)};
    return box + "ftyp" + body + std::string(64, '\0');
}

// The explicit length keeps embedded zero bytes; building a string from the bare literal would
// stop at the first one. The count must be corrected by hand whenever a literal changes.
std::string S(const char* p, std::size_t n) {
    return std::string(p, n);
}

}  // namespace

TEST(Sniff, SignatureTable) {
    struct Case {
        std::string head;
        std::optional<std::string> mime;
    };
    std::string pad(300, '\0');
    // The order of brands matters in these rows: "mif1" as major brand gives AVIF when "avif" is
    // among the compatible ones, and "avif" as major brand wins although "mif1" follows. The
    // "IIRO" row is a bare literal, so it is cut at its first zero byte, and the padding supplies
    // zeros in its place.
    const Case cases[] = {
        {"\xFF\xD8\xFF\xE0" + pad, "image/jpeg"},
        {"\x89PNG\r\n\x1A\n" + pad, "image/png"},
        {"GIF89a" + pad, "image/gif"},
        {S("RIFF\x10\0\0\0WEBPVP8L", 16) + pad, "image/webp"},
        {S("II*\0\x10\0\0\0CR\x02\0", 12) + pad, "image/x-canon-cr2"},
        {S("II*\0\x08\0\0\0", 8) + pad, "image/tiff"},
        {S("MM\0*\0\0\0\x08", 8) + pad, "image/tiff"},
        {S("BM\x36\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + pad, "image/bmp"},
        {ftyp("heic", "mif1heic"), "image/heif"},
        {ftyp("mif1", "avifmiaf"), "image/avif"},
        {ftyp("avif", "mif1"), "image/avif"},
        {ftyp("isom", "isomiso2mp41"), "video/mp4"},
        {ftyp("mp42", "isom"), "video/mp4"},
        {ftyp("qt  ", "qt  "), "video/quicktime"},
        {ftyp("M4V ", "M4V mp42"), "video/x-m4v"},
        {ftyp("crx ", "crx isom"), std::nullopt},  // Canon CR3 is not a video
        {ftyp("3gp4", "3gp4isom"), std::nullopt},
        {S("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x88matroska", 20) + pad,
         "video/x-matroska"},
        {S("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm", 16) + pad, "video/webm"},
        {S("RIFF\x10\0\0\0AVI LIST", 16) + pad, "video/x-msvideo"},
        {S("\0\0\x01\xBA", 4) + pad, "video/mpeg"},
        {"%PDF-1.7\n" + pad, "application/pdf"},
        {"PK\x03\x04" + pad, "application/zip"},
        {"  <!DOCTYPE html>\n<html>", "text/html"},
        {"ID3\x04" + pad, "audio/mpeg"},
        {"IIRO\x08\0\0\0" + pad, std::nullopt},  // Olympus ORF
        {"FUJIFILMCCD-RAW 0201" + pad, std::nullopt},
        {"hello, plain text", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(mime_of(c.head), c.mime) << c.head.substr(0, 16);
}

TEST(Sniff, Outcomes) {
    TempDir dir;
    // The name says JPEG and the content says PDF; the content decides.
    write_file(dir / "photo.jpg", "%PDF-1.4\n%binary\n");
    auto pdf = sniff_file(dir / "photo.jpg");
    EXPECT_EQ(pdf.outcome, SniffOutcome::OtherType);
    EXPECT_EQ(pdf.mime, "application/pdf");

    auto missing = sniff_file(dir / "nope.jpg");
    EXPECT_EQ(missing.outcome, SniffOutcome::Unreadable);
    EXPECT_EQ(missing.io_error, "No such file or directory");

    std::filesystem::create_directory(dir / "folder.jpg");
    auto folder = sniff_file(dir / "folder.jpg");
    EXPECT_EQ(folder.outcome, SniffOutcome::Unreadable);
    EXPECT_EQ(folder.io_error, "Is a directory");

    write_file(dir / "notes.mov", "just some words");
    EXPECT_EQ(sniff_file(dir / "notes.mov").outcome, SniffOutcome::NoType);

    write_file(dir / "clip.mp4", ftyp("isom", "isom"));
    auto mp4 = sniff_file(dir / "clip.mp4");
    EXPECT_EQ(mp4.outcome, SniffOutcome::Video);
    EXPECT_EQ(mp4.mime, "video/mp4");
}

TEST(Sniff, JpegEndCheck) {
    TempDir dir;
    const std::string jpeg = tavrin::testkit::encode_jpeg(64, 48);
    // The cases below append to or cut a file that must end in the end-of-image marker, so this
    // has to hold first.
    ASSERT_EQ(jpeg.substr(jpeg.size() - 2), "\xFF\xD9");
    const std::string mpf = S("MPF\0MM\0*\0\0\0\x08", 12);
    // Zero padding is tolerated up to 65536 bytes, and one more makes the file suspect. Other
    // trailing bytes pass at 500 and fail at 600. A cut file is excused if it carries an MPF
    // segment or ends in "SEFT". The extra 16 in the MPF cut equals the added segment: 2 bytes of
    // marker, 2 of length and 12 of payload.
    struct Case {
        const char* name;
        std::string bytes;
        bool suspect;
    } cases[] = {
        {"complete", jpeg, false},
        {"zeros", jpeg + std::string(65536, '\0'), false},
        {"many zeros", jpeg + std::string(65537, '\0'), true},
        {"cut", jpeg.substr(0, jpeg.size() / 2), true},
        {"cut+mpf", tavrin::testkit::with_segment(jpeg, 0xE2, mpf).substr(0, jpeg.size() / 2 + 16),
         false},
        {"cut+seft", jpeg.substr(0, jpeg.size() / 2) + "SEFT", false},
        {"garbage tail", jpeg + std::string(600, 'x'), true},
        {"short tail", jpeg + std::string(500, 'x'), false},
    };
    for (const auto& c : cases) {
        write_file(dir / "f.jpg", c.bytes);
        auto r = sniff_file(dir / "f.jpg");
        // A suspect file keeps its JPEG type; the doubt is reported in a separate flag.
        EXPECT_EQ(r.mime, "image/jpeg") << c.name;
        EXPECT_EQ(r.jpeg_suspect, c.suspect) << c.name;
    }
}

TEST(Sniff, MpfWalkStopsAtScan) {
    TempDir dir;
    const std::string jpeg = tavrin::testkit::encode_jpeg(16, 16);
    write_file(dir / "a.jpg", tavrin::testkit::with_segment(jpeg, 0xE2, S("MPF\0xxxx", 8)));
    File f = File::open(dir / "a.jpg");
    // The four bytes after "MPF\0" are filler, so the identifier alone is enough for a match.
    EXPECT_EQ(find_mpf_segment(f), Found::Yes);
    write_file(dir / "b.jpg", jpeg);
    File g = File::open(dir / "b.jpg");
    EXPECT_EQ(find_mpf_segment(g), Found::No);
    EXPECT_EQ(has_seft_trailer(g), Found::No);
}

TEST(Sniff, RawFormat) {
    TempDir dir;
    struct Case {
        std::string bytes;
        std::optional<std::string> name;
    } cases[] = {
        {S("II*\0\x10\0\0\0C", 9), std::nullopt},  // 9 bytes: too short for the CR mark
        {S("II*\0\x10\0\0\0CR", 10), "cr2"},
        {"IIRO\x08\0\0\0", "orf"},
        {"MMOR", "orf"},
        {"IIRS", "orf"},
        {S("IIU\0\x08\0\0\0", 8), "rw2"},
        {"FUJIFILMCCD-RAW 0201FF383501", "raf"},
        {"FOVb", "x3f"},
        {S("II*\0\x08\0\0\0", 8), std::nullopt},
    };
    for (const auto& c : cases) {
        write_file(dir / "raw", c.bytes);
        EXPECT_EQ(sniff_raw_format(dir / "raw"), c.name) << c.bytes;
    }
    // A file that can't be opened gives the same empty answer as an unknown format.
    EXPECT_EQ(sniff_raw_format(dir / "missing"), std::nullopt);
}
