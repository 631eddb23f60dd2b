/*
 * Reads capture dates from EXIF texts and file names, converts between civil time and Unix
 * seconds, and fills in the capture fields of a photo or a video. Parsed and converted dates go
 * through make_civil_datetime, the one place that checks ranges. A local time is stored as the
 * seconds its wall clock would have in UTC, so the true instant is that number minus the offset in
 * minutes times 60. The two choose functions try their sources in order of trust and stop at the
 * first usable one.
 */
#include "domain/datetime.hpp"
#include "lib/text.hpp"

#include <ctime>

namespace tavrin::domain {

namespace {

bool is_leap(int32_t y) {
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

int32_t month_length(int32_t y, int32_t m) {
    switch (m) {
        case 2:
            return is_leap(y) ? 29 : 28;
        case 4:
        case 6:
        case 9:
        case 11:
            return 30;
        default:
            return 31;
    }
}

// Days from 1970-01-01 of a proleptic Gregorian date.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
    // January and February count as the end of the previous year, which puts the leap day last and
    // spares the month formula a leap-year case.
    y -= m <= 2;
    // An era is 400 years, or 146097 days; subtracting 399 turns the truncating division into a
    // floor for negative years.
    const int64_t era = (y >= 0 ? y : y - 399) / 400;
    const int64_t yoe = y - era * 400;
    // Day of a year that begins on 1 March: that day gives 0, and 1 January gives (153 * 10 + 2) /
    // 5 = 306.
    const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from 0000-03-01 to 1970-01-01. That date itself gives era 4, yoe 369,
    // doy 306 and doe 135080, and 584388 + 135080 - 719468 = 0.
    return era * 146097 + doe - 719468;
}

// The inverse of days_from_civil, with the same eras and the same years starting in March.
void civil_from_days(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int64_t doe = z - era * 146097;
    // Takes the leap days out before dividing by 365. On an era's last day, doe 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the corrections it would reach 400.
    const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const int64_t mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    // mp counts from March, so 0 to 9 become months 3 to 12, while 10 and 11 become January and
    // February, which belong to the next civil year.
    m = mp < 10 ? mp + 3 : mp - 9;
    y = yoe + era * 400 + (m <= 2);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}
bool is_alpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// Does not check its input; callers confirm the two digits with digits_at first.
int32_t two(std::string_view s, std::size_t i) {
    return (s[i] - '0') * 10 + (s[i + 1] - '0');
}
// Answers false when the range runs past the end, so callers can probe positions without checking
// the length themselves.
bool digits_at(std::string_view s, std::size_t i, std::size_t n) {
    if (i + n > s.size()) return false;
    for (std::size_t k = i; k < i + n; ++k)
        if (!is_digit(s[k])) return false;
    return true;
}

bool is_a_sep(char c) {
    return c == '-' || c == '.' || c == '/';
}
bool is_time_sep(char c) {
    return c == '-' || c == '.' || c == ':';
}

// Separated date at i: "YYYY-MM-DD", then an optional time after spaces,
// underscores and words ("at", "T").
std::optional<CivilDateTime> pattern_a_at(std::string_view s, std::size_t i) {
    if (s[i] != '1' && s[i] != '2') return std::nullopt;
    if (!digits_at(s, i, 4)) return std::nullopt;
    // Both indexes are in range because date_from_filename only tries positions with ten
    // characters left. The two separators may differ.
    if (!is_a_sep(s[i + 4]) || !is_a_sep(s[i + 7])) return std::nullopt;
    if (!digits_at(s, i + 5, 2) || !digits_at(s, i + 8, 2)) return std::nullopt;
    int32_t year = two(s, i) * 100 + two(s, i + 2);
    int32_t month = two(s, i + 5);
    int32_t day = two(s, i + 8);
    std::size_t k = i + 10;
    while (k < s.size() && (s[k] == ' ' || s[k] == '_' || is_alpha(s[k]))) ++k;
    int32_t hour = 0, minute = 0, second = 0;
    // Hour and minute are needed together, seconds are optional: "2024-05-06 at 14.30.15" gives
    // 14:30:15, and without a readable time the date stands at midnight.
    if (digits_at(s, k, 2) && k + 2 < s.size() && is_time_sep(s[k + 2]) && digits_at(s, k + 3, 2)) {
        hour = two(s, k);
        minute = two(s, k + 3);
        if (k + 5 < s.size() && is_time_sep(s[k + 5]) && digits_at(s, k + 6, 2))
            second = two(s, k + 6);
    }
    // An impossible time rejects the whole match and not just the time, and the scan moves on to
    // the next position.
    return make_civil_datetime(year, month, day, hour, minute, second);
}

// Compact date at i: "YYYYMMDD", glued to "HHMMSS" or separated from it.
std::optional<CivilDateTime> pattern_b_at(std::string_view s, std::size_t i) {
    if (s[i] != '1' && s[i] != '2') return std::nullopt;
    // A digit just before means these eight are the tail of a longer number.
    if (i > 0 && is_digit(s[i - 1])) return std::nullopt;
    if (!digits_at(s, i, 8)) return std::nullopt;
    int32_t year = two(s, i) * 100 + two(s, i + 2);
    int32_t month = two(s, i + 4);
    int32_t day = two(s, i + 6);
    int32_t hour = 0, minute = 0, second = 0;
    std::size_t k = i + 8;
    if (k < s.size() && (is_alpha(s[k]) || is_digit(s[k]))) {
        // Digits glued to the date must supply a full time: 20240506143015 gives 14:30:15, while
        // 20240506143 is no date at all.
        if (!digits_at(s, k, 6)) return std::nullopt;
    } else {
        while (k < s.size() &&
               (s[k] == ' ' || s[k] == '-' || s[k] == '.' || s[k] == 'T' || s[k] == '_'))
            ++k;
    }
    // After a separator the time is optional: "20240506_143015" gives 14:30:15, and "20240506_12"
    // gives midnight.
    if (digits_at(s, k, 6)) {
        hour = two(s, k);
        minute = two(s, k + 2);
        second = two(s, k + 4);
    }
    return make_civil_datetime(year, month, day, hour, minute, second);
}

std::optional<CivilDateTime> civil_of_tm(const std::tm& tm) {
    return make_civil_datetime(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min,
                               tm.tm_sec);
}

}  // namespace

// The gate for civil values: years 1900 to 2999, and the day checked against its month, so
// 2023-02-29 is refused and 2024-02-29 accepted.
std::optional<CivilDateTime> make_civil_datetime(int32_t year, int32_t month, int32_t day,
                                                 int32_t hour, int32_t minute, int32_t second) {
    if (year < 1900 || year > 2999) return std::nullopt;
    if (month < 1 || month > 12) return std::nullopt;
    if (day < 1 || day > month_length(year, month)) return std::nullopt;
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 60)
        return std::nullopt;
    CivilDateTime c;
    c.year_ = year;
    c.month_ = month;
    c.day_ = day;
    c.hour_ = hour;
    c.minute_ = minute;
    // A leap second is accepted but stored as 59, which keeps the value within its minute.
    c.second_ = second == 60 ? 59 : second;
    return c;
}

