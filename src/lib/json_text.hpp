#pragma once
// How received JSON values are named in refusal texts, shared by every reader of
// page input so that the wording stays the same everywhere.

#include <string>
#include <string_view>

#include "lib/json.hpp"

namespace tavrin {

// `string "x"`, `integer `5``, `floating point `1.5``, `boolean `true``, `null`,
// `sequence`, `map`.
std::string describe_value(const Json& value);
// A text quoted the way the refusals quote texts: "a\"b".
std::string quote_text(std::string_view text);

}  // namespace tavrin
