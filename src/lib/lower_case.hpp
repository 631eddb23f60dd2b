#pragma once
// Full Unicode lower case (through utf8proc, kept apart from the other text
// helpers so that what links those needs no Unicode library).

#include <string>
#include <string_view>

namespace tavrin {

// Full lower case, independent of language: the simple mappings, "İ" to "i" and
// a combining dot above, and a capital sigma at the end of a word to "ς" (as
// Python's str.lower does). Invalid bytes become U+FFFD.
std::string to_lower_full(std::string_view s);

}  // namespace tavrin
