// Positions: numbers after a latitude's or longitude's name become null;
// positions written without a name ("<coord>") in degrees, minutes and
// seconds, degrees and decimal minutes, with hemisphere letters, as a pair
// of precise decimals, in ISO 6709, in NMEA sentences, as EXIF's rationals,
// in Chinese, as grid references and as codes of places.

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lib/unicode.hpp"
#include "report/redact_rules.hpp"

namespace tavrin::report::redaction {

namespace {

std::size_t window_end(std::string_view text, std::size_t start) {
    std::size_t end = std::min(text.size(), start + 24);
    std::size_t i = start, last = start;
    while (i < end) {
        std::size_t before = i;
        next_code_point(text, i);
        if (i > end) return before;
        last = i;
    }
    return last;
}

bool coordinate_char(char c) { return ascii_digit(c) || c == '+' || c == '-' || c == '.'; }

std::size_t digits_end(std::string_view s, std::size_t i) {
    while (i < s.size() && ascii_digit(s[i])) ++i;
    return i;
}

// The exponent of a JSON number ("1e-05") belongs to it: left behind, it
// would follow the null.
std::size_t past_exponent(std::string_view text, std::size_t run) {
    if (run < text.size() && (text[run] == 'e' || text[run] == 'E')) {
        std::size_t e = run + 1;
        if (e < text.size() && (text[e] == '+' || text[e] == '-')) ++e;
        if (e < text.size() && ascii_digit(text[e])) {
            while (e < text.size() && ascii_digit(text[e])) ++e;
            return e;
        }
    }
    return run;
}

// Where the value after a coordinate key starts and ends, when the key is
// followed within a short window by ":" or "=" and a number (quotes and spaces
// in between). The key ends at `start`.
std::optional<std::pair<std::size_t, std::size_t>> coordinate_value(std::string_view text,
                                                                    std::size_t start) {
    std::size_t end = window_end(text, start);
    std::size_t sep = start;
    while (sep < end && text[sep] != ':' && text[sep] != '=') ++sep;
    if (sep >= end) return std::nullopt;
    std::size_t i = sep + 1;
    while (i < end) {
        if (text[i] == '"') {
            ++i;
            continue;
        }
        std::size_t j = i;
        char32_t c = next_code_point(text, j);
        if (j > end || !is_unicode_white_space(c)) break;
        i = j;
    }
    if (i >= end) return std::nullopt;
    std::size_t run = i;
    while (run < end && coordinate_char(text[run])) ++run;
    if (run == i) return std::nullopt;
    return std::pair{i, past_exponent(text, run)};
}

bool is_coordinate_key(const LastWords& words) {
    return in_list(words.last, {"lat", "lon", "lng", "latitude", "longitude"});
}

// A mark after a number of a degrees-minutes-seconds position.
template <std::size_t N>
std::size_t mark_at(std::string_view s, std::size_t i, const std::string_view (&marks)[N]) {
    for (std::string_view m : marks)
        if (s.substr(i, m.size()) == m) return m.size();
    return 0;
}

// A hemisphere letter standing alone.
bool hemisphere_at(std::string_view s, std::size_t i) {
    return i < s.size() && std::string_view("NSEWnsew").find(s[i]) != std::string_view::npos &&
           (i + 1 >= s.size() || !ascii_alpha(s[i + 1]));
}

// An upper-case hemisphere letter: true for a latitude's, false for a
// longitude's. Lower case is seconds and exponents ("1.5 s", "2.5e").
std::optional<bool> axis(char c) {
    switch (c) {
        case 'N': case 'S': return true;
        case 'E': case 'W': return false;
        default: return std::nullopt;
    }
}

// Positions written as degrees, minutes and seconds ("31°14'4.44\" N",
// "31 deg 14' 4.44\" N", "31度14分4.44秒", "4.44\" N"): a degree with minutes
// or a hemisphere, or a precise degree alone (three decimals), or seconds or
// minutes with a hemisphere. A plain angle ("rotated 90°", "旋转90度") and a
// duration ("3分20秒") stay.
std::size_t dms_end(std::string_view s, const Number& first) {
    // Every mark starts with one of these bytes: most numbers are followed by none.
    constexpr std::string_view mark_starts = "\xC2\xE2\xE5\xE7\"'d";
    std::size_t j = skip_spaces(s, first.end);
    if (j >= s.size() || mark_starts.find(s[j]) == std::string_view::npos) return 0;
    // In letters ("31d14m4.44s N"), as some GPS tools print them: only with
    // the hemisphere, as "1d14m" is a duration.
    if (s[j] == 'd' && j == first.end && j + 1 < s.size() && ascii_digit(s[j + 1])) {
        std::size_t m = j + 1, m_end = digits_end(s, m);
        if (m_end - m > 2 || m_end >= s.size() || s[m_end] != 'm') return 0;
        std::size_t end = m_end + 1, sec_end = digits_end(s, end);
        if (sec_end > end && sec_end + 1 < s.size() && s[sec_end] == '.' && ascii_digit(s[sec_end + 1]))
            sec_end = digits_end(s, sec_end + 1);
        if (sec_end > end && sec_end < s.size() && s[sec_end] == 's') end = sec_end + 1;
        std::size_t h = skip_spaces(s, end);
        return h < s.size() && axis(s[h]) && (h + 1 >= s.size() || !ascii_alpha(s[h + 1])) ? h + 1 : 0;
    }
    static constexpr std::string_view degree[] = {"°", "º", "deg", "度"};
    static constexpr std::string_view minute[] = {"'", "′", "分"};
    static constexpr std::string_view second[] = {"\"", "″", "''", "秒"};
    if (std::size_t d = mark_at(s, j, degree)) {
        j += d;
        if (s.substr(j - d, d) == "deg" && j < s.size() && ascii_alpha(s[j])) return 0;
        std::size_t end = j;
        bool minutes = false;
        if (auto m = number_at(s, skip_spaces(s, j))) {
            std::size_t k = skip_spaces(s, m->end);
            if (std::size_t mm = mark_at(s, k, minute)) {
                minutes = true;
                end = k + mm;
                if (auto sec = number_at(s, skip_spaces(s, end))) {
                    // Seconds with a decimal comma, as European tools write them ("4,44\"").
                    std::size_t q = sec->end;
                    if (q + 1 < s.size() && s[q] == ',' && ascii_digit(s[q + 1])) q = digits_end(s, q + 1);
                    q = skip_spaces(s, q);
                    if (std::size_t sm = mark_at(s, q, second)) end = q + sm;
                }
            }
        }
        std::size_t h = skip_spaces(s, end);
        bool hemisphere = hemisphere_at(s, h);
        if (hemisphere) end = h + 1;
        // A degree alone is an angle, a hue or a temperature as often as a
        // place: only a pair of them is one (see find_dms_positions).
        return minutes || hemisphere ? end : 0;
    }
    std::size_t mark = mark_at(s, j, second);
    if (!mark) mark = mark_at(s, j, minute);
    if (!mark) return 0;
    // "12's": an apostrophe and a word, not minutes and a hemisphere.
    if (s[j] == '\'' && j + mark < s.size() && ascii_alpha(s[j + mark])) return 0;
    std::size_t h = skip_spaces(s, j + mark);
    return hemisphere_at(s, h) ? h + 1 : 0;
}

bool latitude_range(double v) { return v >= -90 && v <= 90; }
bool longitude_range(double v) { return v >= -180 && v <= 180; }

// A decimal degree written with its mark ("31.2304°", "121.4737 deg"), not a
// temperature ("45.0°C"): its end, or 0.
std::size_t degree_end(std::string_view s, const Number& n) {
    static constexpr std::string_view degree[] = {"°", "º", "deg", "度"};
    std::size_t j = n.end < s.size() && s[n.end] == ' ' ? n.end + 1 : n.end;
    // Every mark starts with one of these bytes: most numbers are followed by none.
    if (j >= s.size() || (s[j] != '\xC2' && s[j] != 'd' && s[j] != '\xE5')) return 0;
    // Three places (a hundred metres) at least: two angles side by side ("fov
    // 63.54°, 49.22°") are rarely written so finely.
    std::size_t mark = mark_at(s, j, degree);
    if (!mark || n.decimals < 3) return 0;
    std::size_t end = j + mark;
    if (end < s.size() && ascii_alnum(s[end])) return 0;
    return end;
}

// Two decimal degrees side by side that fit a latitude and a longitude
// ("31.2304°, 121.4737°"): where the first ends and the second number.
std::optional<std::pair<std::size_t, Number>> degree_pair(std::string_view s, const Number& first) {
    std::size_t end = degree_end(s, first);
    if (!end) return std::nullopt;
    std::size_t j = skip_spaces(s, end);
    if (j < s.size() && s[j] == ',') j = skip_spaces(s, j + 1);
    if (j == end) return std::nullopt;
    auto second = number_at(s, j);
    if (!second) return std::nullopt;
    std::size_t second_end = degree_end(s, *second);
    double x = first.value(s), y = second->value(s);
    if (!second_end || !((latitude_range(x) && longitude_range(y)) || (longitude_range(x) && latitude_range(y))))
        return std::nullopt;
    Number whole = *second;
    whole.end = second_end;
    return std::pair{end, whole};
}

// A position written with hemisphere letters, one number of it: "N31.23456",
// "N 31.23456" or "31.23456N" (a decimal with a point).
struct HemisphereNumber {
    std::size_t start = 0, end = 0;
    bool latitude = false;
    double value = 0;
};
std::optional<HemisphereNumber> hemisphere_number(std::string_view s, std::size_t i) {
    // Degrees with a fraction ("31.23456"), or degrees, minutes and perhaps
    // seconds parted by colons ("31:14:04.44"): its end and value.
    // Its value is worked out only once a hemisphere letter has been found.
    std::size_t from = 0;
    auto decimal = [&](std::size_t j, std::size_t& end) {
        std::size_t d = j;
        j = digits_end(s, j);
        if (j == d || j - d > 3 || j + 1 >= s.size()) return false;
        from = d;
        if (s[j] == ':') {
            std::size_t whole = j;
            for (int part = 0; part < 2 && j + 2 < s.size() && s[j] == ':'; ++part) {
                std::size_t p = j + 1, e = digits_end(s, p);
                if (e - p != 2 || s[p] >= '6') break;
                if (e + 1 < s.size() && s[e] == '.' && ascii_digit(s[e + 1])) e = digits_end(s, e + 1);
                j = e;
            }
            if (j == whole) return false;
            end = j;
            return true;
        }
        if (s[j] != '.' || !ascii_digit(s[j + 1])) return false;
        end = digits_end(s, j + 1);
        return true;
    };
    // Degrees, or degrees, minutes and seconds parted by colons, as one number.
    auto value = [&](std::size_t end) {
        double v = 0, unit = 1;
        for (std::size_t a = from; a < end;) {
            std::size_t b = a;
            while (b < end && s[b] != ':') ++b;
            v += std::strtod(std::string(s.substr(a, b - a)).c_str(), nullptr) / unit;
            unit *= 60;
            a = b + 1;
        }
        return v;
    };
    auto free_after = [&](std::size_t j) {
        return j >= s.size() || !(ascii_alnum(s[j]) || s[j] == '_' || (s[j] == '.' && j + 1 < s.size() &&
                                                                      ascii_digit(s[j + 1])));
    };
    if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_' || s[i - 1] == '.')) return std::nullopt;
    HemisphereNumber h;
    h.start = i;
    std::size_t end = 0;
    if (auto lat = axis(s[i])) {
        std::size_t j = i + 1 < s.size() && s[i + 1] == ' ' ? i + 2 : i + 1;
        if (!decimal(j, end) || !free_after(end)) return std::nullopt;
        h.latitude = *lat;
        h.value = value(end);
        h.end = end;
        return h;
    }
    if (!decimal(i, end)) return std::nullopt;
    std::size_t j = end < s.size() && s[end] == ' ' ? end + 1 : end;
    auto lat = j < s.size() ? axis(s[j]) : std::nullopt;
    if (!lat || !free_after(j + 1)) return std::nullopt;
    // "1.5e+3": an exponent, not east.
    if (j == end && (s[j] == 'e' || s[j] == 'E') && j + 1 < s.size() && (s[j + 1] == '+' || s[j + 1] == '-'))
        return std::nullopt;
    h.latitude = *lat;
    h.value = value(end);
    h.end = j + 1;
    return h;
}

// Whether the number [a, b) stands as a value of a JSON text (in an array or
// after a member name), where only a JSON value may replace it.
bool json_value_at(std::string_view s, const Decoded& decoded, std::size_t a, std::size_t b) {
    while (a > 0 && (s[a - 1] == ' ' || s[a - 1] == '\t')) --a;
    b = skip_spaces(s, b);
    return a > 0 && std::string_view("[,:").find(s[a - 1]) != s.npos && decoded.literal(a - 1) &&
           b < s.size() && std::string_view(",]}").find(s[b]) != s.npos && decoded.literal(b);
}

// Digits from `i`: how many, and their value.
std::size_t digits_at(std::string_view s, std::size_t i) {
    std::size_t j = i;
    while (j < s.size() && ascii_digit(s[j])) ++j;
    return j - i;
}
double number_in(std::string_view s, std::size_t a, std::size_t b) {
    return std::strtod(std::string(s.substr(a, b - a)).c_str(), nullptr);
}
// ".digits" from `i`: its end, or `i`.
std::size_t fraction_end(std::string_view s, std::size_t i) {
    if (i + 1 >= s.size() || s[i] != '.' || !ascii_digit(s[i + 1])) return i;
    return i + 1 + digits_at(s, i + 1);
}
bool free_before(std::string_view s, std::size_t i) {
    return i == 0 || !(ascii_alnum(s[i - 1]) || s[i - 1] == '.' || s[i - 1] == '_');
}
bool free_after(std::string_view s, std::size_t i) {
    return i >= s.size() || !(ascii_alnum(s[i]) || s[i] == '_' ||
                              (s[i] == '.' && i + 1 < s.size() && ascii_digit(s[i + 1])));
}

// An ISO 6709 coordinate part: a sign, `whole` digits of degrees (and as many
// again of minutes and seconds), a fraction perhaps. Its end, or `i`.
std::size_t iso6709_part(std::string_view s, std::size_t i, std::size_t whole, bool& fraction) {
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return i;
    std::size_t n = digits_at(s, i + 1);
    if (n != whole && n != whole + 2 && n != whole + 4) return i;
    std::size_t end = fraction_end(s, i + 1 + n);
    fraction = end > i + 1 + n;
    double degrees = number_in(s, i + 1, i + 1 + whole);
    if (degrees > (whole == 2 ? 90 : 180)) return i;
    return end;
}

// A latitude and a longitude, in either order, of `least` places or more;
// not both fractions below 1, as the corners of a face's box and scores are.
bool decimal_pair(double x, double y, std::size_t x_decimals, std::size_t y_decimals, std::size_t least) {
    return x_decimals >= least && y_decimals >= least &&
           ((latitude_range(x) && longitude_range(y)) || (longitude_range(x) && latitude_range(y))) &&
           (std::abs(x) >= 1 || std::abs(y) >= 1);
}

// Whether a word says that the numbers after it are a position: "Position:",
// "GPS Position :", "location", "coordinates", "center=", "POINT(",
// "ST_MakePoint(", "<coordinates>", "lat/lon", "坐标：", "经纬度". Ratios,
// scale factors and scores are numbers just as precise: only a name tells.
bool position_word(std::string_view word) {
    LastWords w = last_words(word);
    return in_list(w.last, {"position", "positions", "location", "loc", "coordinates", "coordinate", "coords",
                            "coord", "gps", "latlng", "latlon", "lnglat", "lonlat", "ll", "center", "centre",
                            "point", "geo", "geopoint", "geolocation", "place", "lat", "lon", "lng", "long",
                            "latitude", "longitude", "sll", "daddr", "saddr"});
}
bool position_label_before(std::string_view s, std::size_t i) {
    std::size_t k = i;
    // Marks between a name and its value: spaces, ":", "=", quotes, brackets, a tag's end.
    for (int marks = 0; k > 0 && marks < 8; ++marks) {
        char c = s[k - 1];
        if (c == ' ' || c == '\t' || c == ':' || c == '=' || c == '"' || c == '\'' || c == '(' || c == '[' ||
            c == '{' || c == '>')
            --k;
        else if (k >= 3 && s.substr(k - 3, 3) == "：")
            k -= 3;
        else
            break;
    }
    for (std::string_view word : {"坐标", "位置", "经纬度", "定位", "地点", "方位"})
        if (k >= word.size() && s.substr(k - word.size(), word.size()) == word) return true;
    std::size_t w = k;
    while (w > 0 && k - w < 40 && (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '-')) --w;
    return w < k && position_word(s.substr(w, k - w));
}

// Up to three rationals from `i`, as EXIF writes degrees, minutes and
// seconds ("31/1 14/1 444/100", "121/1,27/1,2444/100"): their end, or `i`.
std::size_t rationals_end(std::string_view s, std::size_t i) {
    std::size_t end = i, j = i;
    for (int k = 0; k < 3; ++k) {
        std::size_t n = digits_at(s, j);
        if (n == 0 || j + n >= s.size() || s[j + n] != '/') break;
        std::size_t m = digits_at(s, j + n + 1);
        if (m == 0 || !free_after(s, j + n + 1 + m)) break;
        end = j + n + 1 + m;
        j = end;
        if (j < s.size() && s[j] == ',') ++j;
        j = skip_spaces(s, j);
    }
    return end;
}

}  // namespace

void find_keyed_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    // Numbers after coordinate keys: the fixed keys (also quoted), within a
    // short window of the key, become null...
    struct Key {
        std::string_view text;
        std::size_t l;  // where its "l" stands
    };
    static constexpr Key keys[] = {{"gps_lat", 4}, {"gps_lon", 4},   {"gps_lng", 4},
                                   {"\"lat\"", 1}, {"\"lon\"", 1},     {"\"lng\"", 1},
                                   {"latitude", 0}, {"longitude", 0}};
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        if (s[i] != 'l' && s[i] != 'L') continue;
        // In every key the "l" is followed by an "a", an "o" or an "n".
        const char next = lower_ascii(s[i + 1]);
        if (next != 'a' && next != 'o' && next != 'n') continue;
        for (auto [key, offset] : keys) {
            if (i < offset) continue;
            std::size_t at = i - offset;
            if (!at_ci(s, at, key)) continue;
            auto value = coordinate_value(s, at + key.size());
            if (!value) continue;
            cuts.add(value->first, value->second, "null");
            break;
        }
    }
    // ...and so do those after every name whose last word is one ("lat=",
    // "GPSLatitude: ").
    Separators separators(s);
    for (std::size_t sep = separators.next(0); sep < s.size(); sep = separators.next(sep + 1)) {
        auto key = key_before(s, sep, "tng");
        if (!key) continue;
        std::string_view name = s.substr(key->start, key->end - key->start);
        if (!is_coordinate_key(last_words(name))) continue;
        // The fixed keys had their turn.
        bool fixed = key->quoted && (equal_ci(name, "lat") || equal_ci(name, "lon") || equal_ci(name, "lng"));
        for (std::string_view k : {"gps_lat", "gps_lon", "gps_lng", "latitude", "longitude"})
            fixed = fixed || ends_with_ci(name, k);
        if (fixed) continue;
        std::size_t v = skip_spaces(s, sep + 1);
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) ++v;
        if (v - key->end >= 24) continue;  // as far from its key as the fixed keys allow
        if (auto number = number_at(s, v)) cuts.add(v, number->end, "null");
    }
    // ...and so do those a coordinate word is followed by without a mark
    // ("lat 31.2345 lon 121.4567"), "long" too right after a latitude
    // ("lat 48.85837 long 2.29448").
    std::size_t latitude_end = std::string_view::npos;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((s[i] != 'l' && s[i] != 'L') || (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_'))) continue;
        std::size_t e = i;
        while (e < s.size() && ascii_alpha(s[e])) ++e;
        std::string_view word = s.substr(i, e - i);
        bool after_latitude = latitude_end != std::string_view::npos && i >= latitude_end && i - latitude_end <= 3;
        if (!(in_list(word, {"lat", "lon", "lng", "latitude", "longitude"}) ||
              (after_latitude && equal_ci(word, "long"))) ||
            e >= s.size() || (s[e] != ' ' && s[e] != '\t'))
            continue;
        std::size_t v = skip_spaces(s, e);
        if (auto number = number_at(s, v); number && v - e < 24) {
            cuts.add(v, number->end, "null");
            std::size_t next = number->end;
            while (next < s.size() && (s[next] == ',' || s[next] == ';')) ++next;
            latitude_end = in_list(word, {"lat", "latitude"}) ? next : std::string_view::npos;
        }
    }
}