// Applies no zone: 1970-01-02 01:00:00 gives 86400 + 3600 = 90000.
int64_t civil_to_unix_secs(const CivilDateTime& c) {
    return days_from_civil(c.year(), c.month(), c.day()) * 86400 + c.hour() * 3600 +
           c.minute() * 60 + c.second();
}

std::optional<CivilDateTime> civil_from_unix_secs(int64_t secs) {
    // Floor division, so instants before 1970 land on the right day.
    int64_t days = secs / 86400;
    int64_t rem = secs % 86400;
    // For -1 the division leaves day 0 and remainder -1, which become day -1 and 86399: 1969-12-31
    // 23:59:59.
    if (rem < 0) {
        rem += 86400;
        days -= 1;
    }
    // Far outside the accepted years: refuse before the day arithmetic can overflow.
    if (days < -40000 || days > 400000) return std::nullopt;
    int64_t y, m, d;
    civil_from_days(days, y, m, d);
    // The day bounds above let through roughly the years 1860 to 3065, small enough for these
    // casts; make_civil_datetime narrows them to 1900 to 2999.
    return make_civil_datetime(static_cast<int32_t>(y), static_cast<int32_t>(m),
                               static_cast<int32_t>(d), static_cast<int32_t>(rem / 3600),
                               static_cast<int32_t>(rem % 3600 / 60),
                               static_cast<int32_t>(rem % 60));
}

std::optional<LocalTime> local_time_of(int64_t unix_secs) {
    std::time_t t = static_cast<std::time_t>(unix_secs);
    std::tm tm{};
    if (!localtime_r(&t, &tm)) return std::nullopt;
    auto civil = civil_of_tm(tm);
    if (!civil) return std::nullopt;
    // The offset is the one in force at that instant, daylight saving included, cut to whole
    // minutes.
    return LocalTime{*civil, static_cast<int32_t>(tm.tm_gmtoff / 60)};
}

std::optional<LocalTime> mtime_as_local_datetime(int64_t unix_secs) {
    return local_time_of(unix_secs);
}

