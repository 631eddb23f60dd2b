/*
 * Turns a name into a string in one left-to-right pass, so that plain string comparison of two
 * keys orders embedded numbers by value.
 */
#include "domain/natural.hpp"

namespace tavrin::domain {

std::string natural_sort_key(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        char c = text[i];
        if (c >= '0' && c <= '9') {
            std::size_t j = i;
            while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
            std::string_view run = text.substr(i, j - i);
            std::size_t nz = run.find_first_not_of('0');
            // An all-zero run keeps one zero, so "000" and "0" give the same key.
            std::string_view digits =
                nz == std::string_view::npos ? std::string_view("0") : run.substr(nz);
            // "2" becomes nineteen zeros and a 2, below "10" with its eighteen zeros; runs of 20
            // or more digits stay whole.
            if (digits.size() < 20) out.append(20 - digits.size(), '0');
            out.append(digits);
            out.push_back('\0');
            i = j;
        } else {
            // Bytes outside ASCII pass through unchanged.
            out.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
            ++i;
        }
    }
    return out;
}

}  // namespace tavrin::domain