void find_dms_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i]) && s[i] != '-' && s[i] != '+') continue;
        auto first = number_at(s, i);
        if (!first) {
            // "31d14m4.44s N": the number runs into its letter.
            std::size_t d = digits_end(s, i);
            if (d - i <= 3 && d < s.size() && s[d] == 'd' && free_before(s, i)) {
                Number whole{i, d, 0};
                if (std::size_t end = dms_end(s, whole)) {
                    cuts.add(i, end, "<coord>");
                    i = end - 1;
                    continue;
                }
            }
            i = d > i ? d - 1 : i;
            continue;
        }
        if (std::size_t end = dms_end(s, *first)) {
            cuts.add(i, end, "<coord>");
            i = end - 1;
        } else if (auto pair = degree_pair(s, *first)) {
            cuts.add(i, pair->first, "<coord>");
            cuts.add(pair->second.start, pair->second.end, "<coord>");
            i = pair->second.end - 1;
        } else {
            i = first->end > i ? first->end - 1 : i;
        }
    }
}

// Degrees and decimal minutes with a hemisphere letter before or after:
// "40 41.352N 074 02.670W", "N40 41.352 W074 02.670".
void find_ddm_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        std::size_t d = i;
        bool before = axis(s[i]).has_value() && (i == 0 || !ascii_alnum(s[i - 1]));
        if (before) d = i + 1 < s.size() && s[i + 1] == ' ' ? i + 2 : i + 1;
        if (d >= s.size() || !ascii_digit(s[d]) || !free_before(s, before ? i : d)) continue;
        std::size_t n = digits_at(s, d);
        if (n > 3 || d + n >= s.size() || s[d + n] != ' ') continue;
        std::size_t m = skip_spaces(s, d + n);
        std::size_t whole = digits_at(s, m);
        std::size_t end = fraction_end(s, m + whole);
        if (whole < 1 || whole > 2 || end == m + whole || number_in(s, m, end) >= 60) continue;
        double degrees = number_in(s, d, d + n);
        if (before) {
            if (!free_after(s, end) || degrees > (*axis(s[i]) ? 90 : 180)) continue;
            cuts.add(i, end, "<coord>");
            i = end - 1;
            continue;
        }
        std::size_t h = end < s.size() && s[end] == ' ' ? end + 1 : end;
        auto lat = h < s.size() ? axis(s[h]) : std::nullopt;
        if (!lat || (h + 1 < s.size() && ascii_alnum(s[h + 1])) || degrees > (*lat ? 90 : 180)) continue;
        cuts.add(d, h + 1, "<coord>");
        i = h;
    }
}

