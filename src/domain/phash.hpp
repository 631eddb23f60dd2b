#pragma once
// The perceptual hash of a small picture and the search for hashes within a few
// bits of each other. Both are exact rules: a hash is bit-identical on every
// build, run and thread (this file is compiled without contracted or fast maths).

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tavrin::domain {

inline constexpr int64_t kPhashVersion = 1;
// The largest Hamming distance the similar search is complete for.
inline constexpr uint32_t kMaxPhashThreshold = 7;

// 63-bit hash of 8-bit RGB pixels (rows of exactly 3 × width bytes): the signs of
// the 8 × 8 lowest DCT frequencies of a 32 × 32 grid of mean lumas against their
// median. Absent for an empty picture or a short buffer. Bit 63 is always 0.
std::optional<uint64_t> perceptual_hash(std::span<const uint8_t> rgb, uint32_t width,
                                        uint32_t height);

// ⌊(299 R + 587 G + 114 B) / 1000⌋.
constexpr uint32_t luma(uint8_t r, uint8_t g, uint8_t b) {
    return (299u * r + 587u * g + 114u * b) / 1000u;
}

// Components of the distinct `hashes` (ascending, no repeats) under "within
// `threshold` bits" (capped at kMaxPhashThreshold), as a root index per hash.
// Never compares all pairs: each hash is split into four pieces of 16, 16, 16
// and 15 bits, and with at most 7 differing bits some piece differs in at most
// one bit, so only buckets one flipped bit apart are joined.
// `Auto` compares eight hashes per instruction where the processor has the
// vector popcount, else one by one; `Portable` always goes one by one (so the
// tests cover that path on every machine).
enum class PhashKernel { Auto, Portable };
std::vector<uint32_t> phash_components(std::span<const uint64_t> hashes, uint32_t threshold,
                                       PhashKernel kernel = PhashKernel::Auto);

// The components together with every hash's neighbours (the other hashes
// within the threshold), as indices: hash i's are near[start[i] .. start[i + 1]),
// ascending. A chain makes one component of hashes far apart; the neighbours
// tell which lie near a chosen one.
struct PhashNeighbours {
    std::vector<uint32_t> roots;
    std::vector<uint32_t> start;  // one more than the hashes
    std::vector<uint32_t> near;
};
PhashNeighbours phash_neighbours(std::span<const uint64_t> hashes, uint32_t threshold,
                                 PhashKernel kernel = PhashKernel::Auto);

// The same components found the plain way: every pair that shares one of eight
// byte bands is compared. Slower; kept to check the fast search against.
std::vector<uint32_t> phash_components_by_bands(std::span<const uint64_t> hashes,
                                                uint32_t threshold);

}  // namespace tavrin::domain
