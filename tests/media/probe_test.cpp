#include "media/probe.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "domain/datetime.hpp"
#include "media/dimensions.hpp"
#include "media/exif.hpp"
#include "media/heif_exif.hpp"
#include "media_tools.hpp"
#include "support/media_fixtures.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin::media;
using tavrin::domain::AssetKind;
using tavrin::domain::AssetStatus;
using tavrin::domain::DateSource;
using tavrin::testkit::Dir;
using tavrin::testkit::TempDir;
using tavrin::testkit::TiffBuilder;
using tavrin::testkit::write_file;
namespace tk = tavrin::testkit;

namespace {

ProbeInput input_for(const std::filesystem::path& p, int64_t mtime = 1600000000) {
    ProbeInput in;
    in.path = p;
    in.volume_id = "2049";
    auto ext = p.extension().string();
    if (!ext.empty()) ext.erase(0, 1);
    for (char& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    in.ext = ext;
    std::error_code ec;
    in.size = static_cast<int64_t>(std::filesystem::file_size(p, ec));
    in.mtime = mtime;
    return in;
}

int64_t civil_secs(int y, int mo, int d, int h, int mi, int s) {
    return tavrin::domain::civil_to_unix_secs(
        *tavrin::domain::make_civil_datetime(y, mo, d, h, mi, s));
}

std::string camera_jpeg(int w = 64, int h = 48) {
    TiffBuilder b;
    b.ascii(Dir::Primary, 0x010F, "NIKON CORPORATION")
        .ascii(Dir::Primary, 0x0110, "NIKON D70")
        .u16(Dir::Primary, 0x0112, 8)
        .u16(Dir::Exif, 0xA002, static_cast<uint16_t>(w))
        .u16(Dir::Exif, 0xA003, static_cast<uint16_t>(h))
        .rational(Dir::Exif, 0x829D, {{56, 10}})
        .u16(Dir::Exif, 0x8827, 200)
        .ascii(Dir::Exif, 0x9003, "2019:05:06 07:08:09")
        .ascii(Dir::Exif, 0x9011, "+02:00")
        .ascii(Dir::Gps, 1, "N")
        .rational(Dir::Gps, 2, {{48, 1}, {30, 1}, {0, 1}})
        .ascii(Dir::Gps, 3, "E")
        .rational(Dir::Gps, 4, {{2, 1}, {15, 1}, {0, 1}});
    return tk::with_exif(tk::encode_jpeg(w, h), b.build());
}

}  // namespace

TEST(Probe, CameraJpeg) {
    TempDir dir;
    write_file(dir / "DSC_0001.JPG", camera_jpeg());
    auto r = probe_media_file(input_for(dir / "DSC_0001.JPG"));
    EXPECT_EQ(r.status, AssetStatus::Ok);
    EXPECT_EQ(r.error_code, std::nullopt);
    EXPECT_EQ(r.kind, AssetKind::Image);
    EXPECT_EQ(r.filename, "DSC_0001.JPG");
    EXPECT_EQ(r.path, (dir / "DSC_0001.JPG").string());
    EXPECT_EQ(r.volume_id, "2049");
    EXPECT_EQ(r.camera_make, "NIKON CORPORATION");
    EXPECT_EQ(r.camera_model, "NIKON D70");
    EXPECT_EQ(r.orientation, 8);  // stored as is, dimensions not swapped
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.height, 48u);
    EXPECT_DOUBLE_EQ(*r.f_number, 5.6);
    EXPECT_EQ(r.iso, 200u);
    EXPECT_DOUBLE_EQ(*r.gps_lat, 48.5);
    EXPECT_DOUBLE_EQ(*r.gps_lon, 2.25);
    // DateTimeOriginal with OffsetTimeOriginal.
    int64_t local = civil_secs(2019, 5, 6, 7, 8, 9);
    EXPECT_EQ(r.date_source, DateSource::ExifOriginal);
    EXPECT_EQ(r.captured_at_local, local);
    EXPECT_EQ(r.tz_offset_min, 120);
    EXPECT_EQ(r.captured_at_utc, local - 7200);
    EXPECT_EQ(r.tz_source, std::nullopt);
    EXPECT_EQ(r.mime, std::nullopt);
    EXPECT_EQ(r.video_probe_version, 0);
    EXPECT_FALSE(r.has_audio);
    EXPECT_FALSE(r.video_playable);
}