// A pair of numbers with hemisphere letters, one of each axis:
// "N31.23456 E121.45678", "31.23456S, 121.45678W".
void find_hemisphere_pairs(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i]) && !axis(s[i])) continue;
        // Inside a word or a number no hemisphere's number starts.
        if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_' || s[i - 1] == '.')) continue;
        auto h1 = hemisphere_number(s, i);
        if (!h1) continue;
        std::size_t j = skip_spaces(s, h1->end);
        if (j < s.size() && s[j] == ',') j = skip_spaces(s, j + 1);
        auto h2 = j < s.size() && j > h1->end ? hemisphere_number(s, j) : std::nullopt;
        if (!h2 || h1->latitude == h2->latitude) continue;
        double lat = h1->latitude ? h1->value : h2->value, lon = h1->latitude ? h2->value : h1->value;
        if (!latitude_range(lat) || !longitude_range(lon)) continue;
        cuts.add(h1->start, h1->end, "<coord>");
        cuts.add(h2->start, h2->end, "<coord>");
        i = h2->end - 1;
    }
}

bool decimal_position_pair(std::string_view x, std::string_view y) {
    auto a = number_at(x, 0), b = number_at(y, 0);
    return a && b && a->end == x.size() && b->end == y.size() &&
           decimal_pair(a->value(x), b->value(y), a->decimals, b->decimals, 2);
}