// Tries the separated form across the whole name before the compact one, so "20230101_2024-05-06"
// gives 2024-05-06. A match that is not a real date, such as 2024-13-01, does not end the search.
std::optional<CivilDateTime> date_from_filename(std::string_view text) {
    if (text.size() >= 10) {
        for (std::size_t i = 0; i + 10 <= text.size(); ++i)
            if (auto c = pattern_a_at(text, i)) return c;
    }
    if (text.size() >= 8) {
        for (std::size_t i = 0; i + 8 <= text.size(); ++i)
            if (auto c = pattern_b_at(text, i)) return c;
    }
    return std::nullopt;
}

std::optional<CivilDateTime> parse_exif_datetime(std::string_view raw) {
    std::string_view s = trim_ascii(raw);
    if (s.size() < 10) return std::nullopt;
    auto sep = [](char c) { return c == ':' || c == '-' || c == '/'; };
    if (!digits_at(s, 0, 4) || !sep(s[4]) || !digits_at(s, 5, 2) || !sep(s[7]) ||
        !digits_at(s, 8, 2))
        return std::nullopt;
    int32_t year = two(s, 0) * 100 + two(s, 2);
    int32_t month = two(s, 5);
    int32_t day = two(s, 8);
    std::size_t k = 10;
    while (k < s.size() && (s[k] == ' ' || s[k] == 'T' || s[k] == '_')) ++k;
    int32_t hour = 0, minute = 0, second = 0;
    // Unlike in file names, the seconds are required here: "2024:05:06 14:30" keeps its date but
    // reads as midnight.
    if (digits_at(s, k, 2) && k + 2 < s.size() && s[k + 2] == ':' && digits_at(s, k + 3, 2) &&
        k + 5 < s.size() && s[k + 5] == ':' && digits_at(s, k + 6, 2)) {
        hour = two(s, k);
        minute = two(s, k + 3);
        second = two(s, k + 6);
    }
    // A blank date such as "0000:00:00 00:00:00" fails the year check, which lets
    // read_exif_capture_date go on to the next tag.
    return make_civil_datetime(year, month, day, hour, minute, second);
}

// Takes "+08:00" or "+0800" and gives signed minutes, so "-05:30" is -330. The sign is required.
std::optional<int32_t> parse_exif_offset(std::string_view raw) {
    std::string_view s = trim_ascii(raw);
    if (s.empty() || (s[0] != '+' && s[0] != '-')) return std::nullopt;
    int32_t hours, minutes;
    if (s.size() == 6 && digits_at(s, 1, 2) && s[3] == ':' && digits_at(s, 4, 2)) {
        hours = two(s, 1);
        minutes = two(s, 4);
    } else if (s.size() == 5 && digits_at(s, 1, 4)) {
        hours = two(s, 1);
        minutes = two(s, 3);
    } else {
        return std::nullopt;
    }
    if (hours > 14 || minutes > 59) return std::nullopt;
    int32_t total = hours * 60 + minutes;
    // Hours alone cannot settle the limit: +14:00 is 840 and passes, +14:30 is 870 and does not.
    if (total > 840) return std::nullopt;
    return s[0] == '-' ? -total : total;
}

// A tag whose text cannot be parsed gives way to the next one. An unreadable offset costs only the
// zone, not the date.
std::optional<ExifCaptureDate> read_exif_capture_date(const ExifDateTexts& tags) {
    auto offset_of = [](const std::optional<std::string>& t) -> std::optional<int32_t> {
        return t ? parse_exif_offset(*t) : std::nullopt;
    };
    if (tags.date_time_original)
        if (auto c = parse_exif_datetime(*tags.date_time_original))
            return ExifCaptureDate{DateSource::ExifOriginal, *c,
                                   offset_of(tags.offset_time_original)};
    if (tags.date_time_digitized)
        if (auto c = parse_exif_datetime(*tags.date_time_digitized))
            return ExifCaptureDate{DateSource::ExifDigitized, *c, offset_of(tags.offset_time)};
    // The general date tag has no source of its own and is reported as ExifDigitized.
    if (tags.date_time)
        if (auto c = parse_exif_datetime(*tags.date_time))
            return ExifCaptureDate{DateSource::ExifDigitized, *c, offset_of(tags.offset_time)};
    return std::nullopt;
}

