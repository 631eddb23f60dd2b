/*
 * Words each refusal by formatting alone. Nothing here inspects a rule or decides a case: the
 * caller has already found the fault and passes in the names and expectations. The two texts that
 * list permitted names share one helper, so their lists read alike.
 */
#include "lib/arg_errors.hpp"

#include <fmt/format.h>

#include <cmath>

namespace tavrin {

namespace {

// Words the list by its length, in the order given: two names give "`a` or `b`", three give "one
// of `a`, `b`, `c`". An empty list returns `none` as it stands, without backticks.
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

// Takes the value itself and lets describe_value() word it, whereas invalid_value() expects a
// finished description.
std::string invalid_type(const Json& value, std::string_view expected) {
    return fmt::format("invalid type: {}, expected {}", describe_value(value), expected);
}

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

// The message goes in last and unchanged, so a text built above can be nested: "invalid args `id`
// for command `open`: missing field `id`".
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message) {
    return fmt::format("invalid args `{}` for command `{}`: {}", key, command, message);
}

std::string missing_required_key(std::string_view command, std::string_view key) {
    return fmt::format("command {} missing required key {}", command, key);
}

std::string command_not_found(std::string_view name) {
    return fmt::format("Command {} not found", name);
}

}  // namespace tavrin