// Whether the word before the number at `i` names a quantity that comes in
// pairs of fine decimals too ("scale 1.5000 2.0000", "ratio 45.6789,
// 120.5678", "mean 123.4567, 98.7654"), or a unit after the number ending
// at `end` says what it is ("30.1234567 120.7654321 seconds").
bool quantity_around(std::string_view s, std::size_t i, std::size_t end) {
    std::size_t u = end < s.size() && s[end] == ' ' ? end + 1 : end;
    std::size_t e = u;
    while (e < s.size() && ascii_alpha(s[e])) ++e;
    if (e > u && in_list(s.substr(u, e - u), {"ms", "us", "ns", "s", "sec", "secs", "seconds", "px", "x", "fps",
                                              "hz", "khz", "mhz", "ghz", "kb", "mb", "gb", "kib", "mib", "gib",
                                              "db", "ev", "mm", "cm", "stops", "times", "percent", "pt", "em"}))
        return true;
    for (std::string_view unit : {"%", "秒", "毫秒", "倍", "像素"})
        if (s.substr(u, unit.size()) == unit) return true;
    std::size_t k = i;
    for (int marks = 0; k > 0 && marks < 4; ++marks) {
        char c = s[k - 1];
        if (c == ' ' || c == '\t' || c == ':' || c == '=' || c == '"' || c == '(' || c == '[')
            --k;
        else
            break;
    }
    for (std::string_view word : {"比例", "缩放", "耗时", "用时", "得分", "分数", "阈值", "偏移", "平均", "速度", "尺寸"})
        if (k >= word.size() && s.substr(k - word.size(), word.size()) == word) return true;
    std::size_t w = k;
    while (w > 0 && k - w < 40 && (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '-')) --w;
    LastWords words = last_words(s.substr(w, k - w));
    return in_list(words.last,
                   {"aspect", "ratio", "ratios", "crop", "scale", "scales", "factor", "factors", "zoom", "pan",
                    "progress", "rate", "rates", "margin", "margins", "cosine", "similarity", "distance", "headroom",
                    "shrink", "residual", "weight", "weights", "interval", "intervals", "offset", "offsets", "mean",
                    "means", "stddev", "std", "var", "avg", "average", "min", "max", "median", "box", "bbox",
                    "rect", "score", "scores", "threshold", "thresholds", "bounds", "gain", "gains", "matrix",
                    "loss", "exposure", "brightness", "contrast", "saturation", "gamma", "temperature", "tint",
                    "hue", "size", "sizes", "dims", "resolution", "dpi", "fps", "speed", "timings", "times",
                    "durations", "duration", "load", "loadavg", "cpu", "norm", "range", "limits", "window",
                    "viewport", "translate", "translation", "rotation", "skew", "uv", "vec", "vector",
                    "embedding", "logits", "probs", "confidence", "version", "versions", "p50", "p90", "p95",
                    "p99", "took", "elapsed", "step", "steps", "stops", "alpha", "beta", "lr", "ema"});
}

