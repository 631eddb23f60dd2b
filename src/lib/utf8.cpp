/*
 * Checks, repairs and escapes UTF-8 text, with one validator deciding for all three what a valid
 * sequence is. Checking and repairing skip over ASCII stretches first and call the validator only
 * at other bytes. When a sequence is invalid, the validator also says how many bytes to replace or
 * escape before going on.
 */
#include "lib/utf8.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace tavrin {

namespace {
// Length of the valid sequence starting at s[i], or 0 when it is invalid; `bad`
// receives how many bytes form the maximal invalid subpart.
std::size_t valid_len(std::string_view s, std::size_t i, std::size_t& bad) {
    auto b = [&](std::size_t k) { return static_cast<uint8_t>(s[k]); };
    uint8_t c = b(i);
    bad = 1;
    if (c < 0x80) return 1;
    std::size_t need;
    // These bounds apply to the second byte only. Raising the lower one after E0 and F0 shuts out
    // overlong forms; reducing the upper one after ED shuts out surrogates, and after F4 anything
    // above U+10FFFF.
    uint8_t lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF)
        need = 1;
    else if (c == 0xE0) {
        need = 2;
        lo = 0xA0;
    } else if (c >= 0xE1 && c <= 0xEC)
        need = 2;
    else if (c == 0xED) {
        need = 2;
        hi = 0x9F;
    } else if (c >= 0xEE && c <= 0xEF)
        need = 2;
    else if (c == 0xF0) {
        need = 3;
        lo = 0x90;
    } else if (c >= 0xF1 && c <= 0xF3)
        need = 3;
    else if (c == 0xF4) {
        need = 3;
        hi = 0x8F;
    } else
        return 0;
    for (std::size_t k = 1; k <= need; ++k) {
        if (i + k >= s.size()) {
            // Only the bytes accepted so far count as bad: E2 82 at the end of the text gives 2.
            bad = k;
            return 0;
        }
        uint8_t x = b(i + k);
        uint8_t l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (x < l || x > h) {
            // The offending byte is left out, since it may start a valid sequence of its own.
            bad = k;
            return 0;
        }
    }
    return need + 1;
}

// How many bytes from s[i] on are ASCII: eight at a time, as most text is.
std::size_t ascii_run(std::string_view s, std::size_t i) {
    std::size_t j = i;
    for (; j + 8 <= s.size(); j += 8) {
        uint64_t w;
        // Copying into w avoids an unaligned read.
        std::memcpy(&w, s.data() + j, 8);
        // A set top bit in one of the eight bytes ends the fast loop; the byte loop below then
        // finds the exact place.
        if (w & 0x8080808080808080ull) break;
    }
    while (j < s.size() && static_cast<uint8_t>(s[j]) < 0x80) ++j;
    return j - i;
}
}  // namespace

bool is_valid_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        i += ascii_run(s, i);
        // The validator reads s[i] straight away, so it must not be called at the end.
        if (i == s.size()) break;
        std::size_t bad;
        std::size_t n = valid_len(s, i, bad);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

std::string to_utf8_lossy(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        std::size_t bad;
        std::size_t n = ascii_run(s, i);
        // When n is still 0 after this line the validator has run, so `bad` is set.
        if (n == 0) n = valid_len(s, i, bad);
        if (n == 0) {
            out += "\xEF\xBF\xBD";
            i += bad;
        } else {
            out.append(s.substr(i, n));
            i += n;
        }
    }
    return out;
}

}  // namespace tavrin

namespace tavrin {

namespace {

// C1 controls, and the characters a terminal shows as nothing while they turn
// the writing direction, break a line or join words: an argument holding them
// reads as another argument than it is.
bool invisible_mark(char32_t cp) {
    return (cp >= 0x80 && cp <= 0x9F) || cp == 0x061C || (cp >= 0x200B && cp <= 0x200F) ||
           (cp >= 0x2028 && cp <= 0x202E) || cp == 0x2060 || (cp >= 0x2066 && cp <= 0x2069) ||
           cp == 0xFEFF;
}

}  // namespace

std::string printable_for_terminal(std::string_view s, std::size_t max_chars) {
    std::string out;
    char hex[8];
    std::size_t i = 0;
    for (std::size_t chars = 0; i < s.size() && chars < max_chars; ++chars) {
        std::size_t bad;
        std::size_t n = valid_len(s, i, bad);
        uint8_t c = static_cast<uint8_t>(s[i]);
        // An invalid subpart counts as one character towards the limit, though it may print as up
        // to three escapes.
        if (n == 0) {
            for (std::size_t k = 0; k < bad; ++k) {
                std::snprintf(hex, sizeof hex, "\\x%02x", static_cast<uint8_t>(s[i + k]));
                out += hex;
            }
            i += bad;
            continue;
        }
        char32_t cp = c;
        // A four-byte sequence leaves cp at its lead byte, F0 to F4, which matches none of the
        // tests below, so it is copied unchanged.
        if (n == 2) cp = (char32_t(c & 0x1F) << 6) | (static_cast<uint8_t>(s[i + 1]) & 0x3F);
        if (n == 3)
            cp = (char32_t(c & 0x0F) << 12) | (char32_t(static_cast<uint8_t>(s[i + 1]) & 0x3F) << 6) |
                 (static_cast<uint8_t>(s[i + 2]) & 0x3F);
        if (cp < 0x20 || cp == 0x7F) {
            std::snprintf(hex, sizeof hex, "\\x%02x", unsigned(cp));
            out += hex;
        } else if (invisible_mark(cp)) {
            std::snprintf(hex, sizeof hex, "\\u%04x", unsigned(cp));
            out += hex;
        } else if (c == '\\') {
            // Doubling keeps a typed "\x1b" distinct from an escape written here.
            out += "\\\\";
        } else {
            out.append(s, i, n);
        }
        i += n;
    }
    // Bytes are left only when the limit stopped the loop; a text of exactly max_chars characters
    // gets no note.
    if (i < s.size()) out += "…（全长 " + std::to_string(s.size()) + " 字节）";
    return out;
}

}  // namespace tavrin
