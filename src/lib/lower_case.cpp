/*
 * Lower-cases text in two passes: it decodes everything to code points, then encodes each one
 * again after mapping it. The first pass exists because a capital sigma needs a look both
 * backwards and forwards along the text. The two predicates serve only that look, while the other
 * characters are mapped without regard to their neighbours.
 */
#include "lib/lower_case.hpp"

#include <utf8proc.h>

#include <vector>

#include "lib/unicode.hpp"

namespace tavrin {

namespace {

// The letter categories alone would miss characters such as the circled letter U+24B6, which is a
// symbol but has a lower case, so a differing case mapping counts too.
bool is_cased(char32_t c) {
    auto cp = static_cast<utf8proc_int32_t>(c);
    auto cat = utf8proc_category(cp);
    return cat == UTF8PROC_CATEGORY_LU || cat == UTF8PROC_CATEGORY_LL ||
           cat == UTF8PROC_CATEGORY_LT || utf8proc_tolower(cp) != cp || utf8proc_toupper(cp) != cp;
}

// Marks, format characters, modifiers and the in-word punctuation (apostrophes,
// full stops, colons, middle dots) that a word's casing looks through.
bool is_case_ignorable(char32_t c) {
    switch (c) {
        case 0x27: case 0x2E: case 0x3A: case 0xB7: case 0x387: case 0x55F: case 0x5F4:
        case 0x2018: case 0x2019: case 0x2024: case 0x2027: case 0xFE13: case 0xFE52:
        case 0xFE55: case 0xFF07: case 0xFF0E: case 0xFF1A:
            return true;
        default:
            break;
    }
    auto cat = utf8proc_category(static_cast<utf8proc_int32_t>(c));
    return cat == UTF8PROC_CATEGORY_MN || cat == UTF8PROC_CATEGORY_ME ||
           cat == UTF8PROC_CATEGORY_CF || cat == UTF8PROC_CATEGORY_LM ||
           cat == UTF8PROC_CATEGORY_SK;
}

}  // namespace

std::string to_lower_full(std::string_view s) {
    std::vector<char32_t> cps;
    cps.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) cps.push_back(next_code_point(s, i));
    // Whether a cased letter comes before position k (or after it), looking
    // through case-ignorable characters only.
    auto cased_before = [&](std::size_t k) {
        // The index drops before the read, so the character at k itself is not examined.
        while (k > 0) {
            char32_t c = cps[--k];
            if (is_case_ignorable(c)) continue;
            return is_cased(c);
        }
        return false;
    };
    auto cased_after = [&](std::size_t k) {
        for (++k; k < cps.size(); ++k) {
            if (is_case_ignorable(cps[k])) continue;
            return is_cased(cps[k]);
        }
        return false;
    };
    std::string out;
    out.reserve(s.size());
    for (std::size_t k = 0; k < cps.size(); ++k) {
        char32_t c = cps[k];
        // This lower case is two code points long, and utf8proc_tolower can return only one.
        if (c == 0x130) {
            append_utf8(out, U'i');
            append_utf8(out, 0x307);
        } else if (c == 0x3A3) {
            // In "ΟΔΟΣ" the sigma has a cased letter before it and none after, giving U+03C2; a
            // sigma standing alone gives U+03C3.
            append_utf8(out, cased_before(k) && !cased_after(k) ? 0x3C2 : 0x3C3);
        } else {
            append_utf8(out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(c))));
        }
    }
    return out;
}

}  // namespace tavrin
