/*
 * Applies a saved edit to RGB pixels in memory. apply_edit_recipe turns the image and passes the
 * turned size to crop_box, then copies the chosen rows into a new image. crop_box touches no
 * pixels, so the write-back to the original file uses it too and cuts the same rectangle for equal
 * dimensions.
 */
#include "media/edit_render.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace tavrin::media {

namespace {

// Rounds half away from zero in float, clamped into [lo, hi].
uint32_t round_clamped(float v, float lo, float hi) {
    float r = std::round(v);
    r = std::max(r, lo);
    r = std::min(r, hi);
    return static_cast<uint32_t>(r);
}

}  // namespace

CropBox crop_box(uint32_t width, uint32_t height, const domain::CropRect& c) {
    // A zero side counts as 1, which keeps the upper bound W - 1 from going negative before the
    // unsigned cast.
    const float W = static_cast<float>(std::max<uint32_t>(width, 1));
    const float H = static_cast<float>(std::max<uint32_t>(height, 1));
    // NaN would survive std::max/min; validated recipes never carry one.
    auto finite = [](float v) { return std::isfinite(v) ? v : 0.0f; };
    uint32_t left = round_clamped(finite(c.x) * W, 0.0f, W - 1.0f);
    uint32_t top = round_clamped(finite(c.y) * H, 0.0f, H - 1.0f);
    // The far edge is rounded from the sum, not the width alone: with W = 5, x = 0.5 and width =
    // 0.5, left is 3 and right 5, giving 2 columns; a separately rounded width of 3 would overrun.
    // Since left stops at W - 1, left + 1 always fits.
    uint32_t right = round_clamped(finite(c.x + c.width) * W, float(left) + 1.0f, W);
    uint32_t bottom = round_clamped(finite(c.y + c.height) * H, float(top) + 1.0f, H);
    return CropBox{left, top, right - left, bottom - top};
}

RgbImage rotate_rgb(RgbImage in, uint16_t rotation) {
    if (rotation != 90 && rotation != 180 && rotation != 270) return in;
    const uint32_t W = in.width, H = in.height;
    RgbImage out;
    out.width = rotation == 180 ? W : H;
    out.height = rotation == 180 ? H : W;
    out.pixels.resize(static_cast<std::size_t>(W) * H * 3);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) {
            uint32_t nx = 0, ny = 0;
            if (rotation == 90) {
                // In a 3x2 image the top-left pixel lands at (1, 0), the top right of the 2x3
                // result.
                nx = H - 1 - y;
                ny = x;
            } else if (rotation == 180) {
                nx = W - 1 - x;
                ny = H - 1 - y;
            } else {
                nx = y;
                ny = W - 1 - x;
            }
            std::memcpy(&out.pixels[(static_cast<std::size_t>(ny) * out.width + nx) * 3],
                        &in.pixels[(static_cast<std::size_t>(y) * W + x) * 3], 3);
        }
    }
    return out;
}

RgbImage apply_edit_recipe(RgbImage image, const domain::EditRecipe& recipe) {
    image = rotate_rgb(std::move(image), recipe.rotation);
    // An empty image must leave here, as crop_box would still return a 1x1 box with no pixel
    // behind it.
    if (!recipe.crop || image.width == 0 || image.height == 0) return image;
    CropBox box = crop_box(image.width, image.height, *recipe.crop);
    RgbImage out;
    out.width = box.width;
    out.height = box.height;
    out.pixels.resize(static_cast<std::size_t>(box.width) * box.height * 3);
    for (uint32_t y = 0; y < box.height; ++y)
        std::memcpy(&out.pixels[static_cast<std::size_t>(y) * box.width * 3],
                    &image.pixels[(static_cast<std::size_t>(y + box.top) * image.width + box.left) * 3],
                    static_cast<std::size_t>(box.width) * 3);
    return out;
}

}  // namespace tavrin::media
