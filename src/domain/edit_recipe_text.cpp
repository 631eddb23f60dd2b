// The recipe reader and writer without the program's error type, so that the
// fuzz target (built with a compiler that cannot use it) runs the very same code.
#include "domain/edit_recipe_text.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "lib/arg_errors.hpp"

namespace tavrin::domain {

namespace {

using Fault = std::optional<std::string>;

// Integers are accepted as well as fractions; the number is read as a double and then narrowed. On
// a fault, out keeps its value.
Fault read_f32(const Json& v, float& out) {
    if (!v.is_number()) return invalid_type(v, "f32");
    out = static_cast<float>(v.get<double>());
    return std::nullopt;
}

Fault read_rotation(const Json& v, uint16_t& out) {
    if (v.is_number_unsigned() || v.is_number_integer()) {
        // The sign is tested before the unsigned read, which would turn -90 into a huge number and
        // pass the wrong value to the message.
        if (!v.is_number_unsigned() && v.get<int64_t>() < 0)
            return invalid_value(fmt::format("integer `{}`", v.get<int64_t>()), "u16");
        uint64_t n = v.get<uint64_t>();
        // Tested before narrowing, since 65626 cut to 16 bits would become a valid-looking 90.
        if (n > 65535) return invalid_value(fmt::format("integer `{}`", n), "u16");
        out = static_cast<uint16_t>(n);
        return std::nullopt;
    }
    // A number with a fraction part ends here too, so 90.0 is refused while 90 is read.
    return invalid_type(v, "u16");
}

Fault read_crop(const Json& v, std::optional<CropRect>& out) {
    if (v.is_null()) {
        out.reset();
        return std::nullopt;
    }
    CropRect c;
    float* fields[] = {&c.x, &c.y, &c.width, &c.height};
    constexpr std::string_view names[] = {"x", "y", "width", "height"};
    if (v.is_array()) {
        // The elements present are read before the length is judged, so a wrong type in a short
        // array is reported rather than its length.
        for (std::size_t i = 0; i < v.size() && i < 4; ++i)
            if (auto f = read_f32(v[i], *fields[i])) return f;
        if (v.size() < 4) return invalid_length(v.size(), "an array of length 4");
        if (v.size() > 4) return invalid_length(v.size(), "fewer elements in array");
        out = c;
        return std::nullopt;
    }
    if (!v.is_object()) return invalid_type(v, "struct CropRect");
    // Repeated keys are tested before the lookups, because a lookup returns a single value and
    // would hide the repetition. Only a repeated name among the four fields is a fault here.
    if (auto dup = first_duplicate_key(v); dup) {
        for (auto n : names)
            if (*dup == n) return duplicate_field(n);
    }
    for (std::size_t i = 0; i < 4; ++i) {
        auto it = v.find(std::string(names[i]));
        if (it == v.end()) return missing_field(names[i]);
        if (auto f = read_f32(*it, *fields[i])) return f;
    }
    out = c;
    return std::nullopt;
}

}  // namespace

std::optional<std::string_view> edit_recipe_fault(const EditRecipe& r) {
    if (r.rotation != 0 && r.rotation != 90 && r.rotation != 180 && r.rotation != 270)
        return kRotationMessage;
    if (r.crop) {
        const CropRect& c = *r.crop;
        const float min_side = 0.001f;
        const float max_edge = 1.0001f;
        // NaN makes every comparison false and would pass the range tests, hence the finite tests.
        // The upper edge has a little slack for float rounding: x 0.4 with width 0.60005 ends at
        // 1.00005 and passes, while 0.5 with 0.6 ends at 1.1 and fails.
        bool bad = !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.width) ||
                   !std::isfinite(c.height) || c.x < 0.0f || c.y < 0.0f || c.width <= min_side ||
                   c.height <= min_side || float(c.x + c.width) > max_edge ||
                   float(c.y + c.height) > max_edge;
        if (bad) return kCropMessage;
    }
    return std::nullopt;
}

