/*
 * Checks what is read from video files (upright size, rotation, creation time, place, camera,
 * codecs, length) on clips made by ffmpeg and tagged by exiftool. Two base clips are shared by the
 * suite; a test that needs other tags writes a copy under its own name, so the base clips stay
 * unchanged and the order of tests does not matter. A probe can end in facts, in a failure text,
 * or in success without facts for a container that is not read. The last test carries the facts on
 * into a probe result and date facts.
 */
#include "media/video.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "media/media_tools.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tavrin;
using testkit::make_clip;
using testkit::run_exiftool;
using testkit::run_ffmpeg;

namespace {

// Fixtures are made once for the suite: ffmpeg and exiftool cost a fraction of a
// second per file.
class VideoFactsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        dir_ = new testkit::TempDir();
        ASSERT_TRUE(make_clip(path("plain.mov")));
        ASSERT_TRUE(make_clip(path("silent.mp4"), /*audio=*/false));
    }
    static void TearDownTestSuite() {
        // The directory belongs to the suite, not to one test object, so it is released here,
        // after the last test.
        delete dir_;
        dir_ = nullptr;
    }
    // Usable only between suite setup and teardown, as it goes through dir_.
    static std::string path(const std::string& name) { return (dir_->path() / name).string(); }
    // The probe result has two layers: the outer one holds a failure text, the inner one is empty
    // when the container is not read. Either gap yields default facts, so the caller's
    // expectations fail instead of reading a missing value.
    static media::VideoFacts facts_of(const std::string& name, std::string_view ext) {
        auto r = media::probe_video_facts(path(name), ext);
        EXPECT_TRUE(r.has_value()) << name << ": " << (r ? "" : r.error());
        if (!r || !*r) return {};
        return **r;
    }
    // An unexpected success gives an empty string, so the caller's comparison with a failure text
    // fails as well.
    static std::string failure_of(const std::string& name, std::string_view ext) {
        auto r = media::probe_video_facts(path(name), ext);
        EXPECT_FALSE(r.has_value()) << name;
        return r ? std::string() : r.error();
    }
    static inline testkit::TempDir* dir_ = nullptr;
};

}  // namespace

TEST_F(VideoFactsTest, PhoneStyleRecordingHeldUpright) {
    fs::copy_file(path("plain.mov"), path("portrait.mov"));
    ASSERT_TRUE(run_exiftool({"-Rotation=90", "-Keys:CreationDate=2021-06-01T12:00:00+02:00",
                              "-Keys:GPSCoordinates=+34.0522, -118.2437, 10", "-Keys:Make=Apple",
                              "-Keys:Model=iPhone 12", path("portrait.mov")}));
    auto f = facts_of("portrait.mov", "mov");
    EXPECT_EQ(f.rotation, 90);
    EXPECT_EQ(f.width, 48u);  // stored 64x48, shown upright
    EXPECT_EQ(f.height, 64u);
    ASSERT_TRUE(f.creation_with_offset);
    EXPECT_EQ(f.creation_with_offset->local, *domain::make_civil_datetime(2021, 6, 1, 12, 0, 0));
    // +02:00 is 120 minutes. The local time stays 12:00 as written, and the instant below is 12:00
    // minus 120 minutes.
    EXPECT_EQ(f.creation_with_offset->offset_min, 120);
    EXPECT_EQ(f.creation_instant, 1622541600);  // 2021-06-01T10:00:00Z
    ASSERT_TRUE(f.location);
    EXPECT_DOUBLE_EQ(f.location->lat, 34.0522);
    EXPECT_DOUBLE_EQ(f.location->lon, -118.2437);
    EXPECT_EQ(f.make, "Apple");
    EXPECT_EQ(f.model, "iPhone 12");
    EXPECT_EQ(f.video_codec, "avc1");
    EXPECT_TRUE(f.has_audio);
    EXPECT_EQ(f.audio_codec, "mp4a");
    ASSERT_TRUE(f.fps);
    EXPECT_NEAR(*f.fps, 30.0, 1e-9);
    ASSERT_TRUE(f.duration_ms);
    // The clip also has sound, and AAC comes in whole packets that need not end on the second,
    // hence the tolerance. The silent clip is compared exactly in SoundAndCodecs.
    EXPECT_NEAR(double(*f.duration_ms), 1000.0, 50.0);

    // A half turn keeps the stored width of 64; a three-quarter turn swaps the sides, so the width
    // becomes 48.
    for (auto [degrees, want_w] : {std::pair{180, 64u}, std::pair{270, 48u}}) {
        const std::string name = "turned" + std::to_string(degrees) + ".mov";
        fs::copy_file(path("plain.mov"), path(name));
        ASSERT_TRUE(run_exiftool({"-Rotation=" + std::to_string(degrees), path(name)}));
        auto turned = facts_of(name, "mov");
        EXPECT_EQ(turned.rotation, degrees);
        EXPECT_EQ(turned.width, want_w);
    }
}