TEST(Probe, GpsPositionRules) {
    TempDir dir;
    struct Case {
        const char* name;
        const char* lat_ref;
        uint32_t lat_deg;
        uint32_t lon_deg;
        bool kept;
    } cases[] = {
        {"zero zero", "N", 0, 0, false},
        {"lower-case ref", "n", 10, 10, false},
        {"out of range", "N", 91, 10, false},
        {"zero latitude only", "N", 0, 10, true},
    };
    for (const auto& c : cases) {
        TiffBuilder b;
        b.ascii(Dir::Primary, 0x010F, "X")
            .ascii(Dir::Gps, 1, c.lat_ref)
            .rational(Dir::Gps, 2, {{c.lat_deg, 1}, {0, 1}, {0, 1}})
            .ascii(Dir::Gps, 3, "E")
            .rational(Dir::Gps, 4, {{c.lon_deg, 1}, {0, 1}, {0, 1}});
        write_file(dir / "g.jpg", tk::with_exif(tk::encode_jpeg(8, 8), b.build()));
        auto r = probe_media_file(input_for(dir / "g.jpg"));
        EXPECT_EQ(r.gps_lat.has_value(), c.kept) << c.name;
        EXPECT_EQ(r.gps_lon.has_value(), c.kept) << c.name;
    }
    // Signed rationals (as some phones write them) read like unsigned ones; a
    // negative part is refused, the reference carries the sign.
    auto le32 = [](int32_t v) {
        std::string s;
        for (int k = 0; k < 4; ++k) s += char((uint32_t(v) >> (8 * k)) & 0xFF);
        return s;
    };
    auto dms = [&](int32_t d, int32_t m, int32_t s100) {
        return le32(d) + le32(1) + le32(m) + le32(1) + le32(s100) + le32(100);
    };
    for (bool negative : {false, true}) {
        TiffBuilder b;
        b.ascii(Dir::Gps, 1, "S")
            .raw(Dir::Gps, 2, 10, 3, dms(negative ? -33 : 33, 52, 1234))
            .ascii(Dir::Gps, 3, "E")
            .raw(Dir::Gps, 4, 10, 3, dms(151, 12, 3000));
        write_file(dir / "s.jpg", tk::with_exif(tk::encode_jpeg(8, 8), b.build()));
        auto r = probe_media_file(input_for(dir / "s.jpg"));
        if (negative) {
            EXPECT_EQ(r.gps_lat, std::nullopt);
            continue;
        }
        EXPECT_NEAR(r.gps_lat.value_or(0), -(33 + 52.0 / 60 + 12.34 / 3600), 1e-9);
        EXPECT_NEAR(r.gps_lon.value_or(0), 151 + 12.0 / 60 + 30.0 / 3600, 1e-9);
    }
}

TEST(Probe, NotMediaAndUnreadable) {
    TempDir dir;
    write_file(dir / "photo.jpg", "%PDF-1.7\n1 0 obj\n");
    auto pdf = probe_media_file(input_for(dir / "photo.jpg"));
    EXPECT_EQ(pdf.status, AssetStatus::Error);
    EXPECT_EQ(pdf.error_code, "not_media");
    EXPECT_EQ(pdf.error_detail, "application/pdf");
    EXPECT_EQ(pdf.kind, AssetKind::Image);
    EXPECT_EQ(pdf.width, std::nullopt);
    EXPECT_EQ(pdf.date_source, DateSource::FileModified);
    EXPECT_EQ(pdf.captured_at_utc, std::nullopt);  // blank record

    // A zip named .mov is still refused, with the video kind of its extension.
    write_file(dir / "clip.mov", std::string("PK\x03\x04", 4) + std::string(60, 'z'));
    auto zip = probe_media_file(input_for(dir / "clip.mov"));
    EXPECT_EQ(zip.error_code, "not_media");
    EXPECT_EQ(zip.error_detail, "application/zip");
    EXPECT_EQ(zip.kind, AssetKind::Video);

    ProbeInput gone;
    gone.path = dir / "gone.mov";
    gone.ext = "mov";
    gone.size = 10;
    gone.mtime = 5;
    auto missing = probe_media_file(gone);
    EXPECT_EQ(missing.status, AssetStatus::Error);
    EXPECT_EQ(missing.error_code, "unreadable");
    EXPECT_EQ(missing.error_detail, "No such file or directory");
    EXPECT_EQ(missing.kind, AssetKind::Video);
    EXPECT_EQ(missing.size, 10);
    EXPECT_EQ(missing.mtime, 5);
    EXPECT_EQ(missing.filename, "gone.mov");
}

TEST(Probe, FifoIsUnreadableNotAHang) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe.jpg").c_str(), 0600), 0);
    ProbeInput in;
    in.path = dir / "pipe.jpg";
    in.ext = "jpg";
    auto r = probe_media_file(in);
    EXPECT_EQ(r.status, AssetStatus::Error);
    EXPECT_EQ(r.error_code, "unreadable");
    EXPECT_EQ(r.error_detail, "Illegal seek");  // positional reads on a pipe
}

TEST(Probe, UnknownContentFollowsTheExtension) {
    TempDir dir;
    write_file(dir / "clip.mov", "no known signature here");
    auto mov = probe_media_file(input_for(dir / "clip.mov"));
    EXPECT_EQ(mov.kind, AssetKind::Video);
    EXPECT_EQ(mov.status, AssetStatus::Ok);
    EXPECT_EQ(mov.mime, std::nullopt);
    EXPECT_EQ(mov.error_code, std::nullopt);

    write_file(dir / "thing.xyz", "no known signature here");
    auto xyz = probe_media_file(input_for(dir / "thing.xyz"));
    EXPECT_EQ(xyz.kind, AssetKind::Image);
    EXPECT_EQ(xyz.status, AssetStatus::Ok);
    EXPECT_EQ(xyz.error_code, "exif_unreadable");
    EXPECT_EQ(xyz.error_detail, "EXIF 段损坏，无法解析");
}

