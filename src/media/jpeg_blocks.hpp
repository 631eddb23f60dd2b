#pragma once
// A JPEG's coded blocks read without decoding its pixels: the Huffman codes of
// its scans give each 8×8 block's quantised coefficients, whose digest is the
// decoded picture's mark (media/photo_evidence.hpp). A lossless save (new
// Huffman tables, a progressive file made baseline or the other way, markers
// moved) keeps every coefficient; a lossless quarter turn moves whole blocks
// and turns each in place (a transposition and signs). The digest is a sum of
// one hash per block, each of the block turned and where it lands, so the
// file's own order of blocks does not matter, and the digests of the picture
// turned by one to three quarter turns come out of the same pass. It covers the
// blocks of whole MCUs: the edge a lossless turn leaves unturned, or trims, is
// left out.
//
// A sequential file is read in one pass, block by block, in a few buffers. A
// progressive file refines every block in scan after scan, so its coefficients
// are held whole until the last one: above a budget the digest is not taken,
// and nothing past the frame header is read.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tavrin::media {

// Reads `n` bytes at `at` into `out`; false when the file cannot give them.
using ReadBytesAt = std::function<bool(uint64_t at, uint8_t* out, std::size_t n)>;

struct JpegBlocksWanted {
    // Digests of the coefficients: 0 none, 1 the picture as stored, 4 also
    // turned by one, two and three quarter turns clockwise.
    int turns = 0;
    // The bytes a progressive file's coefficients may take.
    uint64_t coefficient_budget = uint64_t(96) << 20;
};

struct JpegBlocks {
    // In the order of the turns; empty when not asked or not taken.
    std::vector<std::string> digests;
};

// nullopt when the bytes are no JPEG this walk reads: arithmetic coding,
// lossless or hierarchical frames, a frame or table out of the standard's
// bounds, a scan that names what the file does not define.
std::optional<JpegBlocks> read_jpeg_blocks(uint64_t size, const ReadBytesAt& read, const JpegBlocksWanted& wanted);

}  // namespace tavrin::media
