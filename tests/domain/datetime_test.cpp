/*
 * Checks calendar arithmetic and the rules that choose a capture date for photos and videos.
 * Parsers turn file names and EXIF texts into civil times, and the choose functions combine these
 * with an offset, an instant or the file time into local time, offset, UTC and source. Local
 * seconds are the civil time counted as if it were UTC, so local minus offset gives the instant.
 * Tests that depend on the machine's zone fix it with ScopedTz.
 */
#include "domain/datetime.hpp"

#include <gtest/gtest.h>

#include <tuple>

#include "support/scoped_tz.hpp"

using namespace tavrin::domain;
using tavrin::testkit::ScopedTz;

namespace {

// Pass valid dates only: the expectation reports a bad one but does not stop the dereference that
// follows it.
int64_t secs(int32_t y, int32_t mo, int32_t d, int32_t h = 0, int32_t mi = 0, int32_t s = 0) {
    auto c = make_civil_datetime(y, mo, d, h, mi, s);
    EXPECT_TRUE(c.has_value());
    return civil_to_unix_secs(*c);
}

std::tuple<int, int, int, int, int, int> parts(const CivilDateTime& c) {
    return {c.year(), c.month(), c.day(), c.hour(), c.minute(), c.second()};
}

}  // namespace

TEST(CivilDateTime, Validation) {
    struct Case {
        int y, mo, d, h, mi, s;
        bool valid;
    };
    // Years run from 1900 to 2999. 1900 is divisible by 100 but not by 400, so it has no 29
    // February, while 2000 has one. Second 61 is refused, but 60 is let through and handled below.
    const Case cases[] = {
        {2024, 2, 29, 0, 0, 0, true},     {2023, 2, 29, 0, 0, 0, false},
        {1900, 2, 29, 0, 0, 0, false},    {2000, 2, 29, 0, 0, 0, true},
        {1899, 12, 31, 0, 0, 0, false},   {3000, 1, 1, 0, 0, 0, false},
        {2999, 12, 31, 23, 59, 59, true}, {2021, 1, 0, 0, 0, 0, false},
        {2021, 4, 31, 0, 0, 0, false},    {2021, 13, 1, 0, 0, 0, false},
        {2021, 1, 1, 24, 0, 0, false},    {2021, 1, 1, 0, 60, 0, false},
        {2021, 1, 1, 0, 0, 61, false},    {2021, 1, 1, -1, 0, 0, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(make_civil_datetime(c.y, c.mo, c.d, c.h, c.mi, c.s).has_value(), c.valid)
            << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;

    auto leap_second = make_civil_datetime(2021, 1, 1, 23, 59, 60);
    ASSERT_TRUE(leap_second);
    // A leap second is stored as 59, so it never spills into the next minute or day.
    EXPECT_EQ(parts(*leap_second), std::make_tuple(2021, 1, 1, 23, 59, 59));
}

TEST(CivilDateTime, UnixConversions) {
    EXPECT_EQ(secs(1970, 1, 1), 0);
    EXPECT_EQ(secs(2000, 3, 1), 951868800);  // the leap day 2000-02-29 included
    // 1900-01-01 lies 25567 days before 1970, and 25567 * 86400 = 2208988800. This is the lowest
    // value that converts back.
    EXPECT_EQ(secs(1900, 1, 1), -2208988800);

    // Negative times must round down to the day: -1 belongs to day -1 at 86399 seconds, whereas
    // division that truncates would put it in day 0.
    auto before = civil_from_unix_secs(-1);
    ASSERT_TRUE(before);
    EXPECT_EQ(parts(*before), std::make_tuple(1969, 12, 31, 23, 59, 59));
    EXPECT_FALSE(civil_from_unix_secs(-2208988800 - 1));  // 1899-12-31 23:59:59
    EXPECT_TRUE(civil_from_unix_secs(-2208988800));
    EXPECT_FALSE(civil_from_unix_secs(secs(2999, 12, 31, 23, 59, 59) + 1));
    // The extremes of the type must come back empty too, so the range has to hold for values far
    // beyond any calendar date.
    EXPECT_FALSE(civil_from_unix_secs(INT64_MAX));
    EXPECT_FALSE(civil_from_unix_secs(INT64_MIN));

    // Round trips through the epoch, the leap day 2000-02-29, an ordinary time (2021-03-04
    // 10:11:12) and 1969-12-30 23:59:59, one second before a day boundary on the negative side.
    for (int64_t t : {int64_t{0}, int64_t{951782400}, int64_t{1614852672}, int64_t{-86401}}) {
        auto c = civil_from_unix_secs(t);
        ASSERT_TRUE(c);
        EXPECT_EQ(civil_to_unix_secs(*c), t);
    }
}

TEST(LocalTimeOf, OffsetOfTheMachineZone) {
    {
        ScopedTz tz("Asia/Shanghai");
        auto lt = local_time_of(1622541600);  // 2021-06-01 10:00:00 UTC
        ASSERT_TRUE(lt);
        // Eight hours are 480 minutes, which moves 10:00 UTC to 18:00 local.
        EXPECT_EQ(lt->offset_min, 480);
        EXPECT_EQ(parts(lt->civil), std::make_tuple(2021, 6, 1, 18, 0, 0));
    }
    {
        ScopedTz tz("America/St_Johns");
        EXPECT_EQ(local_time_of(1622541600)->offset_min, -150);  // summer time, -2:30
    }
    {
        // Dublin Mean Time, -0:25:21: the offset is truncated towards zero.
        ScopedTz tz("Europe/Dublin");
        // The offset is -1521 seconds, or -25.35 minutes; rounding down would give -26.
        EXPECT_EQ(local_time_of(secs(1910, 6, 1))->offset_min, -25);
    }
    {
        ScopedTz tz("UTC");
        EXPECT_FALSE(local_time_of(secs(1900, 1, 1) - 1));  // civil time before 1900
    }
}

TEST(DateFromFilename, Patterns) {
    struct Case {
        const char* name;
        std::optional<int64_t> expected;
    };
    // Two shapes are recognised: a date with separators, and eight digits in a row. A date without
    // a readable time stands for midnight, and a candidate that is no real date, such as 30
    // February, is passed over.
    const Case cases[] = {
        {"IMG_20210304_101112.jpg", secs(2021, 3, 4, 10, 11, 12)},
        {"2021-03-04 10.11.12.jpg", secs(2021, 3, 4, 10, 11, 12)},
        {"Screenshot 2021-03-04 at 10.11.12.png", secs(2021, 3, 4, 10, 11, 12)},
        {"2021.03.04.jpg", secs(2021, 3, 4)},
        {"20210304T101112.jpg", std::nullopt},  // a letter after the date needs six digits at once
        {"120210304.jpg", std::nullopt},        // the candidate follows a digit
        {"1899-12-31.jpg", std::nullopt},
        // separators may differ; a missing seconds part reads as 0
        {"2021/03-04T10:11.jpg", secs(2021, 3, 4, 10, 11, 0)},
        {"2021-03-04_10-11-12", secs(2021, 3, 4, 10, 11, 12)},
        // an hour without a minute leaves midnight
        {"2021-03-04 10h.jpg", secs(2021, 3, 4)},
        // the first candidate that validates wins, left to right
        {"2021-13-01 and 2020-02-03.jpg", secs(2020, 2, 3)},
        // pattern A is tried over the whole text before pattern B
        {"20190101_2020-05-06.jpg", secs(2020, 5, 6)},
        {"VID_20210601_120030.mp4", secs(2021, 6, 1, 12, 0, 30)},
        {"20210304.jpg", secs(2021, 3, 4)},
        {"20210304", secs(2021, 3, 4)},
        {"20210304-T_101112x", secs(2021, 3, 4, 10, 11, 12)},
        {"20210304_1011.jpg", secs(2021, 3, 4)},                // not six digits: midnight
        {"202103041011123.jpg", secs(2021, 3, 4, 10, 11, 12)},  // a ninth digit is not read
        {"PXL_20210230_101112.jpg", std::nullopt},
        {"short", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        auto got = date_from_filename(c.name);
        // Comparing optionals lets one check cover both a wrong date and a date found where none
        // was expected.
        std::optional<int64_t> as_secs;
        if (got) as_secs = civil_to_unix_secs(*got);
        EXPECT_EQ(as_secs, c.expected) << c.name;
    }
}

TEST(ExifDates, ValueAndOffsetTexts) {
    EXPECT_EQ(civil_to_unix_secs(*parse_exif_datetime("2019:05:06 07:08:09")),
              secs(2019, 5, 6, 7, 8, 9));
    // Surrounding spaces are trimmed, and dashes with a T are accepted beside the EXIF colons.
    EXPECT_EQ(civil_to_unix_secs(*parse_exif_datetime("  2019-05-06T07:08:09 ")),
              secs(2019, 5, 6, 7, 8, 9));
    EXPECT_EQ(civil_to_unix_secs(*parse_exif_datetime("2019/05/06")), secs(2019, 5, 6));
    // A time that cannot be read, here because of dots or missing seconds, does not discard the
    // date; it leaves midnight.
    EXPECT_EQ(civil_to_unix_secs(*parse_exif_datetime("2019:05:06 07.08.09")), secs(2019, 5, 6));
    EXPECT_EQ(civil_to_unix_secs(*parse_exif_datetime("2019:05:06 07:08")), secs(2019, 5, 6));
    EXPECT_FALSE(parse_exif_datetime("0000:00:00 00:00:00"));
    // The date part is strict: the day needs two digits, and dots are not accepted as separators
    // there, although file names may use them.
    EXPECT_FALSE(parse_exif_datetime("2019:05:6"));
    EXPECT_FALSE(parse_exif_datetime("2019.05.06 07:08:09"));

    struct Case {
        const char* text;
        std::optional<int32_t> minutes;
    };
    // A sign, two hour digits and two minute digits are required, and the colon is optional. The
    // sign covers the minutes as well, so -0330 is -(3 * 60 + 30) = -210. The limit is 14 hours,
    // or 840 minutes, inclusive.
    const Case offsets[] = {
        {"+02:00", 120},
        {"-05:00", -300},
        {"+0930", 570},
        {" -0330 ", -210},
        {"+14:00", 840},
        {"+14:01", std::nullopt},
        {"+15:00", std::nullopt},
        {"+09", std::nullopt},
        {"09:00", std::nullopt},
        {"+09:60", std::nullopt},
        {"+09:00:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : offsets) EXPECT_EQ(parse_exif_offset(c.text), c.minutes) << c.text;
}

TEST(ExifDates, TagOrderAndOffsetTag) {
    ExifDateTexts tags;
    tags.date_time_original = "2019:05:06 07:08:09";
    tags.offset_time_original = "+02:00";
    // Must be ignored while the original date is used, because that date pairs with its own offset
    // tag.
    tags.offset_time = "-05:00";
    tags.date_time = "2001:01:01 00:00:00";
    auto d = read_exif_capture_date(tags);
    ASSERT_TRUE(d);
    EXPECT_EQ(d->source, DateSource::ExifOriginal);
    EXPECT_EQ(d->offset_min, 120);

    // An all-zero original falls through to DateTime, with OffsetTime.
    tags.date_time_original = "0000:00:00 00:00:00";
    d = read_exif_capture_date(tags);
    ASSERT_TRUE(d);
    // A date taken from DateTime is reported under this source, not as an original.
    EXPECT_EQ(d->source, DateSource::ExifDigitized);
    EXPECT_EQ(civil_to_unix_secs(d->civil), secs(2001, 1, 1));
    EXPECT_EQ(d->offset_min, -300);

    EXPECT_FALSE(read_exif_capture_date(ExifDateTexts{}));
}

TEST(PhotoCapture, ChoiceRules) {
    ScopedTz tz("Asia/Shanghai");
    // Later than the other dates in this test, so a result taken from the file time by mistake
    // would stand out.
    const int64_t mtime = secs(2030, 5, 1, 12);

    // EXIF original with its offset.
    ExifDateTexts tags;
    tags.date_time_original = "2019:05:06 07:08:09";
    tags.offset_time_original = "+02:00";
    // The file name holds a different valid date to show that EXIF takes precedence.
    auto got = choose_photo_capture(read_exif_capture_date(tags), "IMG_20200101_000000.jpg", mtime);
    CaptureFields want;
    want.captured_at_local = secs(2019, 5, 6, 7, 8, 9);
    want.tz_offset_min = 120;
    // Two hours ahead of UTC, so 7200 seconds come off: 07:08:09 local is 05:08:09 UTC.
    want.captured_at_utc = secs(2019, 5, 6, 7, 8, 9) - 7200;
    want.date_source = DateSource::ExifOriginal;
    EXPECT_EQ(got, want);

    // Only DateTime with OffsetTime.
    ExifDateTexts only_dt;
    only_dt.date_time = "2019:05:06 07:08:09";
    only_dt.offset_time = "-05:00";
    got = choose_photo_capture(read_exif_capture_date(only_dt), "x.jpg", mtime);
    EXPECT_EQ(got.date_source, DateSource::ExifDigitized);
    EXPECT_EQ(got.tz_offset_min, -300);
    // Subtracting a negative offset adds time: 07:08:09 at -05:00 is 12:08:09 UTC.
    EXPECT_EQ(got.captured_at_utc, secs(2019, 5, 6, 7, 8, 9) + 300 * 60);

    // EXIF without offset: no zone, no instant.
    ExifDateTexts no_offset;
    no_offset.date_time_original = "2019:05:06 07:08:09";
    got = choose_photo_capture(read_exif_capture_date(no_offset), "x.jpg", mtime);
    // The machine's zone is known here but is not used to fill the gap, since the picture may have
    // been taken elsewhere.
    EXPECT_EQ(got.tz_offset_min, std::nullopt);
    EXPECT_EQ(got.captured_at_utc, std::nullopt);

    // File-name date.
    want = CaptureFields{};
    // A name gives a wall-clock date and nothing about the zone, so offset and UTC stay empty.
    want.captured_at_local = secs(2020, 1, 2);
    want.date_source = DateSource::FileName;
    EXPECT_EQ(choose_photo_capture(std::nullopt, "2020-01-02.jpg", mtime), want);

    // File time, with the machine's offset; never a tz_source.
    want = CaptureFields{};
    // The file time is already an instant, so the offset is added to get local time: 12:00 UTC
    // becomes 20:00.
    want.captured_at_local = mtime + 480 * 60;
    want.tz_offset_min = 480;
    want.captured_at_utc = mtime;
    want.date_source = DateSource::FileModified;
    EXPECT_EQ(choose_photo_capture(std::nullopt, "photo.jpg", mtime), want);

    // No usable date at all.
    want = CaptureFields{};
    // 400 days before 1900 is out of range under any offset, so there is no local time, yet the
    // photo keeps the raw file time as its instant. Videos drop it, as the last row of their table
    // shows.
    want.captured_at_utc = secs(1900, 1, 1) - 86400 * 400;
    want.date_source = DateSource::FileModified;
    EXPECT_EQ(choose_photo_capture(std::nullopt, "photo.jpg", *want.captured_at_utc), want);
}

TEST(VideoCapture, ChoiceRules) {
    ScopedTz tz("Europe/Berlin");  // +02:00 in June
    // 10:00 UTC, which is 12:00 in Berlin; the table rows measure the file name's time against
    // this value.
    const int64_t instant = secs(2021, 6, 1, 10);
    const int64_t mtime = secs(2030, 5, 1, 12);

    struct Case {
        const char* what;
        VideoDateFacts facts;
        const char* name;
        int64_t mtime;
        CaptureFields want;
    };
    auto fields = [](std::optional<int64_t> local, std::optional<int32_t> off,
                     std::optional<int64_t> utc, DateSource src, std::optional<TzSource> tzs) {
        CaptureFields f;
        f.captured_at_local = local;
        f.tz_offset_min = off;
        f.captured_at_utc = utc;
        f.date_source = src;
        f.tz_source = tzs;
        return f;
    };
    VideoDateFacts with_offset;
    with_offset.creation_with_offset =
        VideoDateFacts::WithOffset{*make_civil_datetime(2021, 6, 1, 12, 0, 0), 120};
    // The instant is present too, but the offset stored with the creation date wins over it and
    // over the name.
    with_offset.creation_instant = instant;
    VideoDateFacts utc_only;
    utc_only.creation_instant = instant;
    VideoDateFacts near_1900;
    // The name says 1900-01-01 00:00:00, 200 seconds ahead, which rounds to an offset of 3
    // minutes. Adding 180 seconds still leaves the local time 20 seconds before 1900, so the row
    // expects all time fields empty, with no retreat to the file time.
    near_1900.creation_instant = secs(1900, 1, 1) - 200;

    // With a bare UTC instant, the name's lead over it is taken as the zone, rounded to whole
    // minutes and limited to 14 hours either way. 12:00:30 against 10:00:00 is 120.5 minutes, so
    // the offset is 121 and local time becomes 12:01:00, rebuilt from the instant and not copied
    // from the name. Beyond the limit, or without a date in the name, the machine's zone is used.
    const Case cases[] = {
        {"metadata offset", with_offset, "VID_20200101_000000.mp4", mtime,
         fields(secs(2021, 6, 1, 12), 120, instant, DateSource::ExifOriginal, TzSource::Metadata)},
        {"name 2h00m30s ahead rounds to 121", utc_only, "VID_20210601_120030.mp4", mtime,
         fields(secs(2021, 6, 1, 12, 1), 121, instant, DateSource::ExifOriginal,
                TzSource::Filename)},
        {"name 2h10m ahead", utc_only, "VID_20210601_121000.mp4", mtime,
         fields(secs(2021, 6, 1, 12, 10), 130, instant, DateSource::ExifOriginal,
                TzSource::Filename)},
        {"name 14h ahead", utc_only, "VID_20210602_000000.mp4", mtime,
         fields(secs(2021, 6, 2), 840, instant, DateSource::ExifOriginal, TzSource::Filename)},
        {"name 14h01 ahead", utc_only, "VID_20210602_000100.mp4", mtime,
         fields(secs(2021, 6, 1, 12), 120, instant, DateSource::ExifOriginal, TzSource::System)},
        {"name 14h behind", utc_only, "VID_20210531_200000.mp4", mtime,
         fields(secs(2021, 5, 31, 20), -840, instant, DateSource::ExifOriginal,
                TzSource::Filename)},
        {"name 20 hours off", utc_only, "VID_20210602_060000.mp4", mtime,
         fields(secs(2021, 6, 1, 12), 120, instant, DateSource::ExifOriginal, TzSource::System)},
        {"no name date", utc_only, "clip.mp4", mtime,
         fields(secs(2021, 6, 1, 12), 120, instant, DateSource::ExifOriginal, TzSource::System)},
        {"zone from name lands before 1900", near_1900, "VID_19000101_000000.mp4", mtime,
         fields(std::nullopt, std::nullopt, std::nullopt, DateSource::FileModified, std::nullopt)},
        {"no facts, name date", VideoDateFacts{}, "VID_20210601_120030.mp4", mtime,
         fields(secs(2021, 6, 1, 12, 0, 30), std::nullopt, std::nullopt, DateSource::FileName,
                std::nullopt)},
        {"no facts, no name date", VideoDateFacts{}, "clip.mp4", mtime,
         fields(mtime + 120 * 60, 120, mtime, DateSource::FileModified, TzSource::System)},
        {"nothing usable", VideoDateFacts{}, "clip.mp4", secs(1900, 1, 1) - 86400 * 400,
         fields(std::nullopt, std::nullopt, std::nullopt, DateSource::FileModified, std::nullopt)},
    };
    for (const auto& c : cases)
        EXPECT_EQ(choose_video_capture(c.facts, c.name, c.mtime), c.want) << c.what;
}

TEST(VideoCapture, InstantWithoutLocalTime) {
    ScopedTz tz("UTC");
    VideoDateFacts facts;
    // With no date in the name, the machine's zone applies and gives no local time. The instant
    // and its source are kept all the same, unlike the row above where an offset had been derived
    // from the name.
    facts.creation_instant = secs(1900, 1, 1) - 1;  // local civil time before 1900
    CaptureFields want;
    want.captured_at_utc = facts.creation_instant;
    want.date_source = DateSource::ExifOriginal;
    EXPECT_EQ(choose_video_capture(facts, "clip.mp4", 0), want);
}