TEST(Probe, ContainersWithoutExif) {
    TempDir dir;
    // GIF: the EXIF reader does not know the container; the header gives the size.
    std::string gif = std::string("GIF89a\x20\x00\x10\x00\x80\x00\x00", 13) + std::string(6, '\0') +
                      std::string(",\0\0\0\0\x20\0\x10\0\0\x02\x02\x44\x01\0;", 16);
    write_file(dir / "anim.gif", gif);
    auto g = probe_media_file(input_for(dir / "anim.gif"));
    EXPECT_EQ(g.status, AssetStatus::Ok);
    EXPECT_EQ(g.error_code, "exif_unreadable");
    EXPECT_EQ(g.error_detail, "EXIF 段损坏，无法解析");
    EXPECT_EQ(g.width, 32u);
    EXPECT_EQ(g.height, 16u);

    write_file(dir / "plain.png", tk::encode_png(7, 5));
    auto p = probe_media_file(input_for(dir / "plain.png"));
    EXPECT_EQ(p.error_code, std::nullopt);
    EXPECT_EQ(p.width, 7u);
    EXPECT_EQ(p.height, 5u);

    write_file(dir / "plain.jpg", tk::encode_jpeg(40, 30));
    auto j = probe_media_file(input_for(dir / "plain.jpg"));
    EXPECT_EQ(j.error_code, std::nullopt);
    EXPECT_EQ(j.width, 40u);
    EXPECT_EQ(j.height, 30u);
    // No date but the file's own time, which dates it (FileTimeIsTheLastResort).
    EXPECT_EQ(j.date_source, DateSource::FileModified);
    EXPECT_EQ(j.captured_at_utc, 1600000000);

    // A date in the file name beats the file time.
    write_file(dir / "IMG_20210304_101112.png", tk::encode_png(2, 2));
    auto named = probe_media_file(input_for(dir / "IMG_20210304_101112.png"));
    EXPECT_EQ(named.date_source, DateSource::FileName);
    EXPECT_EQ(named.captured_at_local, civil_secs(2021, 3, 4, 10, 11, 12));
    EXPECT_EQ(named.captured_at_utc, std::nullopt);
}

TEST(Probe, TruncatedJpegs) {
    TempDir dir;
    const std::string full = camera_jpeg(320, 240);
    struct Case {
        const char* name;
        std::string bytes;
        bool truncated;
    } cases[] = {
        {"cut mid-scan", full.substr(0, full.size() * 2 / 3), true},
        {"trailing zeros", full + std::string(4096, '\0'), false},
        {"beyond the zero window, decodes", full + std::string(70000, '\0'), false},
        {"trailing garbage, decodes", full + std::string(2000, 'g'), false},
        {"cut, with MPF",
         tk::with_segment(full, 0xE2, std::string("MPF\0MM\0*\0\0\0\x08", 12))
             .substr(0, full.size() * 2 / 3),
         false},
    };
    for (const auto& c : cases) {
        write_file(dir / "t.jpg", c.bytes);
        auto r = probe_media_file(input_for(dir / "t.jpg"));
        if (c.truncated) {
            EXPECT_EQ(r.status, AssetStatus::Error) << c.name;
            EXPECT_EQ(r.error_code, "jpeg_truncated") << c.name;
            EXPECT_EQ(r.error_detail, std::nullopt) << c.name;
        } else {
            EXPECT_EQ(r.status, AssetStatus::Ok) << c.name;
            EXPECT_EQ(r.error_code, std::nullopt) << c.name;
        }
        // EXIF facts and dates are filled in either way.
        EXPECT_EQ(r.camera_model, "NIKON D70") << c.name;
        EXPECT_EQ(r.date_source, DateSource::ExifOriginal) << c.name;
        EXPECT_EQ(r.width, 320u) << c.name;
    }
}

// One unreadable entry of the Exif IFD: the photo keeps the date and camera read
// around it, and the note still tells of the partial read.
TEST(Probe, PartialExifKeepsTheFieldsThatWereRead) {
    TempDir dir;
    std::string bad(4, '\0');
    bad[0] = '\x7F';  // the value's offset lies far past the end of the block
    std::string tiff = TiffBuilder()
                           .ascii(Dir::Primary, 0x010F, "Canon")
                           .ascii(Dir::Exif, 0x9003, "2016:02:03 04:05:06")
                           .raw(Dir::Exif, 0x920A, 5, 8, bad)
                           .build();
    write_file(dir / "odd.jpg", tk::with_exif(tk::encode_jpeg(64, 48), tiff));
    auto r = probe_media_file(input_for(dir / "odd.jpg"));
    EXPECT_EQ(r.status, AssetStatus::Ok);
    EXPECT_EQ(r.date_source, DateSource::ExifOriginal);
    EXPECT_EQ(r.captured_at_local, 1454472306);
    EXPECT_EQ(r.camera_make, "Canon");
    EXPECT_EQ(r.error_code, "exif_unreadable");
    EXPECT_EQ(r.error_detail, "Partial result with 2 fields and 1 errors");
}