TEST_F(VideoFactsTest, UserDataPlaceCameraAndContainerCreationTime) {
    // The streams are copied unchanged and only the metadata is new. The location is one string of
    // signed numbers: latitude, longitude, then altitude.
    ASSERT_TRUE(run_ffmpeg({"-i", path("plain.mov"), "-c", "copy", "-metadata",
                            "location=+37.3349-122.0090+010.000/", "-metadata", "make=Google",
                            "-metadata", "model=Pixel 7", "-metadata",
                            "creation_time=2021-06-01T10:00:00Z", path("udta.mov")}));
    auto f = facts_of("udta.mov", "mov");
    ASSERT_TRUE(f.location);
    EXPECT_DOUBLE_EQ(f.location->lat, 37.3349);
    EXPECT_DOUBLE_EQ(f.location->lon, -122.009);
    EXPECT_EQ(f.make, "Google");
    EXPECT_EQ(f.model, "Pixel 7");
    EXPECT_EQ(f.creation_instant, 1622541600);
    // creation_time is in UTC and says nothing of the local offset, so only the instant is known.
    EXPECT_FALSE(f.creation_with_offset);
    EXPECT_EQ(f.rotation, 0);
    EXPECT_EQ(f.width, 64u);
    EXPECT_EQ(f.height, 48u);

    // Android keeps its camera in the keys atom.
    ASSERT_TRUE(run_ffmpeg({"-i", path("plain.mov"), "-c", "copy", "-movflags", "use_metadata_tags",
                            "-metadata", "com.android.manufacturer=Google", "-metadata",
                            "com.android.model=Pixel 7", path("android.mp4")}));
    auto a = facts_of("android.mp4", "mp4");
    EXPECT_EQ(a.make, "Google");
    EXPECT_EQ(a.model, "Pixel 7");
    // No creation_time was given for this file, so the instant stays empty rather than zero.
    EXPECT_FALSE(a.creation_instant);
}

TEST_F(VideoFactsTest, SoundAndCodecs) {
    auto silent = facts_of("silent.mp4", "mp4");
    EXPECT_FALSE(silent.has_audio);
    EXPECT_FALSE(silent.audio_codec);
    EXPECT_EQ(silent.duration_ms, 1000);
    EXPECT_EQ(silent.video_codec, "avc1");

    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-c:v",
                            "prores_ks", "-profile:v", "4", path("prores.mov")}));
    auto prores = facts_of("prores.mov", "mov");
    EXPECT_EQ(prores.video_codec, "ap4h");
    // MIME type and extension are those of a playable clip in ProbeFieldsAndDateFacts; here the
    // codec alone turns the verdict.
    EXPECT_FALSE(domain::is_video_playable("video/quicktime", "mov", prores.video_codec));

    // The tag is set explicitly because ffmpeg would otherwise label HEVC in an MP4 as hev1, and
    // the codec is reported as this four-letter tag.
    ASSERT_TRUE(run_ffmpeg({"-f", "lavfi", "-i", "testsrc=size=64x48:rate=30:duration=1", "-c:v",
                            "libx265", "-preset", "ultrafast", "-x265-params", "log-level=none",
                            "-tag:v", "hvc1", path("hevc.mp4")}));
    auto hevc = facts_of("hevc.mp4", "mp4");
    EXPECT_EQ(hevc.video_codec, "hvc1");
    EXPECT_TRUE(domain::is_video_playable("video/mp4", "mp4", hevc.video_codec));
}

