// Feeds one input to the PNG chunk walk of the EXIF writers: the input is the
// file, its first bytes (when it has some to spare) the EXIF block to put in.
// The input is also read as the text of an EXIF text chunk of each kind, and,
// as an EXIF block, written into such a chunk and read back unchanged.
#include <cstddef>
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "media/png_chunks.hpp"

using namespace tavrin::media;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string keyword("Raw profile type exif\0", 22);
    for (const char* type : {"tEXt", "zTXt", "iTXt"}) (void)png_exif_text_block(type, keyword + std::string(bytes));
    {
        const std::string chunk = png_exif_text_chunk_for(bytes);
        const std::string_view chunk_data = std::string_view(chunk).substr(8, chunk.size() - 12);
        auto back = png_exif_text_block("zTXt", chunk_data);
        if (!back || *back != bytes) __builtin_trap();
    }
    const std::size_t exif_len = size > 0 ? data[0] % 64 : 0;
    std::string_view exif = bytes.substr(0, std::min(exif_len, size));
    std::string out;
    if (png_with_exif(bytes, exif, out)) return 0;
    // A walk that succeeded gives a file the walk takes again, unchanged.
    std::string again;
    if (png_with_exif(out, exif, again) || again != out) __builtin_trap();
    // The new block follows the first chunk, IHDR, and is the only eXIf chunk.
    uint32_t len = 0;
    for (int i = 0; i < 4; ++i) len = (len << 8) | uint8_t(out[8 + std::size_t(i)]);
    const std::size_t after_ihdr = 8 + 12 + std::size_t(len);
    if (!exif.empty() && (out.size() < after_ihdr + 8 + exif.size() ||
                          out.substr(after_ihdr + 4, 4) != "eXIf" ||
                          out.substr(after_ihdr + 8, exif.size()) != exif))
        __builtin_trap();
    return 0;
}
