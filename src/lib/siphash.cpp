/*
 * Computes SipHash by mixing the key into four words, absorbing the input eight bytes at a time,
 * and folding the words together after the final rounds. The round counts come from the caller,
 * and a different pair gives a different hash.
 */
#include "lib/siphash.hpp"

#include <bit>

namespace tavrin {

namespace {

struct SipState {
    uint64_t v0, v1, v2, v3;
    void round() {
        v0 += v1;
        v1 = std::rotl(v1, 13);
        v1 ^= v0;
        v0 = std::rotl(v0, 32);
        v2 += v3;
        v3 = std::rotl(v3, 16);
        v3 ^= v2;
        v0 += v3;
        v3 = std::rotl(v3, 21);
        v3 ^= v0;
        v2 += v1;
        v1 = std::rotl(v1, 17);
        v1 ^= v2;
        v2 = std::rotl(v2, 32);
    }
    void absorb(uint64_t m, int rounds) {
        v3 ^= m;
        for (int i = 0; i < rounds; ++i) round();
        v0 ^= m;
    }
};

// Builds the number byte by byte, so the result does not depend on the machine's byte order or on
// alignment.
uint64_t load_le(const unsigned char* p, std::size_t n) {
    uint64_t v = 0;
    for (std::size_t i = 0; i < n; ++i) v |= uint64_t(p[i]) << (8 * i);
    return v;
}

}  // namespace

uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds) {
    SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
               k1 ^ 0x7465646279746573ULL};
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size(), whole = n - n % 8;
    for (std::size_t i = 0; i < whole; i += 8) s.absorb(load_le(p + i, 8), c_rounds);
    // The last word holds the 0 to 7 leftover bytes below the length's low byte. For 11 bytes,
    // three are left over and the top byte is 0x0B. It is absorbed even when nothing is left over.
    s.absorb((uint64_t(n) << 56) | load_le(p + whole, n - whole), c_rounds);
    s.v2 ^= 0xff;
    for (int i = 0; i < d_rounds; ++i) s.round();
    return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace tavrin
