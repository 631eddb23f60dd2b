/*
 * Builds the sentences that tell a caller why a command call was refused: a wrong type, value or
 * length, a missing, repeated or unknown name, or an unknown command. The functions share no
 * state; they take values and views and return a new string. describe_value puts the received JSON
 * into a few words for invalid_type, and invalid_args sets the key and the command in front of a
 * message made beforehand.
 */
#include "commands/arg_errors.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tavrin::commands {

namespace {

// Shortest round-trip form, always with a fraction or an exponent: 5.0, 1.5, 1e21.
std::string float_text(double v) {
    // NaN and the infinities leave first, because the steps below look for a point or an exponent
    // and would turn "inf" into "inf.0".
    if (std::isnan(v)) return "NaN";
    if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
    std::string s = fmt::format("{}", v);
    auto e = s.find('e');
    if (e == std::string::npos) {
        if (s.find('.') == std::string::npos) s += ".0";
        return s;
    }
    // fmt writes an exponent with a sign and at least two digits. 1e21 arrives as "1e+21" and
    // leaves as "1e21"; 1e-7 arrives as "1e-07" and leaves as "1e-7". The zero-stripping loop
    // stops at one digit, so the exponent is never left empty.
    std::string mantissa = s.substr(0, e);
    std::string exp = s.substr(e + 1);
    bool negative = !exp.empty() && exp[0] == '-';
    if (!exp.empty() && (exp[0] == '+' || exp[0] == '-')) exp.erase(0, 1);
    while (exp.size() > 1 && exp[0] == '0') exp.erase(0, 1);
    return mantissa + "e" + (negative ? "-" : "") + exp;
}

// The wording follows the number of names: two give "`a` or `b`", three give "one of `a`, `b`,
// `c`".
std::string one_of(std::span<const std::string_view> names, const char* none) {
    switch (names.size()) {
        case 0:
            return none;
        case 1:
            return fmt::format("`{}`", names[0]);
        case 2:
            return fmt::format("`{}` or `{}`", names[0], names[1]);
        default: {
            std::string s = "one of ";
            for (std::size_t i = 0; i < names.size(); ++i) {
                if (i) s += ", ";
                s += fmt::format("`{}`", names[i]);
            }
            return s;
        }
    }
}

}  // namespace

std::string quote_text(std::string_view text) {
    std::string out = "\"";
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
        // The JSON library holds a parsed non-negative integer as unsigned, so this case keeps
        // values above the signed 64-bit maximum intact.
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
        // Objects end here. Like arrays they are named by shape alone, so their contents never
        // reach the message.
        default:
            return "map";
    }
}

std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

// The first argument goes in as given, so the caller has to describe or quote it beforehand, for
// instance with quote_text.
std::string invalid_value(std::string_view unexpected, std::string_view expected) {
    return fmt::format("invalid value: {}, expected {}", unexpected, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
    return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view field) {
    return fmt::format("missing field `{}`", field);
}

std::string duplicate_field(std::string_view field) {
    return fmt::format("duplicate field `{}`", field);
}

std::string unknown_variant(std::string_view name, std::span<const std::string_view> choices) {
    return fmt::format("unknown variant `{}`, expected {}", name,
                       one_of(choices, "there are no variants"));
}

std::string unknown_field(std::string_view name, std::span<const std::string_view> fields) {
    return fmt::format("unknown field `{}`, expected {}", name,
                       one_of(fields, "there are no fields"));
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace tavrin::commands
