#pragma once
// Capture dates and time zones. Every asset carries its capture time twice: the
// wall clock at the place of capture written as if it were UTC
// (`captured_at_local`), and, when the zone is known, the instant
// (`captured_at_utc`) with its UTC offset. These are the shared civil-time helpers
// and the rules that pick those values for photos and videos.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/asset_enums.hpp"

namespace tavrin::domain {

// A valid civil date and time between 1900 and 2999. Only make_civil_datetime
// builds one, so a value that exists is valid.
class CivilDateTime {
  public:
    int32_t year() const { return year_; }
    int32_t month() const { return month_; }
    int32_t day() const { return day_; }
    int32_t hour() const { return hour_; }
    int32_t minute() const { return minute_; }
    int32_t second() const { return second_; }
    bool operator==(const CivilDateTime&) const = default;

  private:
    friend std::optional<CivilDateTime> make_civil_datetime(int32_t, int32_t, int32_t, int32_t,
                                                            int32_t, int32_t);
    CivilDateTime() = default;
    int32_t year_ = 1970, month_ = 1, day_ = 1, hour_ = 0, minute_ = 0, second_ = 0;
};

// Years 1900..2999, real calendar days, hour <= 23, minute <= 59, second <= 60
// (a leap second is kept as 59).
std::optional<CivilDateTime> make_civil_datetime(int32_t year, int32_t month, int32_t day,
                                                 int32_t hour, int32_t minute, int32_t second);

// The civil time read as UTC, in seconds since 1970-01-01 00:00:00.
int64_t civil_to_unix_secs(const CivilDateTime& c);
// The inverse; absent outside the years 1900..2999.
std::optional<CivilDateTime> civil_from_unix_secs(int64_t secs);

struct LocalTime {
    CivilDateTime civil;
    int32_t offset_min;  // the zone's offset in force then, truncated towards zero
};
// The machine's civil time of an instant and the UTC offset in force then.
std::optional<LocalTime> local_time_of(int64_t unix_secs);
// The file-time candidate of the capture-date choice; the same as local_time_of.
std::optional<LocalTime> mtime_as_local_datetime(int64_t unix_secs);

// The first date (and time) written in a file or folder name: a separated date
// such as 2021-03-04 10.11.12, else a compact one such as 20210304_101112.
std::optional<CivilDateTime> date_from_filename(std::string_view text);

// ---- EXIF dates ----

// A date text of the EXIF tags ("2019:05:06 07:08:09"); a missing or malformed
// time reads as midnight. The text is trimmed first.
std::optional<CivilDateTime> parse_exif_datetime(std::string_view text);
// An offset text ("+09:00", "-0330") in minutes; at most 14:00 either way.
std::optional<int32_t> parse_exif_offset(std::string_view text);

// The texts of the date tags of the primary image, as the EXIF reader gives them.
struct ExifDateTexts {
    std::optional<std::string> date_time_original;    // 0x9003, Exif IFD
    std::optional<std::string> date_time_digitized;   // 0x9004, Exif IFD
    std::optional<std::string> date_time;             // 0x0132, IFD0
    std::optional<std::string> offset_time_original;  // 0x9011, Exif IFD
    std::optional<std::string> offset_time;           // 0x9010, Exif IFD
};

struct ExifCaptureDate {
    DateSource source;  // exif_original or exif_digitized
    CivilDateTime civil;
    std::optional<int32_t> offset_min;
};

// The first date tag that parses, in the order original, digitized, DateTime,
// with the offset tag that belongs to it.
std::optional<ExifCaptureDate> read_exif_capture_date(const ExifDateTexts& tags);

// ---- The capture-date choice ----

// The five date fields of a probe result.
struct CaptureFields {
    std::optional<int64_t> captured_at_local;
    std::optional<int32_t> tz_offset_min;
    std::optional<int64_t> captured_at_utc;
    DateSource date_source = DateSource::FileModified;
    std::optional<TzSource> tz_source;
    bool operator==(const CaptureFields&) const = default;
};

// Photos and live pairs: the most trusted of the EXIF date, the file-name date and
// the file time (a last resort, marked file_modified so that the page says where
// it comes from). Without any, the photo has no capture time and only its instant,
// the file time. A zone is never guessed for a photo, so tz_source stays absent.
CaptureFields choose_photo_capture(const std::optional<ExifCaptureDate>& exif,
                                   std::string_view file_name, int64_t mtime);

// What the video facts tell about the capture time.
struct VideoDateFacts {
    // The first metadata creation date that carried an explicit UTC offset.
    struct WithOffset {
        CivilDateTime local;
        int32_t offset_min;
    };
    std::optional<WithOffset> creation_with_offset;
    // The creation instant (a metadata date without offset taken as UTC, or the
    // container's own creation date).
    std::optional<int64_t> creation_instant;
};

// Videos: the metadata zone, else a zone inferred from a date in the file name,
// else the machine's zone; without a creation date, the file-name date, else the
// file time in the machine's zone (also when no facts could be read).
CaptureFields choose_video_capture(const VideoDateFacts& facts, std::string_view file_name,
                                   int64_t mtime);

}  // namespace tavrin::domain
