#include "domain/video.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

using namespace tavrin::domain;

namespace {

CivilDateTime civil(int y, int mo, int d, int h, int mi, int s) {
    return *make_civil_datetime(y, mo, d, h, mi, s);
}

}  // namespace

TEST(Iso6709, Table) {
    struct Case {
        const char* text;
        std::optional<GeoPoint> want;
    };
    const std::vector<Case> cases = {
        {"+34.0522-118.2437/", GeoPoint{34.0522, -118.2437}},
        {"+37.3349-122.0090+010.000/", GeoPoint{37.3349, -122.009}},  // altitude ignored
        {"  +27.5916+086.5640+8850CRSWGS_84/ \n", GeoPoint{27.5916, 86.564}},
        {"+1.5-2.5///", GeoPoint{1.5, -2.5}},
        {"xyz+12-034/", GeoPoint{12.0, -34.0}},  // text before the first sign is skipped
        {"-90+180", GeoPoint{-90.0, 180.0}},
        {"+37.33", std::nullopt},  // a single sign
        {"+91.0+010.0/", std::nullopt},
        {"+10.0-180.5/", std::nullopt},
        {"+-118.2/", std::nullopt},  // a part of one character
        {"+1a-2/", std::nullopt},
        {"", std::nullopt},
        {"north", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = parse_iso6709(c.text);
        ASSERT_EQ(got.has_value(), c.want.has_value()) << c.text;
        if (!got) continue;
        EXPECT_DOUBLE_EQ(got->lat, c.want->lat) << c.text;
        EXPECT_DOUBLE_EQ(got->lon, c.want->lon) << c.text;
    }
}

TEST(CreationDateText, Table) {
    struct Case {
        const char* text;
        std::optional<CreationDate> want;
    };
    const auto noon = civil(2021, 6, 1, 12, 0, 0);
    const std::vector<Case> cases = {
        {"2021-06-01T12:00:00.123+02:00", CreationDate{noon, 120}},
        {"2021-06-01T12:00:00+0200", CreationDate{noon, 120}},
        {"  2021-06-01T12:00:00-05:30  ", CreationDate{noon, -330}},
        {"2021:06:01 12:00:00-0000", CreationDate{noon, 0}},
        {"2021/06/01T12.00.00+1400", CreationDate{noon, 840}},  // bytes 13 and 16 not examined
        {"2021-06-01 12:00:00", CreationDate{noon, std::nullopt}},
        {"2021-06-01T12:00:00Z", CreationDate{noon, std::nullopt}},
        {"2021-06-01T12:00:00.000000Z", CreationDate{noon, std::nullopt}},
        {"2021-06-01T12:00:00.5", CreationDate{noon, std::nullopt}},
        {"2021-06-01T12:00:00+02", std::nullopt},  // offset too short rejects the whole text
        {"2021-06-01T12:00:00+15:00", std::nullopt},
        {"2021-06-01T12:00:00+0260", std::nullopt},
        {"2021-06-01T12:00:00+02:0x", std::nullopt},
        {"2021-02-30T12:00:00", std::nullopt},
        {"2021-06-01X12:00:00", std::nullopt},
        {"2021-06-01T12:00", std::nullopt},
        {"1899-12-31T12:00:00", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parse_creation_date_text(c.text), c.want) << c.text;
    }
}

TEST(RotationFromTransform, QuarterTurnsAndOthers) {
    struct Case {
        double a, b, c, d;
        uint16_t want;
    };
    const std::vector<Case> cases = {
        {1, 0, 0, 1, 0},
        {0, 1, -1, 0, 90},  // a phone recording held upright
        {-1, 0, 0, -1, 180},
        {0, -1, 1, 0, 270},
        {0.005, 0.999, -1.0, 0.004, 90},                       // within the tolerance
        {0.70710678, 0.70710678, -0.70710678, 0.70710678, 0},  // 45 degrees
        {0, 2, -2, 0, 90},                                     // scaled quarter turn, by its angle
        {0, -1, -1, 0, 270},                                   // mirrored, by its angle
        {0, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(rotation_from_transform(c.a, c.b, c.c, c.d), c.want)
            << c.a << " " << c.b << " " << c.c << " " << c.d;
    }
}

TEST(VideoNumbers, DimensionsDurationRateAndFourcc) {
    EXPECT_EQ(dimension_to_u32(std::nan("")), 0u);
    EXPECT_EQ(dimension_to_u32(-5.0), 0u);
    EXPECT_EQ(dimension_to_u32(1919.9), 1919u);
    EXPECT_EQ(dimension_to_u32(1e12), std::numeric_limits<uint32_t>::max());

    EXPECT_EQ(duration_ms_from_seconds(1.0005), 1001);  // halves away from zero
    EXPECT_EQ(duration_ms_from_seconds(12.3454), 12345);
    EXPECT_EQ(duration_ms_from_seconds(0.0), std::nullopt);
    EXPECT_EQ(duration_ms_from_seconds(-1.0), std::nullopt);
    EXPECT_EQ(duration_ms_from_seconds(std::numeric_limits<double>::infinity()), std::nullopt);

    EXPECT_EQ(parse_capture_fps(" 240.000000 "), 240.0);
    EXPECT_EQ(parse_capture_fps("+59.94"), 59.94);
    EXPECT_EQ(parse_capture_fps("0"), std::nullopt);
    EXPECT_EQ(parse_capture_fps("-30"), std::nullopt);
    EXPECT_EQ(parse_capture_fps("inf"), std::nullopt);
    EXPECT_EQ(parse_capture_fps("30fps"), std::nullopt);

    auto tag = [](char a, char b, char c, char d) {
        return uint32_t(uint8_t(a)) | uint32_t(uint8_t(b)) << 8 | uint32_t(uint8_t(c)) << 16 |
               uint32_t(uint8_t(d)) << 24;
    };
    EXPECT_EQ(fourcc_text(tag('a', 'v', 'c', '1')), "avc1");
    EXPECT_EQ(fourcc_text(tag('H', 'V', 'C', '1')), "hvc1");
    EXPECT_EQ(fourcc_text(tag('r', 'a', 'w', ' ')), "raw");
    EXPECT_EQ(fourcc_text(tag(' ', ' ', ' ', ' ')), std::nullopt);
    EXPECT_EQ(fourcc_text(0), std::nullopt);
}

TEST(MetadataFacts, CreationDatesFirstWithOffsetWins) {
    const auto ten = civil(2021, 6, 1, 10, 0, 0);
    const int64_t ten_utc = civil_to_unix_secs(ten);
    std::vector<MetadataItem> no_offset_first = {
        {"mdta/com.apple.quicktime.creationdate", "2021-06-01T10:00:00", {}},
        {"mdta/com.apple.quicktime.creationdate", "2021-06-01T12:00:00+02:00", {}},
    };
    auto facts = collect_metadata_facts(no_offset_first, 5);
    ASSERT_TRUE(facts.creation_with_offset);
    EXPECT_EQ(facts.creation_with_offset->offset_min, 120);
    EXPECT_EQ(facts.creation_instant, ten_utc);

    std::vector<MetadataItem> offset_first = {
        {"mdta/com.apple.quicktime.creationdate", "2021-06-01T12:00:00+02:00", {}},
        {"mdta/com.apple.quicktime.creationdate", "2021-06-01T23:00:00", {}},
        {"udta/creation_time", "2021-06-01T23:00:00-05:00", {}},
    };
    facts = collect_metadata_facts(offset_first, std::nullopt);
    EXPECT_EQ(facts.creation_with_offset,
              (CreationDate{civil(2021, 6, 1, 12, 0, 0), std::optional<int32_t>(120)}));
    EXPECT_EQ(facts.creation_instant, ten_utc);

    // A date without offset overrides the container's instant; a malformed one does not.
    std::vector<MetadataItem> plain = {{"mdta/com.apple.quicktime.creationdate", "garbage", {}}};
    EXPECT_EQ(collect_metadata_facts(plain, 5).creation_instant, 5);
    plain.push_back({"mdta/com.apple.quicktime.creationdate", "2021-06-01 10:00:00", {}});
    facts = collect_metadata_facts(plain, 5);
    EXPECT_EQ(facts.creation_instant, ten_utc);
    EXPECT_FALSE(facts.creation_with_offset);
}

TEST(MetadataFacts, PlaceCameraAndCaptureRate) {
    std::vector<MetadataItem> items = {
        {"mdta/com.apple.quicktime.location.name", "Home", {}},  // a location item that fails
        {"udta/location", "not a place", std::string("\x00\x12+12.5-7.25/", 13)},
        {"mdta/com.apple.quicktime.location.ISO6709", "+34.0522-118.2437/", {}},  // later: ignored
        {"mdta/com.apple.quicktime.make", "   ", {}},                             // blank: skipped
        {"udta/make", "Google ", {}},
        {"mdta/com.android.manufacturer", "Other", {}},
        {"mdta/com.android.model", " Pixel 7 ", {}},
        {"udta/model", "Other", {}},
        {"mdta/com.android.capture.fps", "240.000000", {}},
        {"udta/encoder", "Lavf59", {}},
    };
    auto facts = collect_metadata_facts(items, std::nullopt);
    EXPECT_EQ(facts.location, (GeoPoint{12.5, -7.25}));
    EXPECT_EQ(facts.make, "Google ");     // kept untrimmed
    EXPECT_EQ(facts.model, " Pixel 7 ");  // kept untrimmed
    EXPECT_EQ(facts.capture_fps, 240.0);
    EXPECT_FALSE(facts.creation_instant);
}

TEST(VideoPlayable, Table) {
    using O = std::optional<std::string_view>;
    struct Case {
        O mime;
        const char* ext;
        O codec;
        bool want;
    };
    const std::vector<Case> cases = {
        {"video/mp4", "mp4", "hvc1", true},
        {"video/mp4", "mp4", "ap4h", false},
        {"video/quicktime", "mov", "apcn", false},
        {"video/quicktime", "mov", std::nullopt, true},  // facts not read
        {"Video/QuickTime", "mov", "AVC1", true},
        {"video/quicktime", "mov", "mp4v", false},
        {std::nullopt, "m4v", "avc1", true},
        {std::nullopt, "MOV", "avc1", true},
        {std::nullopt, "3g2", std::nullopt, true},
        {"video/x-m4v", "m4v", "avc1", false},
        {"video/webm", "webm", std::nullopt, false},
        {std::nullopt, "webm", "vp9", true},
        {"video/webm", "webm", "avc1", false},
        {"video/x-matroska", "mkv", "avc1", false},
        {std::nullopt, "mkv", std::nullopt, false},
        {"video/3gpp", "3gp", "h264", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(is_video_playable(c.mime, c.ext, c.codec), c.want)
            << c.mime.value_or("-") << " " << c.ext << " " << c.codec.value_or("-");
    }
}
