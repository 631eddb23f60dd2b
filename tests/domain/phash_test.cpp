#include "domain/phash.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <map>
#include <random>

using namespace tavrin::domain;

namespace {

std::vector<uint8_t> picture(uint32_t w, uint32_t h, auto pixel) {
    std::vector<uint8_t> rgb;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x) {
            auto [r, g, b] = pixel(x, y);
            rgb.push_back(r);
            rgb.push_back(g);
            rgb.push_back(b);
        }
    return rgb;
}

// Two component labellings describe the same partition.
bool same_partition(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
    std::map<uint32_t, uint32_t> ab, ba;
    for (std::size_t i = 0; i < a.size(); ++i) {
        auto [x, inserted_x] = ab.emplace(a[i], b[i]);
        auto [y, inserted_y] = ba.emplace(b[i], a[i]);
        if (x->second != b[i] || y->second != a[i]) return false;
    }
    return true;
}

}  // namespace

TEST(Phash, GoldenHashesOfKnownPictures) {
    auto gradient = picture(64, 48, [](uint32_t x, uint32_t y) {
        return std::array<uint8_t, 3>{uint8_t(4 * x), uint8_t(5 * y), uint8_t(2 * (x + y))};
    });
    EXPECT_EQ(perceptual_hash(gradient, 64, 48), 0x7a5c5a6f9b4e6100u);
    auto checker = picture(16, 16, [](uint32_t x, uint32_t y) {
        uint8_t v = ((x / 8) + (y / 8)) % 2 == 0 ? 255 : 0;
        return std::array<uint8_t, 3>{v, v, v};
    });
    EXPECT_EQ(perceptual_hash(checker, 16, 16), 0x4cb3b3c44c933374u);
    auto ramp = picture(256, 256, [](uint32_t x, uint32_t) {
        return std::array<uint8_t, 3>{uint8_t(x), uint8_t(x), uint8_t(x)};
    });
    EXPECT_EQ(perceptual_hash(ramp, 256, 256), 0x22a8a8ff20ff2b00u);

    EXPECT_EQ(luma(255, 255, 255), 255u);
    EXPECT_EQ(luma(255, 0, 0), 76u);
    EXPECT_EQ(luma(0, 255, 0), 149u);
    EXPECT_EQ(luma(0, 0, 255), 29u);
    EXPECT_FALSE(perceptual_hash(gradient, 0, 48));
    EXPECT_FALSE(perceptual_hash(std::span(gradient).first(100), 64, 48));
    std::vector<uint8_t> one{10, 20, 30};
    EXPECT_TRUE(perceptual_hash(one, 1, 1));

    std::mt19937 rng(7);
    for (int i = 0; i < 50; ++i) {
        auto noise = picture(40, 30, [&](uint32_t, uint32_t) {
            return std::array<uint8_t, 3>{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
        });
        auto h = perceptual_hash(noise, 40, 30);
        ASSERT_TRUE(h);
        EXPECT_EQ(*h >> 63, 0u);
        EXPECT_LE(std::popcount(*h), 31);
    }
}

TEST(Phash, FastSearchFindsTheSameComponentsAsTheBandSearch) {
    std::mt19937_64 rng(42);
    std::vector<uint64_t> hashes;
    for (int i = 0; i < 27000; ++i) hashes.push_back(rng() >> 1);
    // Planted neighbours at 1–7 bits, some in chains.
    for (int i = 0; i < 3000; ++i) {
        uint64_t h = hashes[rng() % hashes.size()];
        int flips = 1 + static_cast<int>(rng() % 7);
        for (int f = 0; f < flips; ++f) h ^= uint64_t{1} << (rng() % 63);
        hashes.push_back(h);
    }
    std::sort(hashes.begin(), hashes.end());
    hashes.erase(std::unique(hashes.begin(), hashes.end()), hashes.end());
    for (uint32_t t = 0; t <= 7; ++t) {
        auto bands = phash_components_by_bands(hashes, t);
        EXPECT_TRUE(same_partition(phash_components(hashes, t), bands)) << "threshold " << t;
        EXPECT_TRUE(same_partition(phash_components(hashes, t, PhashKernel::Portable), bands))
            << "portable, threshold " << t;
    }
    // Every hash's neighbours are exactly the hashes within the threshold,
    // each listed once, whichever kernel found them (checked for a sample
    // against all hashes).
    for (uint32_t t : {0u, 3u, 7u})
        for (auto kernel : {PhashKernel::Auto, PhashKernel::Portable}) {
            auto near = phash_neighbours(hashes, t, kernel);
            EXPECT_TRUE(same_partition(near.roots, phash_components_by_bands(hashes, t)));
            ASSERT_EQ(near.start.size(), hashes.size() + 1);
            for (std::size_t i = 0; i < hashes.size(); i += 97) {
                std::vector<uint32_t> want;
                for (std::size_t j = 0; j < hashes.size(); ++j)
                    if (j != i && std::popcount(hashes[i] ^ hashes[j]) <= static_cast<int>(t))
                        want.push_back(static_cast<uint32_t>(j));
                std::vector<uint32_t> got(near.near.begin() + near.start[i],
                                          near.near.begin() + near.start[i + 1]);
                EXPECT_EQ(got, want) << "hash " << i << ", threshold " << t;
            }
        }
    // A chain: A–B 5 bits, A–C 5 bits, B–C 10 bits.
    std::vector<uint64_t> chain{0, 0x1f, 0x3e0};
    auto roots = phash_components(chain, 6);
    EXPECT_EQ(roots[0], roots[1]);
    EXPECT_EQ(roots[1], roots[2]);
    EXPECT_EQ(phash_components(chain, 9), roots);  // capped at 7
}
