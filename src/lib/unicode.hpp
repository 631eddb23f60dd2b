#pragma once
// Code-point level text helpers for names the user sees: Unicode white space,
// trimming, and lower-casing for case-insensitive name comparison.

#include <string>
#include <string_view>

namespace tavrin {

// Decodes the code point at `i` and advances past it; an invalid byte is taken
// as U+FFFD one byte wide, so every text can be walked to its end.
char32_t next_multibyte_code_point(std::string_view s, std::size_t& i);
inline char32_t next_code_point(std::string_view s, std::size_t& i) {
    // Most text is ASCII: one byte, one code point, without a call.
    if (auto b = static_cast<unsigned char>(s[i]); b < 0x80) {
        ++i;
        return b;
    }
    return next_multibyte_code_point(s, i);
}
void append_utf8(std::string& out, char32_t cp);

bool is_unicode_white_space(char32_t c);
// Drops Unicode white space at both ends.
std::string_view trim_unicode(std::string_view s);
// Empty or only white space.
bool is_blank(std::string_view s);
// Code points in `s`; an invalid byte counts as one.
std::size_t count_code_points(std::string_view s);
// Unicode simple lower case of every code point (not only ASCII).
std::string to_lower_unicode(std::string_view s);

}  // namespace tavrin