TEST(Probe, TruncationBeatsExifNote) {
    TempDir dir;
    std::string bad(4, '\0');
    bad[0] = '\x7F';
    std::string tiff = TiffBuilder()
                           .ascii(Dir::Primary, 0x010F, "Canon")
                           .raw(Dir::Primary, 0x0110, 2, 40, bad)
                           .build();
    std::string jpeg = tk::with_exif(tk::encode_jpeg(200, 100), tiff);
    write_file(dir / "partial.jpg", jpeg);
    auto partial = probe_media_file(input_for(dir / "partial.jpg"));
    EXPECT_EQ(partial.status, AssetStatus::Ok);
    EXPECT_EQ(partial.error_code, "exif_unreadable");
    EXPECT_EQ(partial.error_detail, "Partial result with 1 fields and 1 errors");
    EXPECT_EQ(partial.camera_make, "Canon");  // the fields read before the bad entry stay
    EXPECT_EQ(partial.width, 200u);                // the header still gives the size

    write_file(dir / "both.jpg", jpeg.substr(0, jpeg.size() - 300));
    auto both = probe_media_file(input_for(dir / "both.jpg"));
    EXPECT_EQ(both.status, AssetStatus::Error);
    EXPECT_EQ(both.error_code, "jpeg_truncated");
    EXPECT_EQ(both.error_detail, std::nullopt);
}

TEST(Probe, CameraRaw) {
    TempDir dir;
    // DNG: EXIF is read; the sensor size comes from the RAW parser, not from the
    // preview size in the Exif IFD.
    write_file(dir / "a.dng", tk::tiny_raw(false));
    auto dng = probe_media_file(input_for(dir / "a.dng"));
    EXPECT_EQ(dng.status, AssetStatus::Ok);
    EXPECT_EQ(dng.error_code, std::nullopt);
    EXPECT_EQ(dng.camera_make, "Testcam");
    EXPECT_EQ(dng.width, 64u);
    EXPECT_EQ(dng.height, 48u);
    EXPECT_EQ(dng.date_source, DateSource::ExifOriginal);

    // ORF: a container the EXIF reader does not know; the RAW parser supplies the
    // facts and there is no damage note.
    write_file(dir / "b.orf", tk::tiny_raw(true));
    auto orf = probe_media_file(input_for(dir / "b.orf"));
    EXPECT_EQ(orf.status, AssetStatus::Ok);
    EXPECT_EQ(orf.error_code, std::nullopt);
    EXPECT_EQ(orf.camera_make, "Testcam");
    EXPECT_EQ(orf.camera_model, "DNG1");
    EXPECT_EQ(orf.orientation, 6);
    EXPECT_EQ(orf.iso, 800u);
    EXPECT_DOUBLE_EQ(orf.f_number.value_or(0), 4.0);
    EXPECT_EQ(orf.width, 64u);
    EXPECT_EQ(orf.date_source, DateSource::ExifOriginal);
    EXPECT_EQ(orf.captured_at_local, civil_secs(2022, 3, 4, 5, 6, 7));
    EXPECT_EQ(orf.tz_offset_min, std::nullopt);

    // The size is the developed picture's: pixels twice as wide as high make a
    // picture twice as wide as the sensor's 64 x 48.
    write_file(dir / "w.dng", tk::tiny_raw(false, true));
    auto wide = probe_media_file(input_for(dir / "w.dng"));
    EXPECT_EQ(wide.width, 128u);
    EXPECT_EQ(wide.height, 48u);

    // Where the DNG records the camera's crop, that is the picture's size, not
    // LibRaw's 64 x 48 (times the pixels' default scale).
    write_file(dir / "crop.dng", tk::tiny_raw(false, false, 60, 40));
    auto crop = probe_media_file(input_for(dir / "crop.dng"));
    EXPECT_EQ(crop.width, 60u);
    EXPECT_EQ(crop.height, 40u);
    EXPECT_EQ(crop.camera_make, "Testcam");
    write_file(dir / "crop-wide.dng", tk::tiny_raw(false, true, 60, 40));
    auto crop_wide = probe_media_file(input_for(dir / "crop-wide.dng"));
    EXPECT_EQ(crop_wide.width, 120u);
    EXPECT_EQ(crop_wide.height, 40u);

    // The same bytes named .jpg are not a RAW file: the damage note stays.
    write_file(dir / "c.jpg", tk::tiny_raw(true));
    auto named = probe_media_file(input_for(dir / "c.jpg"));
    EXPECT_EQ(named.error_code, "exif_unreadable");
    EXPECT_EQ(named.camera_make, std::nullopt);
}

