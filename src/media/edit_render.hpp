#pragma once
// A recipe applied to pixels: the rotation first, then the crop in fractions of
// the rotated image, rounded to whole pixels and never empty.

#include <cstdint>

#include "domain/edit_recipe.hpp"
#include "media/thumb_render.hpp"

namespace tavrin::media {

struct CropBox {
    uint32_t left = 0;
    uint32_t top = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CropBox&) const = default;
};

// The pixel rectangle a crop selects on a `width` x `height` image (both at least
// 1): 32-bit float arithmetic, halves rounded away from zero, at least one pixel.
CropBox crop_box(uint32_t width, uint32_t height, const domain::CropRect& crop);

// 90, 180, 270: clockwise; any other value leaves the pixels as they are.
RgbImage rotate_rgb(RgbImage image, uint16_t rotation);

RgbImage apply_edit_recipe(RgbImage image, const domain::EditRecipe& recipe);

}  // namespace tavrin::media
