// Full lower case against the answers of Python's str.lower for the same texts.
#include "lib/lower_case.hpp"

#include <gtest/gtest.h>

namespace tavrin {
namespace {

TEST(LowerCase, FullUnicode) {
    const std::pair<const char*, const char*> cases[] = {
        {"A Dog On The Beach", "a dog on the beach"},
        {"İstanbul", "i\u0307stanbul"},  // not the one-to-one "i"
        {"ΟΔΟΣ", "οδος"},
        {"Σ", "σ"},                    // no letter before: not the end of a word
        {"ΣΑΣ ΣΑ", "σας σα"},
        {"ΑΣ'Σ", "ασ'ς"},              // the apostrophe is looked through
        {"ΑΣ.", "ας."},
        {"ΑΣ\u0301Β", "ασ\u0301β"},
        {"ÀÉ Ĳ ǅ", "àé ĳ ǆ"},
        {"Ⅻ Ⓐ ẞ", "ⅻ ⓐ ß"},
        {"海边 ΑΣ 日落", "海边 ας 日落"},
        {"KELVIN \u212a", "kelvin k"},
        {"a\xff" "B", "a\uFFFDb"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(to_lower_full(in), out) << in;
}

}  // namespace
}  // namespace tavrin
