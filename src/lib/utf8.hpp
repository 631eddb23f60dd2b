#pragma once
#include <string>
#include <string_view>

namespace tavrin {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_valid_utf8(std::string_view s);
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string to_utf8_lossy(std::string_view s);

}  // namespace tavrin
