/*
 * Turns the raw texts and numbers of a video container into checked facts: place, creation time,
 * capture rate, rotation, size, duration and codec name. Each parser answers an empty optional
 * when its text fails the checks, and collect_metadata_facts runs them over the metadata items,
 * where the order of its branches and the facts already found decide which item wins.
 * is_video_playable works from lower-cased names alone. No state is kept between calls, so the
 * functions can be called in any order.
 */
#include "domain/video.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <limits>

#include "lib/text.hpp"
#include "lib/utf8.hpp"

namespace tavrin::domain {

namespace {

bool is_dec_digit(char c) {
    return c >= '0' && c <= '9';
}

// Bytes outside A to Z pass unchanged, so multi-byte UTF-8 characters survive and the locale plays
// no part.
char lower_ascii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), lower_ascii);
    return out;
}

// A decimal number written the way people and cameras write it: an optional sign,
// digits with an optional fraction and exponent. The whole text must be the number.
std::optional<double> parse_number(std::string_view s) {
    // from_chars takes a minus but no plus, so the plus is dropped here. A second sign is refused,
    // or "+-5" would read as -5.
    if (!s.empty() && s.front() == '+') {
        s.remove_prefix(1);
        if (!s.empty() && (s.front() == '+' || s.front() == '-')) return std::nullopt;
    }
    if (s.empty()) return std::nullopt;
    double v = 0.0;
    auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // ptr stops at the first character that is not part of the number, so "30fps" is refused.
    // from_chars also reads "inf" and "nan", which is why the callers test for finite values.
    if (ec != std::errc() || ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

// Checks nothing: both positions must lie within the text and hold digits, which callers establish
// with dec_digits_at.
int two_digits(std::string_view s, std::size_t at) {
    return (s[at] - '0') * 10 + (s[at + 1] - '0');
}

bool dec_digits_at(std::string_view s, std::size_t at, std::size_t n) {
    if (at + n > s.size()) return false;
    for (std::size_t i = at; i < at + n; ++i)
        if (!is_dec_digit(s[i])) return false;
    return true;
}

// The colon is there for dates in the EXIF style, "2021:06:01".
bool is_date_sep(char c) {
    return c == '-' || c == '/' || c == ':';
}

bool contains(std::string_view hay, std::string_view needle) {
    return hay.find(needle) != std::string_view::npos;
}

bool ends_with_any(std::string_view s, std::initializer_list<std::string_view> suffixes) {
    for (auto suffix : suffixes)
        if (s.ends_with(suffix)) return true;
    return false;
}

bool is_blank(std::string_view s) {
    return trim_ascii(s).empty();
}

}  // namespace

std::optional<GeoPoint> parse_iso6709(std::string_view text) {
    std::string_view s = trim_ascii(text);
    while (!s.empty() && s.back() == '/') s.remove_suffix(1);
    // Text before the first sign is skipped, so a prefix does not spoil the position.
    std::size_t first = s.find_first_of("+-");
    if (first == std::string_view::npos) return std::nullopt;
    std::array<std::size_t, 3> signs{};
    std::size_t count = 0;
    // Each sign starts a part. "+37.3349-122.0090+010.000" has signs at 0, 8 and 17, so the
    // latitude is the 8 characters from 0 and the longitude the 9 from 8; the third sign only
    // marks where the longitude ends.
    for (std::size_t i = first; i < s.size() && count < signs.size(); ++i)
        if (s[i] == '+' || s[i] == '-') signs[count++] = i;
    if (count < 2) return std::nullopt;
    std::string_view lat_text = s.substr(signs[0], signs[1] - signs[0]);
    std::string_view lon_text =
        count > 2 ? s.substr(signs[1], signs[2] - signs[1]) : s.substr(signs[1]);
    if (lat_text.size() <= 1 || lon_text.size() <= 1) return std::nullopt;
    auto lat = parse_number(lat_text);
    auto lon = parse_number(lon_text);
    // The finite test has to stand beside the range test: comparisons with NaN are false, so NaN
    // would pass the limits below.
    if (!lat || !lon || !std::isfinite(*lat) || !std::isfinite(*lon)) return std::nullopt;
    if (std::fabs(*lat) > 90.0 || std::fabs(*lon) > 180.0) return std::nullopt;
    return GeoPoint{*lat, *lon};
}

std::optional<CreationDate> parse_creation_date_text(std::string_view text) {
    std::string_view s = trim_ascii(text);
    // 19 is the length of "2021-06-01T12:00:00"; the fixed positions read below, up to 18, rely on
    // it.
    if (s.size() < 19) return std::nullopt;
    if (!dec_digits_at(s, 0, 4) || !is_date_sep(s[4]) || !dec_digits_at(s, 5, 2) || !is_date_sep(s[7]) ||
        !dec_digits_at(s, 8, 2) || (s[10] != 'T' && s[10] != ' ') || !dec_digits_at(s, 11, 2) ||
        !dec_digits_at(s, 14, 2) || !dec_digits_at(s, 17, 2))
        return std::nullopt;
    int year = two_digits(s, 0) * 100 + two_digits(s, 2);
    auto local = make_civil_datetime(year, two_digits(s, 5), two_digits(s, 8), two_digits(s, 11),
                                     two_digits(s, 14), two_digits(s, 17));
    if (!local) return std::nullopt;
    CreationDate out{*local, std::nullopt};

    std::size_t p = 19;
    // A fraction of a second is skipped, not rounded into the time.
    if (p < s.size() && s[p] == '.') {
        ++p;
        while (p < s.size() && is_dec_digit(s[p])) ++p;
        if (p == s.size()) return out;
    }
    // What follows is no signed offset, for example "Z" or nothing, so the time is returned
    // without one.
    if (p >= s.size() || (s[p] != '+' && s[p] != '-')) return out;
    int sign = s[p] == '-' ? -1 : 1;
    // Characters after the sign: 5 for "+02:00", 4 for "+0200". The lengths tested below keep the
    // minute digits within the text in both forms.
    std::size_t after = s.size() - (p + 1);
    int hours = 0, minutes = 0;
    if (after > 4 && s[p + 3] == ':') {
        if (!dec_digits_at(s, p + 1, 2) || !dec_digits_at(s, p + 4, 2)) return std::nullopt;
        hours = two_digits(s, p + 1);
        minutes = two_digits(s, p + 4);
    } else if (after >= 4) {
        if (!dec_digits_at(s, p + 1, 4)) return std::nullopt;
        hours = two_digits(s, p + 1);
        minutes = two_digits(s, p + 3);
    } else {
        return std::nullopt;
    }
    if (hours > 14 || minutes > 59) return std::nullopt;
    // The sign covers hours and minutes together: "-0330" gives -(3 * 60 + 30) = -210.
    out.offset_min = sign * (hours * 60 + minutes);
    return out;
}

std::optional<double> parse_capture_fps(std::string_view text) {
    auto v = parse_number(trim_ascii(text));
    if (!v || !std::isfinite(*v) || *v <= 0.0) return std::nullopt;
    return v;
}

uint16_t rotation_from_transform(double a, double b, double c, double d) {
    struct Candidate {
        double a, b, c, d;
        uint16_t degrees;
    };
    static constexpr std::array<Candidate, 4> kQuarterTurns = {{
        {1, 0, 0, 1, 0},
        {0, 1, -1, 0, 90},
        {-1, 0, 0, -1, 180},
        {0, -1, 1, 0, 270},
    }};
    // The matrix must match in all four entries within 0.01, which absorbs rounding in the stored
    // values.
    for (const auto& q : kQuarterTurns) {
        if (std::fabs(a - q.a) < 0.01 && std::fabs(b - q.b) < 0.01 && std::fabs(c - q.c) < 0.01 &&
            std::fabs(d - q.d) < 0.01)
            return q.degrees;
    }
    // Scaled matrices miss the table, so the angle is taken from the first row: (0, 2, -2, 0)
    // gives atan2(2, 0), which is 90 degrees.
    double degrees = std::round(std::atan2(b, a) * 57.29577951308232);
    // Must come before the cast, since converting NaN to an integer is undefined.
    if (!std::isfinite(degrees)) return 0;
    long angle = static_cast<long>(degrees) % 360;
    // atan2 answers from -180 to 180, so -90 becomes 270 here. An angle such as 45 then falls to 0
    // below.
    if (angle < 0) angle += 360;
    return angle % 90 == 0 ? static_cast<uint16_t>(angle) : 0;
}

uint32_t dimension_to_u32(double v) {
    if (std::isnan(v) || v <= 0.0) return 0;
    // Tested before the cast because converting a double that does not fit is undefined.
    if (v >= 4294967295.0) return std::numeric_limits<uint32_t>::max();
    return static_cast<uint32_t>(v);
}

std::optional<int64_t> duration_ms_from_seconds(double seconds) {
    if (!std::isfinite(seconds) || seconds <= 0.0) return std::nullopt;
    // 1.5 seconds give 1500. A positive duration under half a millisecond gives 0, not an absent
    // value.
    double ms = std::round(seconds * 1000.0);
    // The limit lies slightly below the int64_t maximum, about 9.223e18, so the cast below cannot
    // overflow.
    if (ms >= 9.2e18) return std::numeric_limits<int64_t>::max();
    return static_cast<int64_t>(ms);
}

std::optional<std::string> fourcc_text(uint32_t tag) {
    if (tag == 0) return std::nullopt;
    std::string raw;
    // Lowest byte first: 0x31637661 yields 'a', 'v', 'c', '1'.
    for (int i = 0; i < 4; ++i) raw.push_back(static_cast<char>((tag >> (8 * i)) & 0xFF));
    std::string text = to_utf8_lossy(raw);
    std::string_view trimmed = trim_ascii(text);
    if (trimmed.empty()) return std::nullopt;
    return lower(trimmed);
}

MetadataFacts collect_metadata_facts(std::span<const MetadataItem> items,
                                     std::optional<int64_t> creation_instant) {
    MetadataFacts facts;
    facts.creation_instant = creation_instant;
    for (const auto& item : items) {
        std::string_view id = item.identifier;
        if (contains(id, "xyz") || contains(id, "location") || contains(id, "loci")) {
            // The first position that parses is kept; an item that fails to parse leaves the place
            // open for a later one.
            if (facts.location) continue;
            if (item.string_value) facts.location = parse_iso6709(*item.string_value);
            // The raw bytes are tried only when the text gave no position. Whatever precedes the
            // first sign is cut off, so only the rest has to be valid UTF-8.
            if (!facts.location && item.data_value) {
                std::string_view data = *item.data_value;
                std::size_t sign = data.find_first_of("+-");
                if (sign != std::string_view::npos && is_valid_utf8(data.substr(sign)))
                    facts.location = parse_iso6709(data.substr(sign));
            }
        } else if (contains(id, "creationdate") || contains(id, "creation_time")) {
            // The first date with an offset settles the matter. Until one comes, each date without
            // an offset replaces the instant before it.
            if (facts.creation_with_offset || !item.string_value) continue;
            auto date = parse_creation_date_text(*item.string_value);
            if (!date) continue;
            int64_t local = civil_to_unix_secs(date->local);
            if (date->offset_min) {
                facts.creation_with_offset = date;
                // Subtracting the offset gives UTC: 12:00 at +120 minutes is 7200 seconds less,
                // 10:00 UTC.
                facts.creation_instant = local - int64_t{*date->offset_min} * 60;
            } else {
                // Without an offset the wall clock is counted as UTC, which is exact for texts
                // ending in "Z".
                facts.creation_instant = local;
            }
        } else if (contains(id, "capture.fps")) {
            if (!item.string_value) continue;
            // Here the last valid rate wins, unlike make and model, where the first non-blank text
            // is kept.
            if (auto fps = parse_capture_fps(*item.string_value)) facts.capture_fps = fps;
        } else if (ends_with_any(id, {"com.oplus.product.model", "com.android.model",
                                      "com.apple.quicktime.model", "/model"})) {
            if (!facts.model && item.string_value && !is_blank(*item.string_value))
                facts.model = *item.string_value;
        } else if (!facts.make && ends_with_any(id, {"com.android.manufacturer",
                                                     "com.apple.quicktime.make", "/make"})) {
            if (item.string_value && !is_blank(*item.string_value)) facts.make = *item.string_value;
        }
    }
    return facts;
}

bool is_video_playable(std::optional<std::string_view> mime, std::string_view ext,
                       std::optional<std::string_view> codec) {
    std::string effective;
    // A given MIME type decides alone; the extension is not consulted even when the type is one
    // not handled below.
    if (mime) {
        effective = lower(*mime);
    } else {
        std::string e = lower(ext);
        if (e == "webm")
            effective = "video/webm";
        else if (e == "mp4" || e == "m4v" || e == "3gp" || e == "3g2")
            effective = "video/mp4";
        else if (e == "mov")
            effective = "video/quicktime";
        else
            return false;
    }
    std::optional<std::string> c;
    if (codec) c = lower(*codec);
    if (c && (c->starts_with("ap4") || c->starts_with("apc"))) return false;

    static constexpr std::array<std::string_view, 12> kMp4Codecs = {"avc1", "avc3", "h264", "hvc1",
                                                                    "hev1", "hevc", "vp08", "vp09",
                                                                    "av01", "vp8",  "vp9",  "av1"};
    static constexpr std::array<std::string_view, 6> kWebmCodecs = {"vp8",  "vp9",  "av1",
                                                                    "vp08", "vp09", "av01"};
    // False when the codec is unknown, so each container rule below decides for itself what a
    // missing codec means.
    auto in = [&](auto const& list) {
        return c && std::find(list.begin(), list.end(), *c) != list.end();
    };
    // An unknown codec gets the benefit of the doubt in these containers, while WebM below needs a
    // codec from its list.
    if (effective == "video/mp4" || effective == "video/3gpp" || effective == "video/3gpp2" ||
        effective == "video/quicktime")
        return !c || in(kMp4Codecs);
    if (effective == "video/webm") return in(kWebmCodecs);
    return false;
}

}  // namespace tavrin::domain
