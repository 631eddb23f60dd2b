/*
 * Turns a received JSON value into a short phrase for a message. describe_value picks the wording
 * by type: scalars show their content, through float_text or quote_text where needed, while arrays
 * and objects give only their kind, so the phrase does not grow with their contents. No state is
 * kept between calls.
 */
#include "lib/json_text.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tavrin {

namespace {

// Shortest round-trip form, always with a fraction or an exponent: 5.0, 1.5, 1e21.
std::string float_text(double v) {
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", v);
    auto e = s.find('e');
    if (e == std::string::npos) {
        // fmt writes 5.0 as "5"; the added ".0" keeps it from looking like an integer.
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    // The exponent loses its plus sign and leading zeros: "1e+21" becomes "1e21", and "1e-07"
    // becomes "1e-7".
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exp;
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
    // Unsigned bytes matter here: where char is signed, the bytes of a multi-byte UTF-8 character
    // would be negative and be escaped as control characters.
    for (unsigned char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\0':
                out += "\\0";
                break;
            default:
                if (c < 0x20 || c == 0x7f)
                    out += fmt::format("\\u{{{:x}}}", c);
                else
                    out += static_cast<char>(c);
        }
    }
    out += '"';
    return out;
}

std::string describe_value(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null:
            return "null";
        case Json::value_t::boolean:
            return fmt::format("boolean `{}`", value.get<bool>());
        // Read as unsigned, so values above the int64_t maximum are printed correctly.
        case Json::value_t::number_unsigned:
            return fmt::format("integer `{}`", value.get<uint64_t>());
        case Json::value_t::number_integer:
            return fmt::format("integer `{}`", value.get<int64_t>());
        case Json::value_t::number_float:
            return fmt::format("floating point `{}`", float_text(value.get<double>()));
        case Json::value_t::string:
            return "string " + quote_text(value.get_ref<const std::string&>());
        case Json::value_t::array:
            return "sequence";
        default:
            return "map";
    }
}

}  // namespace tavrin
