/*
 * Turns JSON literals into values, marking the test failed without stopping it on bad text.
 */
#include "support/json_value.hpp"

#include <gtest/gtest.h>

namespace tavrin::testkit {

Json json_of(std::string_view text) {
    auto v = parse_json_keep_duplicates(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

}  // namespace tavrin::testkit