CaptureFields choose_photo_capture(const std::optional<ExifCaptureDate>& exif,
                                   std::string_view file_name, int64_t mtime) {
    CaptureFields out;
    // The candidates come in order of trust, so the first one present wins.
    if (exif) {
        out.captured_at_local = civil_to_unix_secs(exif->civil);
        out.date_source = exif->source;
        // Without an offset the instant cannot be worked out, so only the local time is filled in.
        // With +480 minutes, 14:30 local gives 06:30 UTC.
        if (exif->offset_min) {
            out.tz_offset_min = exif->offset_min;
            out.captured_at_utc = *out.captured_at_local - int64_t{*exif->offset_min} * 60;
        }
        return out;
    }
    if (auto named = date_from_filename(file_name)) {
        out.captured_at_local = civil_to_unix_secs(*named);
        out.date_source = DateSource::FileName;
        return out;
    }
    // The file's time says when the file was last written, which for a copy is not
    // when the photo was taken: it dates the photo only for want of anything
    // better, and its source keeps it out of everything that needs a trusted date.
    out.date_source = DateSource::FileModified;
    // Set before the conversion below, so the instant is kept even when the local time cannot be
    // formed.
    out.captured_at_utc = mtime;
    if (auto local = mtime_as_local_datetime(mtime)) {
        out.captured_at_local = civil_to_unix_secs(local->civil);
        out.tz_offset_min = local->offset_min;
    }
    return out;
}

// A creation date with its own offset settles everything. A bare instant comes next, with its zone
// inferred from the file name or taken from the machine, then the name alone, then the file's
// time.
CaptureFields choose_video_capture(const VideoDateFacts& facts, std::string_view file_name,
                                   int64_t mtime) {
    CaptureFields out;
    if (const auto& dated = facts.creation_with_offset) {
        out.captured_at_local = civil_to_unix_secs(dated->local);
        out.tz_offset_min = dated->offset_min;
        out.captured_at_utc = *out.captured_at_local - int64_t{dated->offset_min} * 60;
        out.date_source = DateSource::ExifOriginal;
        out.tz_source = TzSource::Metadata;
        return out;
    }
    auto named = date_from_filename(file_name);
    if (facts.creation_instant) {
        const int64_t instant = *facts.creation_instant;
        if (named) {
            int64_t d = 0;
            // An instant far outside the civil range cannot match a name's date; the
            // bound also keeps the arithmetic below clear of overflow.
            if (!__builtin_sub_overflow(civil_to_unix_secs(*named), instant, &d) && d > -60000 &&
                d < 60000) {
                // Minutes, halves rounded away from zero.
                int64_t m = d >= 0 ? (d + 30) / 60 : -((-d + 30) / 60);
                int64_t residual = d - 60 * m;
                // m is the inferred zone offset, limited to 14 hours (50400 seconds). A name
                // reading 14:30:10 against an instant of 06:30:00 UTC gives d = 28810, m = 480 and
                // a residual of 10.
                if (60 * (m < 0 ? -m : m) <= 50400 && residual < 301 && residual > -301) {
                    // The local time comes from the instant and not from the name, so local and
                    // UTC differ by exactly the offset: 14:30:00 in that example.
                    auto civil = civil_from_unix_secs(instant + 60 * m);
                    if (!civil) return CaptureFields{};
                    out.captured_at_local = civil_to_unix_secs(*civil);
                    out.tz_offset_min = static_cast<int32_t>(m);
                    out.captured_at_utc = instant;
                    out.date_source = DateSource::ExifOriginal;
                    out.tz_source = TzSource::Filename;
                    return out;
                }
            }
        }
        // Reached when the name has no date or one that does not fit the instant. The machine's
        // zone then supplies the local time; if that conversion fails, the instant stands alone.
        out.captured_at_utc = instant;
        out.date_source = DateSource::ExifOriginal;
        if (auto local = local_time_of(instant)) {
            out.captured_at_local = civil_to_unix_secs(local->civil);
            out.tz_offset_min = local->offset_min;
            out.tz_source = TzSource::System;
        }
        return out;
    }
    // A name tells the wall clock but no zone, so the UTC time and the offset are not filled in.
    if (named) {
        out.captured_at_local = civil_to_unix_secs(*named);
        out.date_source = DateSource::FileName;
        return out;
    }
    // As for photos, the file's time is the last resort; its zone is the machine's.
    if (auto local = mtime_as_local_datetime(mtime)) {
        out.captured_at_local = civil_to_unix_secs(local->civil);
        out.tz_offset_min = local->offset_min;
        out.captured_at_utc = *out.captured_at_local - int64_t{local->offset_min} * 60;
        out.date_source = DateSource::FileModified;
        out.tz_source = TzSource::System;
        return out;
    }
    return CaptureFields{};
}

}  // namespace tavrin::domain
