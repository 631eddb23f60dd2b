/*
 * Turns the path of an image request into a row id, or into nothing when the path is not exactly
 * one positive decimal number.
 */
#include "media/face_text.hpp"

#include <charconv>

namespace tavrin::media {

// "/42" and "+7" give 42 and 7; "", "0", "-1", "4/2" and 9223372036854775808 (one past the range)
// give nullopt. The sign is stripped by hand because from_chars refuses a "+".
std::optional<int64_t> parse_request_id(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    if (path.empty() || path.find('/') != std::string_view::npos) return std::nullopt;
    std::string_view digits = path;
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    for (char c : digits)
        if (c < '0' || c > '9') return std::nullopt;
    if (negative) return std::nullopt;  // any valid negative number is below 1
    int64_t v = 0;
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec != std::errc() || end != digits.data() + digits.size() || v < 1) return std::nullopt;
    return v;
}

}  // namespace tavrin::media
