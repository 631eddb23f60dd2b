#pragma once
// The texts of argument refusals. The page's code and the diagnostics report
// match on them, so every reader of command arguments (the dispatcher's and the
// record readers of the subsystems) words its refusals the same way:
//   invalid type: string "x", expected i64
//   invalid value: integer `-1`, expected u32
//   invalid length 3, expected an array of length 4
//   missing field `kind`        duplicate field `kind`
//   unknown variant `x`, expected one of `a`, `b`, `c`

#include <span>
#include <string>
#include <string_view>

#include "lib/json.hpp"
#include "lib/json_text.hpp"

namespace tavrin {


std::string invalid_type(const Json& value, std::string_view expected);
// `unexpected` is a description such as "integer `-1`".
std::string invalid_value(std::string_view unexpected, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
std::string unknown_variant(std::string_view name, std::span<const std::string_view> choices);
std::string unknown_field(std::string_view name, std::span<const std::string_view> fields);

// "invalid args `{key}` for command `{command}`: {message}"
std::string invalid_args(std::string_view key, std::string_view command, std::string_view message);
// "command {command} missing required key {key}"
std::string missing_required_key(std::string_view command, std::string_view key);
// "Command {name} not found"
std::string command_not_found(std::string_view name);

}  // namespace tavrin
