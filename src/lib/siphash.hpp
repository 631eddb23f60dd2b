#pragma once
// SipHash over a byte string with a 128-bit key, with the number of compression
// and finalisation rounds as parameters (1 and 3 for SipHash-1-3).

#include <cstdint>
#include <string_view>

namespace tavrin {

uint64_t siphash(std::string_view bytes, uint64_t k0, uint64_t k1, int c_rounds, int d_rounds);

inline uint64_t siphash13(std::string_view bytes) {
    return siphash(bytes, 0, 0, 1, 3);
}

}  // namespace tavrin