TEST(Probe, BaseResultAndNote) {
    ProbeInput in;
    in.path = std::filesystem::path("/photos/a\xFF.jpg");
    in.volume_id = "7";
    in.size = 3;
    in.mtime = 4;
    auto r = base_probe_result(in, "a.jpg", AssetKind::Video);
    EXPECT_EQ(r.path, "/photos/a\xEF\xBF\xBD.jpg");
    EXPECT_EQ(r.kind, AssetKind::Video);
    EXPECT_EQ(r.status, AssetStatus::Ok);
    EXPECT_EQ(r.error_code, std::nullopt);
    r.status = AssetStatus::Error;
    r = set_probe_note(std::move(r), "exif_unreadable", "x");
    r = set_probe_note(std::move(r), "jpeg_truncated", std::nullopt);
    EXPECT_EQ(r.error_code, "jpeg_truncated");
    EXPECT_EQ(r.error_detail, std::nullopt);
    EXPECT_EQ(r.status, AssetStatus::Error);  // untouched
}

// A file written by a real EXIF writer, and the camera corpus: every file probes
// without crashing and with a date, and the phone HEIC files carry their facts.
TEST(Probe, RealWriterAndCorpus) {
    TempDir dir;
    write_file(dir / "w.jpg", tk::encode_jpeg(30, 20));
    std::string cmd =
        "exiftool -q -q -overwrite_original -DateTimeOriginal='2020:07:08 09:10:11' "
        "-OffsetTimeOriginal='-03:30' -Make=Fujifilm '" +
        (dir / "w.jpg").string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) == 0) {
        auto r = probe_media_file(input_for(dir / "w.jpg"));
        EXPECT_EQ(r.camera_make, "Fujifilm");
        EXPECT_EQ(r.captured_at_local, civil_secs(2020, 7, 8, 9, 10, 11));
        EXPECT_EQ(r.tz_offset_min, -210);
        EXPECT_EQ(r.width, 30u);
    }

    auto corpus = tk::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << tk::no_corpus_note();
    int probed = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus)) {
        if (!e.is_regular_file()) continue;
        auto r = probe_media_file(input_for(e.path()));
        EXPECT_EQ(r.status, AssetStatus::Ok) << e.path();
        // Every file has a date: its own, else its file time.
        EXPECT_TRUE(r.captured_at_local) << e.path();
        ++probed;
    }
    EXPECT_GT(probed, 60);
    auto iphone =
        probe_media_file(input_for(corpus / "heic" / "mobile" / "iphone_13_pro_max.HEIC"));
    EXPECT_EQ(iphone.camera_make, "Apple");
    EXPECT_TRUE(iphone.width && iphone.height);
    EXPECT_EQ(iphone.date_source, DateSource::ExifOriginal);
    EXPECT_TRUE(iphone.tz_offset_min.has_value());
    auto gps = probe_media_file(input_for(corpus / "jpg" / "gps" / "DSCN0010.jpg"));
    EXPECT_TRUE(gps.gps_lat && gps.gps_lon);
}

// A HEIF's size is the one its decoder shows: the coded picture cut to its clean
// aperture and turned as the file says, whatever its name and whatever its EXIF
// says of the size or the turn. Decoders leave a HEIF's EXIF orientation aside,
// so the size needs no further turn: the tag is kept as 1.
TEST(Probe, HeifSizeAsTheDecoderShowsIt) {
    TempDir dir;
    struct Case {
        const char* name;
        int w, h, orientation;
        uint16_t exif_orientation;  // 0: no EXIF orientation
        uint16_t exif_w = 0, exif_h = 0;  // a size in the EXIF
    };
    const Case cases[] = {
        {"plain.heic", 64, 48, 1, 0},
        {"odd.heif", 63, 41, 1, 0},       // a clean aperture over the coded 64 x 42
        {"turned.HEIF", 64, 48, 6, 0},    // a quarter turn
        {"turned_odd.hif", 63, 41, 8, 1},  // three quarters, and an EXIF that does not say so
        {"mirrored.heic", 63, 41, 5, 0},  // mirrored and turned
        {"tagged.heic", 64, 48, 6, 6},    // the EXIF orientation says the turn too
        {"named.jpg", 62, 40, 6, 0},      // a HEIF under another name
        // A phone's: the EXIF gives the sensor's size before the turn, the
        // picture was cropped since.
        {"edited.heic", 64, 48, 6, 6, 4032, 3024},
        {"resized.heic", 30, 20, 1, 0, 4032, 3024},
    };
    for (const Case& c : cases) {
        std::string tiff;
        if (c.exif_orientation || c.exif_w) {
            TiffBuilder b;
            b.ascii(Dir::Primary, 0x010F, "Testcam");
            if (c.exif_orientation) b.u16(Dir::Primary, 0x0112, c.exif_orientation);
            if (c.exif_w) b.u16(Dir::Exif, 0xA002, c.exif_w).u16(Dir::Exif, 0xA003, c.exif_h);
            tiff = b.build();
        }
        const std::string heif = tk::encode_heif(c.w, c.h, c.orientation, tiff);
        const auto [shown_w, shown_h] = tk::decoded_heif_size(heif);
        auto declared = heif_picture_size(std::string_view(heif));
        ASSERT_TRUE(declared) << c.name;
        EXPECT_EQ(*declared, (HeifPictureSize{uint32_t(shown_w), uint32_t(shown_h)})) << c.name;

        write_file(dir / c.name, heif);
        auto r = probe_media_file(input_for(dir / c.name));
        EXPECT_EQ(r.status, AssetStatus::Ok) << c.name;
        EXPECT_EQ(r.width, uint32_t(shown_w)) << c.name;
        EXPECT_EQ(r.height, uint32_t(shown_h)) << c.name;
        EXPECT_EQ(r.orientation, c.exif_orientation ? std::optional<uint16_t>(1) : std::nullopt) << c.name;
    }
}

