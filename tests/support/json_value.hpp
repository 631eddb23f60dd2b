#pragma once
// JSON values from literal text in tests.

#include <string_view>

#include "lib/json.hpp"

namespace tavrin::testkit {

// Parses `text` as the page would send it (repeated keys kept); a malformed text
// fails the running test and gives null.
Json json_of(std::string_view text);

}  // namespace tavrin::testkit
