/*
 * Walks UTF-8 text by code point and builds trimming, counting and lower-casing on that walk. The
 * decoder moves the index forward on every call, even over bad input, which is what lets the loops
 * here end. An index passed to it must lie inside the text.
 */
#include "lib/unicode.hpp"

#include <locale.h>
#include <wctype.h>

namespace tavrin {

char32_t next_multibyte_code_point(std::string_view s, std::size_t& i) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; 0 marks a byte that cannot lead, such as a stray
    // continuation byte.
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            // Steps over the lead byte alone, so the byte that broke the sequence is decoded
            // afresh: E4 41 gives U+FFFD and then "A".
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

std::size_t count_code_points(std::string_view s) {
    std::size_t n = 0;
    for (std::size_t i = 0; i < s.size(); ++n) next_code_point(s, i);
    return n;
}

// Picks the shortest form for the value: U+0307 becomes CC 87.
void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

bool is_unicode_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::string_view trim_unicode(std::string_view s) {
    std::size_t begin = 0, end = 0, i = 0;
    bool seen = false;
    while (i < s.size()) {
        std::size_t at = i;
        char32_t cp = next_code_point(s, i);
        if (is_unicode_white_space(cp)) continue;
        if (!seen) begin = at;
        seen = true;
        // The end moves only past characters that are not white space, so inner gaps stay: " a b "
        // yields begin 1 and end 4. The result is a view into the caller's text.
        end = i;
    }
    return seen ? s.substr(begin, end - begin) : std::string_view{};
}

bool is_blank(std::string_view s) {
    return trim_unicode(s).empty();
}

std::string to_lower_unicode(std::string_view s) {
    // The C.UTF-8 locale carries the full Unicode case tables; the plain C
    // locale would only fold ASCII.
    static locale_t loc = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            out.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : static_cast<char>(b));
            ++i;
            continue;
        }
        std::size_t at = i;
        char32_t cp = next_code_point(s, i);
        // A real U+FFFD in the text is three bytes long, so a width of one byte tells a decoding
        // failure from it.
        if (cp == 0xFFFD && i == at + 1) {
            out.push_back(s[at]);  // keep undecodable bytes as they are
            continue;
        }
        // Without the locale, characters outside ASCII stay as they are.
        char32_t low = loc ? static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc)) : cp;
        append_utf8(out, low);
    }
    return out;
}

}  // namespace tavrin
