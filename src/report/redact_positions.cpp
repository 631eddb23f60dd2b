// Positions: numbers after a latitude's or longitude's name become null;
// positions written without a name ("<coord>") in degrees, minutes and
// seconds, degrees and decimal minutes, with hemisphere letters, as a pair
// of precise decimals, in ISO 6709 and in NMEA sentences.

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
// "31 deg 14' 4.44\" N", "4.44\" N"): a degree with minutes or a hemisphere, or
// a precise degree alone (three decimals), or seconds or minutes with a
// hemisphere. A plain angle ("rotated 90°") stays.
std::size_t dms_end(std::string_view s, const Number& first) {
    // Every mark starts with one of these bytes: most numbers are followed by none.
    constexpr std::string_view mark_starts = "\xC2\xE2\"'d";
    std::size_t j = skip_spaces(s, first.end);
    if (j >= s.size() || mark_starts.find(s[j]) == std::string_view::npos) return 0;
    static constexpr std::string_view degree[] = {"°", "º", "deg"};
    static constexpr std::string_view minute[] = {"'", "′"};
    static constexpr std::string_view second[] = {"\"", "″", "''"};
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
                    std::size_t q = skip_spaces(s, sec->end);
                    if (std::size_t sm = mark_at(s, q, second)) end = q + sm;
                }
            }
        }
        std::size_t h = skip_spaces(s, end);
        bool hemisphere = hemisphere_at(s, h);
        if (hemisphere) end = h + 1;
        return minutes || hemisphere || first.decimals >= 3 ? end : 0;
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

// A position written with hemisphere letters, one number of it: "N31.23456",
// "N 31.23456" or "31.23456N" (a decimal with a point).
struct HemisphereNumber {
    std::size_t start = 0, end = 0;
    bool latitude = false;
    double value = 0;
};
std::optional<HemisphereNumber> hemisphere_number(std::string_view s, std::size_t i) {
    auto decimal = [&](std::size_t j, std::size_t& end) {
        std::size_t d = j;
        while (j < s.size() && ascii_digit(s[j])) ++j;
        if (j == d || j - d > 3 || j + 1 >= s.size() || s[j] != '.' || !ascii_digit(s[j + 1])) return false;
        for (++j; j < s.size() && ascii_digit(s[j]);) ++j;
        end = j;
        return true;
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
        h.value = std::strtod(std::string(s.substr(j, end - j)).c_str(), nullptr);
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
    h.value = std::strtod(std::string(s.substr(i, end - i)).c_str(), nullptr);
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

// A latitude and a longitude, in either order, of four places or more; not
// both fractions below 1, as the corners of a face's box and scores are.
bool decimal_pair(double x, double y, std::size_t x_decimals, std::size_t y_decimals) {
    return x_decimals >= 4 && y_decimals >= 4 &&
           ((latitude_range(x) && longitude_range(y)) || (longitude_range(x) && latitude_range(y))) &&
           (std::abs(x) >= 1 || std::abs(y) >= 1);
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
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (s[i] != 'l' && s[i] != 'L') continue;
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
    // ("lat 31.2345 lon 121.4567").
    for (std::size_t i = 0; i < s.size(); ++i) {
        if ((s[i] != 'l' && s[i] != 'L') || (i > 0 && (ascii_alnum(s[i - 1]) || s[i - 1] == '_'))) continue;
        std::size_t e = i;
        while (e < s.size() && ascii_alpha(s[e])) ++e;
        if (!in_list(s.substr(i, e - i), {"lat", "lon", "lng", "latitude", "longitude"}) || e >= s.size() ||
            (s[e] != ' ' && s[e] != '\t'))
            continue;
        std::size_t v = skip_spaces(s, e);
        if (auto number = number_at(s, v); number && v - e < 24) cuts.add(v, number->end, "null");
    }
}

void find_dms_positions(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i]) && s[i] != '-' && s[i] != '+') continue;
        auto first = number_at(s, i);
        if (!first) continue;
        if (std::size_t end = dms_end(s, *first)) {
            cuts.add(i, end, "<coord>");
            i = end - 1;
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
           decimal_pair(a->value(x), b->value(y), a->decimals, b->decimals);
}

// A pair of decimals that could be a latitude and a longitude: "<coord>", or
// null where they are values of a JSON text.
void find_decimal_pairs(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (!ascii_digit(s[i]) && s[i] != '-' && s[i] != '+') continue;
        auto first = number_at(s, i);
        if (!first) {
            while (i + 1 < s.size() && (ascii_alnum(s[i + 1]) || s[i + 1] == '.')) ++i;
            continue;
        }
        i = first->end - 1;
        if (first->decimals < 4) continue;
        std::size_t j = skip_spaces(s, first->end);
        if (j < s.size() && s[j] == ',') j = skip_spaces(s, j + 1);
        if (j == first->end || j >= s.size()) continue;
        auto second = number_at(s, j);
        if (!second || !decimal_pair(first->value(s), second->value(s), first->decimals, second->decimals))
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

// ISO 6709, as videos and photos carry their place: "+40.6892-074.0445/",
// "+404121-0740240+010.0/". Either a closing "/" or fractions in both parts
// tell it from a telephone number.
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
        if (end < s.size() && (s[end] == '+' || s[end] == '-') && digits_at(s, end + 1) > 0) {
            end = fraction_end(s, end + 1 + digits_at(s, end + 1));
        }
        bool slash = end < s.size() && s[end] == '/';
        if (!(slash || (lat_fraction && lon_fraction)) || (!slash && !free_after(s, end))) continue;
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
// string: its number becomes null, the quotes around it stay.
void find_position_value(const Scan& scan, Cuts& cuts) {
    std::string_view s = scan.s;
    std::size_t i = 0;
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    std::size_t run = i;
    while (run < s.size() && coordinate_char(s[run])) ++run;
    if (run > i && std::any_of(s.begin() + i, s.begin() + run, ascii_digit))
        cuts.add(i, past_exponent(s, run), "null");
}

}  // namespace tavrin::report::redaction