// A number just before the one at `i` (after a space or a comma): the two
// are part of a list, not a pair.
bool number_before(std::string_view s, std::size_t i) {
    std::size_t k = i;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
    if (k > 0 && s[k - 1] == ',') --k;
    while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == '\t')) --k;
    return k > 0 && ascii_digit(s[k - 1]);
}

// A bare pair of decimals, four places each or more, that fits a latitude and
// a longitude in that order ("31.2304, 121.4737", "-33.8651 151.2099"): a
// position, unless it stands in a longer list of numbers, a word before it
// names a quantity or a unit follows it.
bool bare_position_pair(std::string_view s, const Number& x, const Number& y) {
    if (x.decimals < 4 || y.decimals < 4) return false;
    double a = x.value(s), b = y.value(s);
    if (!latitude_range(a) || !longitude_range(b) || (std::abs(a) < 1 && std::abs(b) < 1)) return false;
    if (number_before(s, x.start) || quantity_around(s, x.start, y.end)) return false;
    std::size_t j = skip_spaces(s, y.end);
    if (j < s.size() && s[j] == ',') j = skip_spaces(s, j + 1);
    return !(j > y.end && j < s.size() && number_at(s, j));
}

// A pair of decimals that fit a latitude and a longitude after a word that
// says they are a position ("Position: 31.2304, 121.4737", "POINT(121.47
// 31.23)"), or as the value of a member so named: "<coord>", or null where
// they are values of a JSON text.
namespace {

void cut_decimal_pairs(const Scan& scan, Cuts& cuts, bool named) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i]) && s[i] != '-' && s[i] != '+') continue;
        auto first = number_at(s, i);
        if (!first) {
            while (i + 1 < s.size() && (ascii_alnum(s[i + 1]) || s[i + 1] == '.')) ++i;
            continue;
        }
        i = first->end - 1;
        if (first->decimals < 2) continue;
        std::size_t j = skip_spaces(s, first->end);
        // "lat/lon: 48.858370/2.294481" after its name.
        bool slash = j == first->end && j < s.size() && s[j] == '/';
        if (j < s.size() && (s[j] == ',' || slash)) j = skip_spaces(s, j + 1);
        if (j == first->end || j >= s.size()) continue;
        auto second = number_at(s, j);
        if (slash && !(named || position_label_before(s, first->start))) continue;
        if (!second || !decimal_pair(first->value(s), second->value(s), first->decimals, second->decimals, 2) ||
            !(named || position_label_before(s, first->start) || (!slash && bare_position_pair(s, *first, *second))))
            continue;
        std::string_view with = json_value_at(s, scan.decoded, first->start, first->end) &&
                                        json_value_at(s, scan.decoded, second->start, second->end)
                                    ? "null"
                                    : "<coord>";
        cuts.add(first->start, first->end, with);
        cuts.add(second->start, second->end, with);
        i = second->end - 1;
    }
}

}  // namespace

void find_decimal_pairs(const Scan& scan, Cuts& cuts) { cut_decimal_pairs(scan, cuts, false); }

void find_place_value(const Scan& scan, Cuts& cuts) { cut_decimal_pairs(scan, cuts, true); }