TEST_F(VideoFactsTest, FilesWithoutFacts) {
    // Only audio: no video track, so nothing is kept.
    ASSERT_TRUE(
        run_ffmpeg({"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac", path("voice.mov")}));
    // The file itself opens, so this text differs from the one for files that cannot be opened.
    EXPECT_EQ(failure_of("voice.mov", "mov"), "视频没有可读的视频轨");

    testkit::write_file(dir_->path() / "text.mp4", "this is not a video at all, only words\n");
    EXPECT_EQ(failure_of("text.mp4", "mp4"), "AVFoundation 无法打开这个文件");

    // A Matroska file under an .mp4 name is not read as QuickTime.
    ASSERT_TRUE(make_clip(path("matroska.mp4"), true, {"-f", "matroska"}));
    EXPECT_EQ(failure_of("matroska.mp4", "mp4"), "AVFoundation 无法打开这个文件");

    // The byte 0xff never occurs in valid UTF-8. The clip is a good one, so the name alone causes
    // the failure.
    const std::string bad_name = std::string("bad\xff") + ".mov";
    fs::copy_file(path("plain.mov"), dir_->path() / bad_name);
    EXPECT_EQ(failure_of(bad_name, "mov"), "视频路径不是合法 UTF-8");

    // Containers that are not read: no facts and no failure.
    auto mkv = media::probe_video_facts(path("matroska.mp4"), "mkv");
    // The same file failed above as mp4. The extension passed in, not the file name, decides
    // whether it is opened at all.
    ASSERT_TRUE(mkv.has_value());
    EXPECT_FALSE(mkv->has_value());
    EXPECT_FALSE(media::reads_video_facts("avi"));
    EXPECT_TRUE(media::reads_video_facts("3g2"));
}

TEST_F(VideoFactsTest, ProbeFieldsAndDateFacts) {
    fs::copy_file(path("plain.mov"), path("fields.mov"));
    // The offset is written without a colon this time, and the place has no altitude; both forms
    // must be understood.
    ASSERT_TRUE(run_exiftool({"-Rotation=270", "-Keys:CreationDate=2021-06-01T12:00:00-0330",
                              "-Keys:GPSCoordinates=-33.8568, 151.2153", path("fields.mov")}));
    auto facts = facts_of("fields.mov", "mov");

    media::ProbeResult r;
    media::apply_video_facts(r, facts, "video/quicktime", "mov");
    EXPECT_EQ(r.mime, "video/quicktime");
    // Width and height are already upright, 48x64 for a stored 64x48, so they must not be swapped
    // again for the rotation of 270.
    EXPECT_EQ(r.width, 48u);
    EXPECT_EQ(r.height, 64u);
    EXPECT_EQ(r.video_rotation, 270);
    EXPECT_EQ(r.video_codec, "avc1");
    EXPECT_EQ(r.audio_codec, "mp4a");
    EXPECT_TRUE(r.has_audio);
    EXPECT_EQ(r.gps_lat, -33.8568);
    EXPECT_EQ(r.gps_lon, 151.2153);
    EXPECT_TRUE(r.video_playable);
    EXPECT_EQ(r.video_probe_version, 1);
    // The turn of a video is kept in video_rotation; the orientation field stays unset.
    EXPECT_FALSE(r.orientation);

    auto dates = media::video_date_facts(facts);
    ASSERT_TRUE(dates.creation_with_offset);
    // -03:30 is -(3 × 60 + 30) = -210 minutes, so 12:00 local is 15:30 UTC, five and a half hours
    // after the 10:00 instant used in the other tests.
    EXPECT_EQ(dates.creation_with_offset->offset_min, -210);
    EXPECT_EQ(dates.creation_instant, 1622541600 + 5 * 3600 + 30 * 60);  // 15:30Z

    // Without facts: only the type and the verdict; an unsniffed .mkv never plays.
    media::ProbeResult none;
    media::apply_video_facts(none, std::nullopt, "video/quicktime", "mov");
    EXPECT_TRUE(none.video_playable);
    // Stays 0 without facts, against 1 above, so a result with facts can be told from one without.
    EXPECT_EQ(none.video_probe_version, 0);
    EXPECT_FALSE(none.width);
    media::ProbeResult mkv;
    media::apply_video_facts(mkv, std::nullopt, "video/x-matroska", "mkv");
    EXPECT_EQ(mkv.mime, "video/x-matroska");
    EXPECT_FALSE(mkv.video_playable);
}