// The phones' files have the size their picture shows: the iPhone's EXIF gives
// it before the quarter turn its container makes, the Nokia's gives none.
TEST(Probe, HeifSizesOfPhoneFiles) {
    auto corpus = tk::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << tk::no_corpus_note();
    const auto phones = corpus / "heic" / "mobile";
    auto nokia = probe_media_file(input_for(phones / "HMD_Nokia_8.3_5G.heif"));
    EXPECT_EQ(nokia.width, 3456u);
    EXPECT_EQ(nokia.height, 4608u);
    auto iphone = probe_media_file(input_for(phones / "iphone_13_pro_max.HEIC"));
    EXPECT_EQ(iphone.width, 3024u);
    EXPECT_EQ(iphone.height, 4032u);
    EXPECT_EQ(iphone.orientation, 1u);
    const std::string iphone_bytes = tk::read_file(phones / "iphone_13_pro_max.HEIC");
    EXPECT_EQ(heif_picture_size(std::string_view(iphone_bytes)), (HeifPictureSize{3024, 4032}));
}

// The camera files: a JPEG made smaller after its EXIF was written (the
// Canon's, whose EXIF still says 2272 x 1704) has its picture's size, and so
// has every other JPEG whose header reads.
TEST(Probe, CorpusJpegsHaveTheirPicturesSize) {
    auto corpus = tk::corpus_dir();
    if (corpus.empty()) GTEST_SKIP() << "no corpus beside the checkout";
    auto canon = probe_media_file(input_for(corpus / "jpg" / "Canon_PowerShot_S40.jpg"));
    EXPECT_EQ(canon.width, 480u);
    EXPECT_EQ(canon.height, 360u);
    int compared = 0;
    for (const auto& e : std::filesystem::recursive_directory_iterator(corpus / "jpg")) {
        if (!e.is_regular_file() || e.path().extension() != ".jpg") continue;
        auto header = header_dimensions(e.path());
        if (!header) continue;
        auto r = probe_media_file(input_for(e.path()));
        EXPECT_EQ(r.width, header->width) << e.path();
        EXPECT_EQ(r.height, header->height) << e.path();
        ++compared;
    }
    EXPECT_GT(compared, 40);
}

// Other pictures too have their header's size, not a size their EXIF still
// carries from before a resize; the EXIF's stands only where the header does
// not read. An orientation stays the EXIF's, the size as stored before it.
TEST(Probe, ThePicturesOwnSizeBeatsTheExifs) {
    TempDir dir;
    auto exif_size = [](uint32_t w, uint32_t h) {
        return TiffBuilder().u16(Dir::Primary, 0x0112, 6).u32(Dir::Exif, 0xA002, w).u32(Dir::Exif, 0xA003, h).build();
    };
    struct Case {
        const char* name;
        std::string bytes;
        uint32_t w, h;
    };
    // A TIFF whose first directory describes its picture, and an Exif
    // directory with another size.
    const std::string tiff = TiffBuilder()
                                 .u32(Dir::Primary, 0x0100, 40)
                                 .u32(Dir::Primary, 0x0101, 30)
                                 .u16(Dir::Primary, 0x0112, 6)
                                 .u32(Dir::Exif, 0xA002, 4032)
                                 .u32(Dir::Exif, 0xA003, 3024)
                                 .build();
    std::string cut = tk::with_exif(tk::encode_jpeg(40, 30), exif_size(4032, 3024));
    cut.resize(cut.find("\xFF\xC0") != std::string::npos ? cut.find("\xFF\xC0") : cut.size());
    const Case cases[] = {
        {"resized.jpg", tk::with_exif(tk::encode_jpeg(40, 30), exif_size(4032, 3024)), 40, 30},
        {"same.jpg", tk::with_exif(tk::encode_jpeg(40, 30), exif_size(40, 30)), 40, 30},
        {"resized.png", tk::encode_png(40, 30, exif_size(4032, 3024)), 40, 30},
        {"scan.tif", tiff, 40, 30},
        // The frame header cut away: the EXIF's size is all there is.
        {"headless.jpg", cut, 4032, 3024},
    };
    for (const Case& c : cases) {
        write_file(dir / c.name, c.bytes);
        auto r = probe_media_file(input_for(dir / c.name));
        EXPECT_EQ(r.width, c.w) << c.name;
        EXPECT_EQ(r.height, c.h) << c.name;
        EXPECT_EQ(r.orientation, 6u) << c.name;
    }
}