// Positions in links of maps, which carry them in the path or after a mark
// of their own: "/@31.2304,121.4737,15z", "/place/31.2304,121.4737",
// "/dir/31.2304,121.4737/", "/maps/31.2304/121.4737",
// "#map=15/31.2304/121.4737", "geo:31.2304,121.4737", "?cp=31.2304~121.4737".
// The pair fits a latitude and a longitude and fills its part of the link.
void find_map_link_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    // The pair at `i` parted by `sep`, each number with `least` places at least,
    // the second ending its part of the link.
    auto pair_at = [&](std::size_t i, char sep, std::size_t least) -> std::optional<std::pair<Number, Number>> {
        auto x = number_at(s, i);
        if (!x || x->end >= s.size() || s[x->end] != sep) return std::nullopt;
        auto y = number_at(s, x->end + 1);
        if (!y || !decimal_pair(x->value(s), y->value(s), x->decimals, y->decimals, least)) return std::nullopt;
        std::size_t e = y->end;
        if (e < s.size() && !(std::string_view("/,?#&;)]}\"' \t\r\n|!+").find(s[e]) != s.npos)) return std::nullopt;
        return std::pair{*x, *y};
    };
    auto cut = [&](const std::pair<Number, Number>& p) {
        cuts.add(p.first.start, p.first.end, "<coord>");
        cuts.add(p.second.start, p.second.end, "<coord>");
        return p.second.end;
    };
    for (std::size_t i = 0; i + 1 < s.size(); ++i) {
        const char c = s[i];
        if (c != '@' && c != '/' && c != ':' && c != '=') continue;
        std::size_t at = i + 1;
        if (!ascii_digit(s[at]) && s[at] != '-' && s[at] != '+') continue;
        std::optional<std::pair<Number, Number>> p;
        if (c == '@') {
            p = pair_at(at, ',', 2);
        } else if (c == '/') {
            // A part of a path: after a name or a number of the link.
            if (i == 0 || !(ascii_alnum(s[i - 1]) || s[i - 1] == '/' || s[i - 1] == '=')) continue;
            p = pair_at(at, ',', 2);
            if (!p) p = pair_at(at, '/', 3);
        } else if (c == ':') {
            if (i >= 3 && at_ci(s, i - 3, "geo") && word_start(s, i - 3)) p = pair_at(at, ',', 1);
        } else if (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_')) {
            // A query's value: "cp=31.2304~121.4737", "q=31.2304,121.4737".
            std::size_t name = i;
            while (name > 0 && (ascii_alnum(s[name - 1]) || s[name - 1] == '_')) --name;
            if (name > 0 && (s[name - 1] == '?' || s[name - 1] == '&')) {
                p = pair_at(at, ',', 2);
                if (!p) p = pair_at(at, '~', 2);
            }
        }
        if (p) i = cut(*p) - 1;
    }
}

// Positions as XMP writes them: degrees, minutes with a fraction (or minutes
// and seconds) and the hemisphere's letter, parted by commas: "31,14.074N",
// "121,27,24.44E".
void find_xmp_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t comma = s.find(','); comma != std::string_view::npos; comma = s.find(',', comma + 1)) {
        std::size_t d = comma;
        while (d > 0 && comma - d < 3 && ascii_digit(s[d - 1])) --d;
        if (d == comma || !free_before(s, d)) continue;
        std::size_t j = comma, parts = 0;
        bool fraction = false;
        while (j < s.size() && s[j] == ',' && parts < 2) {
            std::size_t m = j + 1, e = digits_end(s, m);
            if (e - m < 1 || e - m > 2 || number_in(s, m, e) >= 60) break;
            std::size_t f = fraction_end(s, e);
            fraction = f > e;
            j = f;
            ++parts;
            if (fraction) break;
        }
        if (parts == 0 || j >= s.size() || !axis(s[j]) || (j + 1 < s.size() && ascii_alnum(s[j + 1])) ||
            !(fraction || parts == 2) || number_in(s, d, comma) > (*axis(s[j]) ? 90 : 180))
            continue;
        cuts.add(d, j + 1, "<coord>");
        comma = j;
    }
}

// UTM coordinates after their name, or with the easting's and northing's
// letters: "UTM 51R 355123 3456789", "51R 355123mE 3456789mN": a zone of 1
// to 60 and its band, six digits of easting and seven of northing.
void find_utm_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    if (s.find("UTM") == std::string_view::npos && s.find("utm") == std::string_view::npos &&
        s.find("mE") == std::string_view::npos)
        return;
    auto band = [](char c) { return c >= 'C' && c <= 'X' && c != 'I' && c != 'O'; };
    for (std::size_t i = 0; i + 16 < s.size(); ++i) {
        if (!ascii_digit(s[i]) || !free_before(s, i)) continue;
        std::size_t z = digits_end(s, i);
        if (z - i > 2 || z >= s.size() || !band(s[z])) {
            i = z - 1;
            continue;
        }
        int zone = std::atoi(std::string(s.substr(i, z - i)).c_str());
        std::size_t e = skip_spaces(s, z + 1);
        if (zone < 1 || zone > 60 || e == z + 1) continue;
        std::size_t e_end = digits_end(s, e);
        if (e_end - e != 6) continue;
        e_end = fraction_end(s, e_end);
        bool lettered = at_ci(s, e_end, "me") || (e_end < s.size() && s[e_end] == 'E');
        std::size_t after_e = at_ci(s, e_end, "me") ? e_end + 2 : lettered ? e_end + 1 : e_end;
        std::size_t n = skip_spaces(s, after_e);
        std::size_t n_end = digits_end(s, n);
        if (n == after_e || n_end - n != 7) continue;
        n_end = fraction_end(s, n_end);
        bool n_lettered = at_ci(s, n_end, "mn") || (n_end < s.size() && s[n_end] == 'N');
        std::size_t end = at_ci(s, n_end, "mn") ? n_end + 2 : n_lettered ? n_end + 1 : n_end;
        if (!free_after(s, end)) continue;
        // The name before: "UTM", "UTM:", "utm zone".
        std::size_t k = i;
        while (k > 0 && (s[k - 1] == ' ' || s[k - 1] == ':' || s[k - 1] == '=')) --k;
        bool named = (k >= 3 && at_ci(s, k - 3, "utm") && word_start(s, k - 3)) ||
                     (k >= 8 && at_ci(s, k - 8, "utm zone") && word_start(s, k - 8));
        if (!named && !(lettered && n_lettered)) continue;
        cuts.add(i, end, "<coord>");
        i = end - 1;
    }
}

// Addresses of three words that name a square of three metres:
// "///filled.count.soap", "w3w.co/index.home.raft".
void find_word_addresses(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto words_end = [&](std::size_t i) {
        std::size_t j = i;
        for (int word = 0; word < 3; ++word) {
            std::size_t w = j;
            while (j < s.size() && (ascii_lower(s[j]) || high_byte(s[j]))) ++j;
            if (j == w) return i;
            if (word < 2) {
                if (j >= s.size() || s[j] != '.') return i;
                ++j;
            }
        }
        return j < s.size() && (ascii_alnum(s[j]) || s[j] == '.' || s[j] == '_') ? i : j;
    };
    for (std::size_t i = s.find("///"); i != std::string_view::npos; i = s.find("///", i + 3)) {
        if (i > 0 && (s[i - 1] == ':' || s[i - 1] == '/')) continue;  // "file:///"
        if (std::size_t end = words_end(i + 3); end > i + 3) cuts.add(i + 3, end, "<coord>");
    }
    for (std::string_view site : {"w3w.co/", "what3words.com/"})
        each_ci(s, site, [&](std::size_t at) {
            if (std::size_t end = words_end(at + site.size()); end > at + site.size())
                cuts.add(at + site.size(), end, "<coord>");
        });
}

