#pragma once
// A non-destructive edit of one photo: a clockwise rotation by a multiple of 90
// degrees, then an optional crop in fractions of the rotated image. The recipe is
// read from the page's arguments and from the texts stored in `sidecars`, by one
// reader, and written back in one compact form.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tavrin::domain {

struct CropRect {
    float x = 0;
    float y = 0;
    float width = 0;
    float height = 0;
    bool operator==(const CropRect&) const = default;
};

struct EditRecipe {
    uint16_t rotation = 0;
    std::optional<CropRect> crop;
    bool operator==(const EditRecipe&) const = default;
};

// Rotation 0 and no crop: what an asset without a saved edit has.
inline bool is_identity(const EditRecipe& r) {
    return r.rotation == 0 && !r.crop;
}
// The `has_edit` rule: a rotation, or any crop (even one covering the whole image).
inline bool recipe_has_edit(const EditRecipe& r) {
    return r.rotation != 0 || r.crop.has_value();
}

inline constexpr std::string_view kRotationMessage = "旋转角度只能是 0 / 90 / 180 / 270";
inline constexpr std::string_view kCropMessage = "裁剪框必须落在图片范围内，且宽高大于 0";

// InvalidArgument "旋转角度只能是 0 / 90 / 180 / 270" or
// "裁剪框必须落在图片范围内，且宽高大于 0"; the rotation is tested first.
Status validate_edit_recipe(const EditRecipe& recipe);

// A stored text (domain/edit_recipe_text.hpp reads it), then validated.
// Unreadable text is Internal "编辑 sidecar 损坏：{}"; a recipe outside the rules
// is the validation's InvalidArgument.
Result<EditRecipe> parse_edit_recipe(std::string_view text);

// The validation without the error type: the fault's text, or nothing when the
// recipe passes.
std::optional<std::string_view> edit_recipe_fault(const EditRecipe& recipe);

// The shortest decimal text that reads back as `v` as a 32-bit float, always with
// a fraction or an exponent (0.0, 1.0, 0.25, -0.0, 1e-7).
std::string format_f32(float v);

// The edit state the edit commands answer.
struct EditState {
    int64_t asset_id = 0;
    EditRecipe recipe;
    bool has_edit = false;
    int64_t updated_at = 0;
    bool can_undo = false;
};

}  // namespace tavrin::domain
