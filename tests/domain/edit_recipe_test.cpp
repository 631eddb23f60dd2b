/*
 * Checks the edit recipe, a rotation plus an optional crop, from JSON text to validated value and
 * back. Reading decides whether the shape and types fit, and validation separately decides whether
 * the values make sense, so a rotation of 45 reads well and is refused later. parse_edit_recipe
 * runs both steps on stored text, and the exact output text is pinned as well.
 */
#include "domain/edit_recipe.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "commands/edits.hpp"
#include "domain/edit_recipe_text.hpp"

using namespace tavrin;
using namespace tavrin::domain;

namespace {

std::expected<EditRecipe, std::string> read(const std::string& text) {
    // Duplicate keys must survive parsing, or the reader could not refuse them.
    auto v = parse_json_keep_duplicates(text);
    if (!v) return std::unexpected(std::string("bad json"));
    return read_edit_recipe(*v);
}

}  // namespace

TEST(EditRecipe, AcceptedFormsAndRefusals) {
    const EditRecipe crop90{90, CropRect{0.1f, 0.1f, 0.5f, 0.5f}};
    // Objects and positional arrays are equivalent at both levels. Missing members take their
    // defaults and unknown ones are ignored.
    struct Ok {
        const char* text;
        EditRecipe want;
    } oks[] = {
        {"{}", {}},
        {"[]", {}},
        {"[90]", {90, std::nullopt}},
        {"[90,null]", {90, std::nullopt}},
        {R"({"rotation":90,"crop":{"x":0.1,"y":0.1,"width":0.5,"height":0.5}})", crop90},
        {R"([90,[0.1,0.1,0.5,0.5]])", crop90},
        {R"({"crop":[0.1,0.1,0.5,0.5],"rotation":90,"extra":true})", crop90},
        {R"({"rotation":45})", {45, std::nullopt}},  // read, refused later by validation
    };
    for (const auto& c : oks) {
        auto r = read(c.text);
        ASSERT_TRUE(r) << c.text << ": " << r.error();
        EXPECT_EQ(*r, c.want) << c.text;
    }
    struct Bad {
        const char* text;
        // Null where the wording is left open and just the refusal matters.
        const char* why;
    } bads[] = {
        {"90", "invalid type: integer `90`, expected struct EditRecipe"},
        {"null", "invalid type: null, expected struct EditRecipe"},
        {"[90,null,1]", "invalid length 3, expected fewer elements in array"},
        {R"({"rotation":90.0})", "invalid type: floating point `90.0`, expected u16"},
        {R"({"rotation":9e1})", nullptr},
        {R"({"rotation":-90})", "invalid value: integer `-90`, expected u16"},
        {R"({"rotation":65536})", "invalid value: integer `65536`, expected u16"},
        {R"({"rotation":90,"rotation":0})", "duplicate field `rotation`"},
        {R"([0,[0.1,0.1,0.5]])", "invalid length 3, expected an array of length 4"},
        {R"([0,{"x":0,"y":0,"width":1}])", "missing field `height`"},
        {R"([0,{"x":0,"x":0,"y":0,"width":1,"height":1}])", "duplicate field `x`"},
        {R"([0,{"x":"0","y":0,"width":1,"height":1}])", nullptr},
    };
    for (const auto& c : bads) {
        auto r = read(c.text);
        ASSERT_FALSE(r) << c.text;
        if (c.why) EXPECT_EQ(r.error(), c.why) << c.text;
    }
}

