#pragma once
#include <string>
#include <string_view>

namespace tavrin::domain {

// Key that sorts file names the way people count: "img2" before "img10".
// ASCII letters are lower-cased; every run of digits loses its leading zeros, is
// left-padded with '0' to 20 digits and is followed by one NUL character.
std::string natural_sort_key(std::string_view text);

}  // namespace tavrin::domain
