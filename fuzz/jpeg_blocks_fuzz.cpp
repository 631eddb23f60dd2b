// Feeds one input to the walk of a JPEG's coded blocks, as the date write-back
// reads a photo for its evidence: every turn's digest, the coefficients held
// (a progressive file within a small budget) or not read at all past the frame.
// The walk must end, within its budget, and give the same twice.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "media/jpeg_blocks.hpp"

using namespace tavrin::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const ReadBytesAt read = [&](uint64_t at, uint8_t* out, std::size_t n) {
        if (at > size || n > size - at) return false;
        std::memcpy(out, data + at, n);
        return true;
    };
    for (const uint64_t budget : {uint64_t(4) << 20, uint64_t(0)}) {
        const JpegBlocksWanted wanted{.turns = 4, .coefficient_budget = budget};
        const auto a = read_jpeg_blocks(size, read, wanted);
        const auto b = read_jpeg_blocks(size, read, wanted);
        if (bool(a) != bool(b)) __builtin_trap();
        if (!a) continue;
        if (a->digests != b->digests) __builtin_trap();
        if (!a->digests.empty() && a->digests.size() != 4) __builtin_trap();
    }
    return 0;
}