// ISO 6709, as videos and photos carry their place: "+40.6892-074.0445/",
// "+404121-0740240+010.0/", "+35.6586+139.7454+30CRSWGS_84/". A closing "/",
// a reference system, fractions in both parts, or a height after parts with
// minutes tell it from a telephone number.
void find_iso6709_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((s[i] != '+' && s[i] != '-') || !free_before(s, i)) continue;
        bool lat_fraction = false, lon_fraction = false;
        std::size_t lat_end = iso6709_part(s, i, 2, lat_fraction);
        if (lat_end == i) continue;
        std::size_t lon_end = iso6709_part(s, lat_end, 3, lon_fraction);
        if (lon_end == lat_end) continue;
        std::size_t end = lon_end;
        bool height = end < s.size() && (s[end] == '+' || s[end] == '-') && digits_at(s, end + 1) > 0;
        if (height) end = fraction_end(s, end + 1 + digits_at(s, end + 1));
        // The reference system after them: "CRSWGS_84", "CRSEPSG:4326".
        bool crs = s.substr(end, 3) == "CRS" && end + 3 < s.size() && ascii_alnum(s[end + 3]);
        if (crs)
            for (end += 3; end < s.size() && (ascii_alnum(s[end]) || s[end] == '_' || s[end] == ':');) ++end;
        bool slash = end < s.size() && s[end] == '/';
        // Three parts with minutes: a height, which no telephone number has.
        bool minutes = digits_at(s, i + 1) > 2 && digits_at(s, lat_end + 1) > 3;
        bool shaped = slash || crs || (lat_fraction && lon_fraction) || (height && (minutes || lat_fraction));
        if (!shaped || (!slash && !free_after(s, end))) continue;
        cuts.add(i, end, "<coord>");
        i = end;
    }
}

// NMEA sentences of a GPS receiver: "$GPGGA,123519,4807.038,N,01131.000,E,...":
// degrees and minutes run together, each followed by its hemisphere.
void find_nmea_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto part = [&](std::size_t i, std::size_t degree_digits, bool latitude, std::size_t& end) {
        if (i >= s.size() || !ascii_digit(s[i]) || (i > 0 && s[i - 1] != ',')) return false;
        std::size_t n = digits_at(s, i);
        if (n != degree_digits + 2) return false;
        end = fraction_end(s, i + n);
        if (end + 1 >= s.size() || s[end] != ',') return false;
        auto a = axis(s[end + 1]);
        if (!a || *a != latitude || (end + 2 < s.size() && s[end + 2] != ',' && s[end + 2] != '*'))
            return false;
        return number_in(s, i, i + degree_digits) <= (latitude ? 90 : 180) &&
               number_in(s, i + degree_digits, end) < 60;
    };
    for (std::size_t comma = s.find(','); comma != std::string_view::npos; comma = s.find(',', comma + 1)) {
        std::size_t lat_end = 0, lon_end = 0;
        if (!part(comma + 1, 2, true, lat_end)) continue;
        std::size_t lon = lat_end + 3;  // ",N,"
        if (lon > s.size() || s[lon - 1] != ',' || !part(lon, 3, false, lon_end)) continue;
        cuts.add(comma + 1, lat_end, "<coord>");
        cuts.add(lon, lon_end, "<coord>");
        comma = lon_end;
    }
}

// The value of a member whose name is a latitude's or longitude's, as a
// string: its number becomes null, the quotes around it stay; so do the
// numbers written after it as rationals or minutes and seconds ("31/1 14/1
// 444/100", "31 deg 14' 4.44\"").
void find_position_value(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t run = i;
    while (run < s.size() && coordinate_char(s[run])) ++run;
    if (run > i && std::any_of(s.begin() + i, s.begin() + run, ascii_digit)) {
        std::size_t end = past_exponent(s, run);
        if (auto first = number_at(s, i)) end = std::max({end, rationals_end(s, i), dms_end(s, *first)});
        cuts.add(i, end, "null");
    }
}

// GPS positions as rationals, as exiv2 prints the tags and EXIF stores them:
// "Exif.GPSInfo.GPSLatitude  Rational  3  31/1 14/1 444/100",
// "GPSLongitude=121/1,27/1,2444/100". Only after a latitude's or longitude's
// name: other rationals (an exposure, a lens's range, a time of day) stay.
void find_rational_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    each_ci(s, "itude", [&](std::size_t at) {
        std::size_t e = at + 5, w = at;
        while (w > 0 && at - w < 40 && (ascii_alnum(s[w - 1]) || s[w - 1] == '_' || s[w - 1] == '.')) --w;
        if (e < s.size() && (ascii_alnum(s[e]) || s[e] == '_')) return;
        if (!is_coordinate_key(last_words(s.substr(w, e - w)))) return;
        std::size_t v = skip_spaces(s, e);
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) v = skip_spaces(s, v + 1);
        if (v < s.size() && (s[v] == ':' || s[v] == '=')) v = skip_spaces(s, v + 1);
        if (v < s.size() && (s[v] == '"' || s[v] == '\'')) ++v;
        // exiv2's type and count between them.
        std::size_t type = v;
        while (type < s.size() && ascii_alpha(s[type])) ++type;
        if (in_list(s.substr(v, type - v), {"rational", "srational"})) {
            std::size_t count = skip_spaces(s, type);
            if (std::size_t n = digits_at(s, count)) v = skip_spaces(s, count + n);
        }
        if (std::size_t end = rationals_end(s, v); end > v) cuts.add(v, end, "<coord>");
    });
}

