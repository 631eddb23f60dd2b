#include "domain/natural.hpp"

#include <gtest/gtest.h>

using tavrin::domain::natural_sort_key;

static std::string num(const std::string& digits) {
    return std::string(20 - digits.size(), '0') + digits + std::string(1, '\0');
}

TEST(NaturalSortKey, Rules) {
    EXPECT_EQ(natural_sort_key(""), "");
    EXPECT_EQ(natural_sort_key("IMG_0007.JPG"), "img_" + num("7") + ".jpg");
    EXPECT_EQ(natural_sort_key("000"), num("0"));
    EXPECT_EQ(natural_sort_key("Ä9"), "Ä" + num("9"));  // only ASCII letters fold
    std::string longrun(25, '1');
    EXPECT_EQ(natural_sort_key(longrun), longrun + std::string(1, '\0'));
    EXPECT_GT(natural_sort_key("img10.jpg"), natural_sort_key("img2.jpg"));
    EXPECT_LT(natural_sort_key("img2.jpg"), natural_sort_key("IMG2a.jpg"));
}
