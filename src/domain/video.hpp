#pragma once
// Pure rules of the video facts: QuickTime metadata texts (ISO 6709 places,
// creation dates, capture rates), the rotation of a track transform, and whether the
// web view can play a file as it is. No file access here; the FFmpeg side lives in
// media/video.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "domain/datetime.hpp"

namespace tavrin::domain {

inline constexpr int64_t VIDEO_PROBE_VERSION = 1;

struct GeoPoint {
    double lat = 0.0;
    double lon = 0.0;
    bool operator==(const GeoPoint&) const = default;
};

// "+34.0522-118.2437/", "+37.3349-122.0090+010.000/": latitude and longitude, an
// altitude after them ignored. Absent unless both parse and lie within ±90 / ±180.
std::optional<GeoPoint> parse_iso6709(std::string_view text);

// A QuickTime creation-date text: the wall-clock time and, when the text carries
// one, its UTC offset in minutes.
struct CreationDate {
    CivilDateTime local;
    std::optional<int32_t> offset_min;
    bool operator==(const CreationDate&) const = default;
};
// "2021-06-01T12:00:00+0200", "2021-06-01T12:00:00.123+02:00", "2021-06-01 12:00:00",
// "2021-06-01T10:00:00.000000Z". A malformed offset rejects the whole text.
std::optional<CreationDate> parse_creation_date_text(std::string_view text);

// A capture-rate text ("240.000000"): a positive finite number, else absent.
std::optional<double> parse_capture_fps(std::string_view text);

// Clockwise rotation in degrees (0, 90, 180 or 270) of the affine transform (a, b, c,
// d) of a track, in the QuickTime matrix convention: (0, 1, -1, 0) is a phone held
// upright, 90. Transforms that are not a quarter turn count as 0.
uint16_t rotation_from_transform(double a, double b, double c, double d);

// A track size component as an unsigned 32-bit number: NaN and negatives 0,
// fractions dropped, too large values saturate.
uint32_t dimension_to_u32(double v);

// Milliseconds of a duration in seconds, rounded half away from zero; absent unless
// the seconds are positive and finite.
std::optional<int64_t> duration_ms_from_seconds(double seconds);

// The four characters of a sample-entry FourCC in reading order, trimmed of white
// space and lower-cased ("avc1", "hvc1", "mp4a", "ap4h"). `tag` holds the first
// character in its lowest byte (FFmpeg's codec_tag). A zero tag, or one that is blank
// after trimming, names no codec: absent.
std::optional<std::string> fourcc_text(uint32_t tag);

// One metadata item of a container: its identifier ("mdta/com.apple.quicktime.make",
// "udta/location"), its text value and, when the container gives them, its raw bytes.
struct MetadataItem {
    std::string identifier;
    std::optional<std::string> string_value;
    std::optional<std::string> data_value;
};

// What the metadata items say, the first matching rule per item applied in order.
struct MetadataFacts {
    std::optional<GeoPoint> location;
    std::optional<CreationDate> creation_with_offset;  // offset_min always set
    std::optional<int64_t> creation_instant;           // Unix seconds
    std::optional<double> capture_fps;
    std::optional<std::string> make;
    std::optional<std::string> model;
};

// `creation_instant` is the container's own creation time (Unix seconds), which a
// metadata creation date overrides.
MetadataFacts collect_metadata_facts(std::span<const MetadataItem> items,
                                     std::optional<int64_t> creation_instant);

// Whether the web view plays the file as it is: from the sniffed MIME type (else the
// extension) and the video codec FourCC. ProRes never plays.
bool is_video_playable(std::optional<std::string_view> mime, std::string_view ext,
                       std::optional<std::string_view> codec);

}  // namespace tavrin::domain