// Reads either an array of rotation and crop or an object with those keys. Parts left out keep
// their defaults, so [] and {} both give the identity recipe and [90] has no crop. The values are
// gathered in a local recipe and copied at the end, so a fault leaves out unchanged. The rotation
// and crop rules are not applied here; that is the task of edit_recipe_fault.
std::optional<std::string> read_edit_recipe_to(const Json& v, EditRecipe& out) {
    EditRecipe r;
    if (v.is_array()) {
        if (v.size() > 2) return invalid_length(v.size(), "fewer elements in array");
        if (v.size() >= 1)
            if (auto f = read_rotation(v[0], r.rotation)) return f;
        if (v.size() == 2)
            if (auto f = read_crop(v[1], r.crop)) return f;
        out = r;
        return std::nullopt;
    }
    if (!v.is_object()) return invalid_type(v, "struct EditRecipe");
    if (auto dup = first_duplicate_key(v); dup && (*dup == "rotation" || *dup == "crop"))
        return duplicate_field(*dup);
    if (auto it = v.find("rotation"); it != v.end())
        if (auto f = read_rotation(*it, r.rotation)) return f;
    if (auto it = v.find("crop"); it != v.end())
        if (auto f = read_crop(*it, r.crop)) return f;
    out = r;
    return std::nullopt;
}

std::expected<EditRecipe, std::string> read_edit_recipe(const Json& value) {
    EditRecipe r;
    if (auto fault = read_edit_recipe_to(value, r)) return std::unexpected(std::move(*fault));
    return r;
}

std::optional<std::string> read_stored_recipe_to(std::string_view text, EditRecipe& out) {
    std::string why;
    // The parser that keeps duplicates is needed for the repeated-key tests of the reader to have
    // anything to find.
    auto value = parse_json_keep_duplicates(text, &why);
    if (!value) return why;
    return read_edit_recipe_to(*value, out);
}

std::string format_f32(float v) {
    if (!std::isfinite(v)) return "null";  // never stored: validation refuses them
    char buf[64];
    // Without a precision, to_chars gives the fewest digits that read back as the same float. The
    // text is then taken apart into digits and exponent and laid out again: 0.25 arrives as
    // "2.5e-01", which gives digits "25" and point 0.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    if (ec != std::errc()) return "0.0";
    std::string_view sci(buf, std::size_t(end - buf));
    std::string out;
    if (sci.front() == '-') {
        out = "-";
        sci.remove_prefix(1);
    }
    auto e = sci.find('e');
    std::string digits;
    for (char ch : sci.substr(0, e))
        if (ch != '.') digits += ch;
    int exp10 = std::atoi(std::string(sci.substr(e + 1)).c_str());
    const int n = int(digits.size());
    const int point = exp10 + 1;  // digits before the decimal point
    // 100 has the digit "1" and point 3, so two zeros and ".0" are added.
    if (n <= point && point <= 21) {
        out += digits + std::string(std::size_t(point - n), '0') + ".0";
    } else if (0 < point && point <= 21) {
        // The point falls among the digits: "12345" with point 4 gives 1234.5.
        out += digits.substr(0, std::size_t(point)) + "." + digits.substr(std::size_t(point));
    } else if (-5 < point && point <= 0) {
        // 0.00001 has point -4 and is still written out in full; 0.000001 has point -5 and becomes
        // 1e-6 below.
        out += "0." + std::string(std::size_t(-point), '0') + digits;
    } else {
        out += digits.substr(0, 1);
        if (n > 1) out += "." + digits.substr(1);
        out += "e" + std::to_string(point - 1);
    }
    return out;
}

// The fixed key order and the absence of spaces give equal recipes with the same float signs the
// same text, and "crop" is written even when it is null.
std::string edit_recipe_to_json(const EditRecipe& r) {
    std::string out = "{\"rotation\":" + std::to_string(r.rotation) + ",\"crop\":";
    if (!r.crop) {
        out += "null}";
        return out;
    }
    const CropRect& c = *r.crop;
    out += "{\"x\":" + format_f32(c.x) + ",\"y\":" + format_f32(c.y) +
           ",\"width\":" + format_f32(c.width) + ",\"height\":" + format_f32(c.height) + "}}";
    return out;
}

}  // namespace tavrin::domain