TEST(EditRecipe, ValidationBoundsInFloat) {
    auto valid = [](EditRecipe r) { return bool(validate_edit_recipe(r)); };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    EXPECT_TRUE(valid({0, CropRect{0, 0, 1, 1}}));
    EXPECT_TRUE(valid({270, std::nullopt}));
    // The minimum size is exclusive: 0.001 is too small and 0.0011 passes.
    EXPECT_FALSE(valid({0, CropRect{0, 0, 0.001f, 1}}));
    EXPECT_TRUE(valid({0, CropRect{0, 0, 0.0011f, 1}}));
    // The right edge has a small tolerance for float rounding, which ends between 1.0001 and
    // 1.0002.
    EXPECT_TRUE(valid({0, CropRect{0, 0, 1.0001f, 1}}));
    EXPECT_FALSE(valid({0, CropRect{0, 0, 1.0002f, 1}}));
    EXPECT_FALSE(valid({0, CropRect{-0.01f, 0, 0.5f, 1}}));
    // Negative zero compares equal to zero, so it is not below the lower bound.
    EXPECT_TRUE(valid({0, CropRect{-0.0f, 0, 0.5f, 1}}));
    // Comparisons with NaN are false, so the rule must ask whether a value is in range, not
    // whether it is outside.
    EXPECT_FALSE(valid({0, CropRect{nan, 0, 0.5f, 1}}));
    for (uint16_t rot : {uint16_t(45), uint16_t(360)}) {
        auto r = validate_edit_recipe({rot, CropRect{-1, 0, 0, 0}});
        ASSERT_FALSE(r);
        // Wrong in both ways: the rotation is reported.
        EXPECT_EQ(r.error().display(), "参数无效：旋转角度只能是 0 / 90 / 180 / 270");
    }
    // Each number is fine alone, but 0.5 + 0.6 = 1.1 crosses the right edge.
    auto crop = validate_edit_recipe({0, CropRect{0.5f, 0, 0.6f, 1}});
    ASSERT_FALSE(crop);
    EXPECT_EQ(crop.error().text(), "裁剪框必须落在图片范围内，且宽高大于 0");
}

TEST(EditRecipe, StoredFormAndStoredTextReading) {
    EXPECT_EQ(edit_recipe_to_json({}), R"({"rotation":0,"crop":null})");
    // Floats are written with few digits, 0.1 and not its longer double expansion, and whole
    // values keep a decimal point.
    EXPECT_EQ(edit_recipe_to_json({90, CropRect{0.1f, 0, 0.5f, 0.75f}}),
              R"({"rotation":90,"crop":{"x":0.1,"y":0.0,"width":0.5,"height":0.75}})");
    EXPECT_EQ(edit_recipe_to_json({0, CropRect{-0.0f, 0.25f, 1, 1}}),
              R"({"rotation":0,"crop":{"x":-0.0,"y":0.25,"width":1.0,"height":1.0}})");
    // Small values switch to exponent form somewhere below 0.00001, which is still written out.
    EXPECT_EQ(format_f32(1e-7f), "1e-7");
    EXPECT_EQ(format_f32(0.00001f), "0.00001");
    EXPECT_EQ(format_f32(1.0001f), "1.0001");
    EXPECT_EQ(format_f32(1.5e-6f), "1.5e-6");

    // The stored text reads back to the same recipe.
    EditRecipe r{180, CropRect{0.123456789f, 0.2f, 0.3f, 0.4f}};
    auto back = parse_edit_recipe(edit_recipe_to_json(r));
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, r);

    auto broken = parse_edit_recipe("not json");
    ASSERT_FALSE(broken);
    // Unreadable stored text is an internal error, while readable text with a bad rotation counts
    // as an invalid argument below.
    EXPECT_EQ(broken.error().kind(), ErrorKind::Internal);
    EXPECT_TRUE(broken.error().text().starts_with("编辑 sidecar 损坏：")) << broken.error().text();
    // Text after the first value is refused, though blank space around it is fine.
    auto two = parse_edit_recipe("{} {}");
    EXPECT_FALSE(two);
    auto invalid = parse_edit_recipe(R"({"rotation":45,"crop":null})");
    ASSERT_FALSE(invalid);
    EXPECT_EQ(invalid.error().kind(), ErrorKind::InvalidArgument);
    EXPECT_TRUE(parse_edit_recipe("  [90]\n"));

    EditState s{7, {90, CropRect{0.1f, 0, 0.5f, 0.75f}}, true, 1700000000, true};
    // The recipe is nested as an object, not as quoted text, and its floats look the same as in
    // the stored form.
    EXPECT_EQ(commands::edit_state_json(s).dump(),
              R"({"assetId":7,"recipe":{"rotation":90,"crop":{"x":0.1,"y":0.0,"width":0.5,"height":0.75}},"hasEdit":true,"updatedAt":1700000000,"canUndo":true})");
}