// Boxes that do not tell a size give none, and never a size of nothing.
TEST(Probe, HeifWithoutADeclaredSize) {
    const std::string good = tk::encode_heif(63, 41, 6);
    auto at = [&](std::string_view box) { return good.find(box); };
    auto patched = [&](std::string_view box, std::size_t from_type, std::string bytes) {
        std::string s = good;
        s.replace(at(box) + from_type, bytes.size(), bytes);
        return s;
    };
    struct Case {
        const char* what;
        std::string bytes;
    };
    const Case cases[] = {
        {"cut in its meta box", good.substr(0, at("iprp"))},
        {"no primary item", patched("pitm", 0, "pitx")},
        {"a zero width", patched("ispe", 8, std::string(4, '\0'))},
        {"a clean aperture of zero denominator", patched("clap", 8, std::string(4, '\0'))},
        {"no picture", std::string("\0\0\0\x10" "ftypheic\0\0\0\0", 16)},
    };
    for (const Case& c : cases) EXPECT_EQ(heif_picture_size(std::string_view(c.bytes)), std::nullopt) << c.what;
}

namespace {

std::string motion_xmp(uint64_t video_len) {
    std::string xmp =
        "http://ns.adobe.com/xap/1.0/" + std::string(1, '\0') +
        "<x:xmpmeta xmlns:x=\"adobe:ns:meta/\"><rdf:RDF><rdf:Description GCamera:MicroVideo=\"1\" "
        "GCamera:MicroVideoVersion=\"1\" GCamera:MicroVideoOffset=\"" +
        std::to_string(video_len) + "\"/></rdf:RDF></x:xmpmeta>";
    return xmp;
}

// An MP4-like tail: an ftyp box and some payload.
std::string mp4_tail() {
    std::string box =
        std::string("\0\0\0\x18", 4) + "ftypisom" + std::string("\0\0\x02\0", 4) + "isommp41";
    return box + std::string(3000, 'v');
}

}  // namespace

TEST(Probe, MotionPhoto) {
    TempDir dir;
    const std::string video = mp4_tail();
    const std::string still = tk::with_segment(camera_jpeg(), 0xE1, motion_xmp(video.size()));
    write_file(dir / "PXL_1.jpg", still + video);
    auto r = probe_media_file(input_for(dir / "PXL_1.jpg"));
    EXPECT_EQ(r.kind, AssetKind::LivePair);
    EXPECT_EQ(r.live_motion_path, (dir / "PXL_1.jpg").string());
    EXPECT_EQ(r.live_motion_offset, static_cast<int64_t>(still.size()));
    EXPECT_EQ(r.live_motion_length, static_cast<int64_t>(video.size()));
    // The video tail hides the still's end marker from the sniff; the bytes before
    // the video show it, so the file is not truncated.
    EXPECT_EQ(r.status, AssetStatus::Ok);
    EXPECT_EQ(r.error_code, std::nullopt);
    EXPECT_EQ(r.camera_model, "NIKON D70");

    // A still cut before its end marker, with the video appended.
    std::string cut = still.substr(0, still.size() - 200);
    write_file(dir / "PXL_2.jpg", cut + video);
    auto t = probe_media_file(input_for(dir / "PXL_2.jpg"));
    EXPECT_EQ(t.kind, AssetKind::LivePair);
    EXPECT_EQ(t.status, AssetStatus::Error);
    EXPECT_EQ(t.error_code, "jpeg_truncated");
}

TEST(Probe, LivePhotoPair) {
    TempDir dir;
    auto seeds = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests" / "fixtures" / "exif";
    std::filesystem::copy_file(seeds / "seed.heic", dir / "IMG_0001.HEIC");
    write_file(dir / "IMG_0001.MOV", std::string(1234, 'm'));
    auto r = probe_media_file(input_for(dir / "IMG_0001.HEIC"));
    EXPECT_EQ(r.kind, AssetKind::LivePair);
    EXPECT_EQ(r.live_motion_path, (dir / "IMG_0001.MOV").string());
    EXPECT_EQ(r.live_motion_offset, 0);
    EXPECT_EQ(r.live_motion_length, 1234);
    EXPECT_EQ(r.camera_make, "Tester");
    EXPECT_EQ(r.mime, std::nullopt);

    // A PNG is no Live Photo still.
    write_file(dir / "IMG_0002.png", tk::encode_png(2, 2));
    write_file(dir / "IMG_0002.MOV", "m");
    EXPECT_EQ(probe_media_file(input_for(dir / "IMG_0002.png")).kind, AssetKind::Image);
}

