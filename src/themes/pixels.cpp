/*
 * Turns the encoded bytes of a thumbnail into the float input of the vision model. libvips decodes
 * them and brings them to three 8-bit sRGB bands, which are copied out as interleaved bytes. Those
 * are stretched to a square without keeping the aspect ratio, then rearranged into three planes
 * with values from -1 to 1. Decoding failures come back as Unsupported errors, while a failure to
 * start libvips is passed on unchanged.
 */
#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "media/vips_image.hpp"
#include "media/vips_init.hpp"
#include "themes/index_job.hpp"

namespace tavrin::themes {

namespace {

// Separable triangle (bilinear) resampling of 8-bit RGB, widening the filter
// when shrinking so that every source pixel contributes.
std::vector<float> resample_triangle(const std::vector<uint8_t>& rgb, int w, int h, int ow,
                                     int oh) {
    // Computes, for each output position, the first source index and the normalised weights of its
    // neighbours. For in = 4 and out = 2, output 0 has centre 1.0 and support 2, so it reads
    // sources 0 to 2 with raw weights 0.75, 0.75 and 0.25, each then divided by 1.75.
    auto weights = [](int in, int out) {
        struct Tap {
            int first;
            std::vector<float> w;
        };
        std::vector<Tap> taps(static_cast<std::size_t>(out));
        float ratio = static_cast<float>(in) / static_cast<float>(out);
        // When enlarging, the filter stays one source pixel wide on each side. A narrower one
        // could miss every source centre and leave only zero weights.
        float scale = std::max(ratio, 1.0f);
        float support = scale;
        for (int o = 0; o < out; ++o) {
            // The half-pixel offsets here and below compare pixel centres with pixel centres;
            // without them the result would be shifted against the source.
            float centre = (static_cast<float>(o) + 0.5f) * ratio;
            int left = std::max(0, static_cast<int>(std::floor(centre - support)));
            int right = std::min(in, static_cast<int>(std::ceil(centre + support)));
            Tap t{left, {}};
            float sum = 0.0f;
            for (int i = left; i < right; ++i) {
                float x = std::fabs((static_cast<float>(i) + 0.5f - centre) / scale);
                float v = x < 1.0f ? 1.0f - x : 0.0f;
                t.w.push_back(v);
                sum += v;
            }
            // At the borders part of the triangle is cut off, so dividing by the sum keeps edge
            // pixels from turning darker.
            if (sum > 0.0f)
                for (float& v : t.w) v /= sum;
            taps[static_cast<std::size_t>(o)] = std::move(t);
        }
        return taps;
    };
    auto hx = weights(w, ow);
    auto vy = weights(h, oh);
    // The first pass changes only the width, so this buffer is ow wide and still h high. It stays
    // unrounded, leaving one rounding at the end of the second pass.
    std::vector<float> mid(static_cast<std::size_t>(ow) * static_cast<std::size_t>(h) * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < ow; ++x) {
            const auto& t = hx[static_cast<std::size_t>(x)];
            for (int c = 0; c < 3; ++c) {
                float acc = 0.0f;
                for (std::size_t k = 0; k < t.w.size(); ++k)
                    acc += t.w[k] * rgb[(static_cast<std::size_t>(y) * w + t.first + k) * 3 + c];
                mid[(static_cast<std::size_t>(y) * ow + x) * 3 + c] = acc;
            }
        }
    std::vector<float> out(static_cast<std::size_t>(ow) * static_cast<std::size_t>(oh) * 3);
    for (int y = 0; y < oh; ++y) {
        const auto& t = vy[static_cast<std::size_t>(y)];
        for (int x = 0; x < ow; ++x)
            for (int c = 0; c < 3; ++c) {
                float acc = 0.0f;
                for (std::size_t k = 0; k < t.w.size(); ++k)
                    acc += t.w[k] * mid[((t.first + k) * static_cast<std::size_t>(ow) + x) * 3 + c];
                out[(static_cast<std::size_t>(y) * ow + x) * 3 + c] =
                    std::round(std::clamp(acc, 0.0f, 255.0f));
            }
    }
    return out;
}

AppError undecodable(const std::string& why) {
    return AppError::unsupported(fmt::format("无法解码主题缩略图：{}", why));
}

}  // namespace

Result<std::vector<float>> theme_pixel_values(std::string_view bytes) {
    if (auto v = media::ensure_vips(); !v) return fail(v.error());
    // libvips does not copy the buffer and decodes lazily, so `bytes` must stay alive until the
    // pixels are written to memory below.
    media::VImage img(vips_image_new_from_buffer(bytes.data(), bytes.size(), "", nullptr));
    if (!img) return fail(undecodable(media::vips_failure()));
    media::VImage srgb;
    if (vips_colourspace(img.get(), srgb.out(), VIPS_INTERPRETATION_sRGB, nullptr) != 0)
        return fail(undecodable(media::vips_failure()));
    media::VImage three;
    if (vips_image_get_bands(srgb.get()) < 3) return fail(undecodable("通道数不足"));
    // Bands after the third, such as alpha, are dropped and not blended in.
    if (vips_extract_band(srgb.get(), three.out(), 0, "n", 3, nullptr) != 0)
        return fail(undecodable(media::vips_failure()));
    media::VImage u8;
    if (vips_cast_uchar(three.get(), u8.out(), nullptr) != 0)
        return fail(undecodable(media::vips_failure()));
    std::size_t size = 0;
    // The lazy pipeline runs here, so damage in the pixel data may only show now. The returned
    // block belongs to the caller and is released with g_free once copied.
    void* mem = vips_image_write_to_memory(u8.get(), &size);
    if (!mem) return fail(undecodable(media::vips_failure()));
    int w = vips_image_get_width(u8.get());
    int h = vips_image_get_height(u8.get());
    std::vector<uint8_t> rgb(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    if (w <= 0 || h <= 0 ||
        rgb.size() != static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 3)
        return fail(undecodable("图像尺寸无效"));

    constexpr int side = kThemeImageSide;
    std::vector<float> resized;
    if (w == side && h == side)
        resized.assign(rgb.begin(), rgb.end());
    else
        resized = resample_triangle(rgb, w, h, side, side);
    constexpr std::size_t plane = static_cast<std::size_t>(side) * side;
    std::vector<float> out(plane * 3);
    // Interleaved to planar: the green value of pixel i moves from i * 3 + 1 to plane + i. Byte 0
    // becomes -1 and 255 becomes 1.
    for (std::size_t i = 0; i < plane; ++i)
        for (std::size_t c = 0; c < 3; ++c)
            out[c * plane + i] = (resized[i * 3 + c] / 255.0f - 0.5f) * 2.0f;
    return out;
}

}  // namespace tavrin::themes