// Positions after their Chinese words: "北纬31度14分4.44秒 东经121度27分24.44秒",
// "北纬 31.2304°", "纬度：31.230416". (Degrees with minutes in Chinese marks
// and no word before them, "31度14分4秒", are the rule of degrees, minutes and
// seconds.)
void find_chinese_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    // After "北纬", "南纬", "东经", "西经", "纬度" or "经度": the number that follows.
    auto after_word = [&](std::size_t at, std::string_view before, std::string_view before2) {
        std::size_t label_end = 0;
        if (at >= 3 && (s.substr(at - 3, 3) == before || s.substr(at - 3, 3) == before2)) label_end = at + 3;
        else if (s.substr(at + 3, 3) == "度") label_end = at + 6;
        if (!label_end) return;
        std::size_t v = label_end;
        for (bool more = true; more && v < s.size();) {
            more = false;
            for (std::string_view gap : {" ", "\u3000", ":", "：", "="})
                if (s.substr(v, gap.size()) == gap) {
                    v += gap.size();
                    more = true;
                }
        }
        auto number = number_at(s, v);
        if (!number) return;
        std::size_t end = std::max(number->end, dms_end(s, *number));
        for (std::string_view degree : {"度", "°"})
            if (end == number->end && s.substr(end, degree.size()) == degree) end += degree.size();
        // A whole number alone ("纬度=5") places nothing.
        if (end > number->end || number->decimals > 0) cuts.add(v, end, "<coord>");
    };
    for (std::size_t at = s.find("纬"); at != std::string_view::npos; at = s.find("纬", at + 3))
        after_word(at, "北", "南");
    for (std::size_t at = s.find("经"); at != std::string_view::npos; at = s.find("经", at + 3))
        after_word(at, "东", "西");
}

// Grid references of the military grid (MGRS): "33UXP0500444996", "18S UJ
// 23480 06470": a zone of 1 to 60, a latitude band, a square's two letters
// and as many digits of easting as of northing. Run together, six digits at
// least (four after a space): shorter ones of that form name products more
// often than places.
void find_grid_references(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    auto band = [](char c) { return c >= 'C' && c <= 'X' && c != 'I' && c != 'O'; };
    auto column = [](char c) { return ascii_upper(c) && c != 'I' && c != 'O'; };
    auto row = [](char c) { return c >= 'A' && c <= 'V' && c != 'I' && c != 'O'; };
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i])) continue;
        std::size_t zone = digits_at(s, i), j = i + zone;
        // Most numbers are followed by no band's letter.
        if (zone > 2 || j >= s.size() || !band(s[j]) || !free_before(s, i) || (i > 0 && s[i - 1] == '-')) {
            i = j - 1;
            continue;
        }
        int z = zone == 1 ? s[i] - '0' : (s[i] - '0') * 10 + (s[i + 1] - '0');
        if (z < 1 || z > 60) continue;
        std::size_t k = j + 1 < s.size() && s[j + 1] == ' ' ? j + 2 : j + 1;
        if (k + 1 >= s.size() || !column(s[k]) || !row(s[k + 1])) continue;
        std::size_t d = k + 2;
        bool spaced = d < s.size() && s[d] == ' ';
        if (spaced) ++d;
        std::size_t n = digits_at(s, d), end = d + n;
        if (spaced && n >= 1 && n <= 5 && end + 1 < s.size() && s[end] == ' ' && digits_at(s, end + 1) == n)
            end += 1 + n;  // easting and northing apart
        else if (n % 2 != 0 || n < (spaced || k > j + 1 ? 4 : 6) || n > 10)
            continue;
        if (!free_after(s, end)) continue;
        cuts.add(i, end, "<coord>");
        i = end - 1;
    }
}

// Plus codes (Open Location Codes): "7FG49QCJ+2V", "8Q9M4J2R+RX8", and the
// short form a place's name follows ("9QCJ+2V 北京"): up to eight characters
// of their alphabet, "+", and two or more after it.
void find_plus_codes(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    static constexpr std::string_view alphabet = "23456789CFGHJMPQRVWX";
    auto code_char = [](char c) { return alphabet.find(c) != std::string_view::npos; };
    for (std::size_t plus = s.find('+'); plus != std::string_view::npos; plus = s.find('+', plus + 1)) {
        std::size_t a = plus;
        while (a > 0 && plus - a < 8 && (code_char(s[a - 1]) || s[a - 1] == '0')) --a;
        std::size_t e = plus + 1;
        while (e < s.size() && e - plus <= 7 && code_char(s[e])) ++e;
        std::size_t before = plus - a, after = e - plus - 1;
        if ((a > 0 && (ascii_alnum(s[a - 1]) || s[a - 1] == '+')) || (e < s.size() && ascii_alnum(s[e])))
            continue;
        std::string_view code = s.substr(a, e - a);
        if (std::none_of(code.begin(), code.end(), ascii_digit) ||
            std::none_of(code.begin(), code.end(), ascii_upper))
            continue;
        bool full = before == 8 && std::string_view("23456789C").find(s[a]) != std::string_view::npos &&
                    std::string_view("23456789CFGHJMPQRV").find(s[a + 1]) != std::string_view::npos &&
                    (after == 0 || after >= 2);
        // Padding only at the end of a full code, and nothing after its "+".
        std::string_view head = s.substr(a, before);
        if (std::size_t zero = head.find('0'); zero != std::string_view::npos)
            full = full && zero % 2 == 0 && after == 0 &&
                   head.find_first_not_of('0', zero) == std::string_view::npos;
        bool shortened = (before == 4 || before == 6) && after >= 2 && after <= 3 &&
                         head.find('0') == std::string_view::npos;
        if (full || shortened) cuts.add(a, e, "<coord>");
    }
}

// Codes of places that say so by their name: "geohash: wtw3sjq6q",
// "\"plusCode\":\"7FG49QCJ+2V\"", "geohash wtw3sjq6q", and geohash links.
// A geohash is made of letters and digits that any word or hex digest may be
// made of: only its name tells it.
void find_named_place_codes(const Scan& scan, Cuts& cuts) {
    cut_named(scan, cuts, NameKind::PlaceCode, "hecs", false);
    std::string_view s = scan.s;
    auto code_after = [&](std::size_t v) {
        std::size_t e = v;
        while (e < s.size() && (ascii_alnum(s[e]) || s[e] == '+')) ++e;
        if (e > v && s[v] != '<' && std::any_of(s.begin() + v, s.begin() + e, ascii_digit))
            cuts.add(v, e, "<coord>");
    };
    for (std::string_view word : {"geohash", "mgrs", "plus code"})
        each_ci(s, word, [&](std::size_t at) {
            std::size_t e = at + word.size();
            if (!word_start(s, at) || e >= s.size() || (s[e] != ' ' && s[e] != '.')) return;
            // "geohash.org/wtw3sjq6q", "geohash wtw3sjq6q".
            if (s[e] == '.') {
                if (at_ci(s, e, ".org/")) code_after(e + 5);
                return;
            }
            code_after(skip_spaces(s, e));
        });
}

}  // namespace tavrin::report::redaction