// A probe told to read the file and its folder elsewhere (the descriptors a
// writer holds) reads only there, companions included, and names the file by
// its own path: what that path leads to now plays no part.
TEST(Probe, ReadsWhereToldAndNamesItsOwnPath) {
    TempDir real, named;
    auto seeds = std::filesystem::path(TAVRIN_SOURCE_DIR) / "tests" / "fixtures" / "exif";
    const std::string video = mp4_tail();
    const std::string still = tk::with_segment(camera_jpeg(), 0xE1, motion_xmp(video.size()));
    write_file(real / "PXL_1.jpg", still + video);
    std::filesystem::copy_file(seeds / "seed.heic", real / "IMG_0001.HEIC");
    write_file(real / "IMG_0001.MOV", std::string(1234, 'm'));
    // By the same names, the path leads to other files.
    write_file(named / "PXL_1.jpg", tk::encode_jpeg(8, 8));
    write_file(named / "IMG_0001.HEIC", tk::encode_png(2, 2));
    write_file(named / "IMG_0001.MOV", std::string(99, 'x'));
    const int dir_fd = ::open(real.path().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir_fd, 0);
    for (const char* name : {"PXL_1.jpg", "IMG_0001.HEIC"}) {
        const int fd = ::open((real / name).c_str(), O_RDONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ProbeInput in = input_for(real / name);
        in.path = named / name;
        in.read_path = "/proc/self/fd/" + std::to_string(fd);
        in.read_dir = "/proc/self/fd/" + std::to_string(dir_fd);
        auto r = probe_media_file(in);
        ::close(fd);
        EXPECT_EQ(r.path, (named / name).string()) << name;
        EXPECT_EQ(r.filename, name) << name;
        EXPECT_EQ(r.kind, AssetKind::LivePair) << name;
        if (std::string_view(name) == "PXL_1.jpg") {
            EXPECT_EQ(r.camera_model, "NIKON D70");
            EXPECT_EQ(r.live_motion_path, (named / name).string());
            EXPECT_EQ(r.live_motion_offset, static_cast<int64_t>(still.size()));
        } else {
            EXPECT_EQ(r.camera_make, "Tester");
            EXPECT_EQ(r.live_motion_path, (named / "IMG_0001.MOV").string());
            EXPECT_EQ(r.live_motion_length, 1234);
        }
    }
    ::close(dir_fd);
}

// A photo or video with no date of its own is dated by its file time, in the
// offset the machine had at that instant, and says so; a file that is no media at
// all gets no date.
TEST(Probe, FileTimeIsTheLastResort) {
    tavrin::testkit::ScopedTz tz("Asia/Shanghai");
    TempDir dir;
    const int64_t mtime = 1893499200;  // 2030-01-01 12:00 UTC, 20:00 in Shanghai
    write_file(dir / "nodate.jpg", tk::encode_jpeg(8, 8));
    write_file(dir / "doc.jpg", "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n1 0 obj\n<<>>\nendobj\n");
    ASSERT_TRUE(tk::make_clip((dir / "clip.mp4").string(), false));
    struct Case {
        const char* name;
        DateSource source;
        std::optional<int64_t> local;
        std::optional<int32_t> offset;
        std::optional<int64_t> utc;
        std::optional<tavrin::domain::TzSource> tz;
    } cases[] = {
        {"nodate.jpg", DateSource::FileModified, 1893528000, 480, 1893499200, std::nullopt},
        {"clip.mp4", DateSource::FileModified, 1893528000, 480, 1893499200,
         tavrin::domain::TzSource::System},
        {"doc.jpg", DateSource::FileModified, std::nullopt, std::nullopt, std::nullopt,
         std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = probe_media_file(input_for(dir / c.name, mtime));
        EXPECT_EQ(r.date_source, c.source) << c.name;
        EXPECT_EQ(r.captured_at_local, c.local) << c.name;
        EXPECT_EQ(r.tz_offset_min, c.offset) << c.name;
        EXPECT_EQ(r.captured_at_utc, c.utc) << c.name;
        EXPECT_EQ(r.tz_source, c.tz) << c.name;
    }
}

TEST(Probe, VideoRoad) {
    TempDir dir;
    auto mp4 = dir / "VID_20210601_120000.mp4";
    std::string cmd =
        "ffmpeg -v error -f lavfi -i testsrc=size=64x48:rate=10 -t 0.3 -pix_fmt yuv420p "
        "-c:v libx264 -y '" +
        mp4.string() + "' >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) GTEST_SKIP() << "ffmpeg could not make a clip";
    auto r = probe_media_file(input_for(mp4));
    EXPECT_EQ(r.kind, AssetKind::Video);
    EXPECT_EQ(r.status, AssetStatus::Ok);
    EXPECT_EQ(r.mime, "video/mp4");
    EXPECT_EQ(r.width, 64u);
    EXPECT_EQ(r.height, 48u);
    EXPECT_EQ(r.video_codec, "avc1");
    EXPECT_EQ(r.video_probe_version, 1);
    EXPECT_TRUE(r.video_playable);
    EXPECT_EQ(r.orientation, std::nullopt);
    // No creation date in the clip: the name's date, without a zone.
    EXPECT_EQ(r.date_source, DateSource::FileName);
    EXPECT_EQ(r.captured_at_local, civil_secs(2021, 6, 1, 12, 0, 0));
    EXPECT_EQ(r.tz_source, std::nullopt);
    // The motion part of a Live Photo is not looked for on the video road.
    EXPECT_EQ(r.live_motion_path, std::nullopt);
}
