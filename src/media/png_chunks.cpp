#include "media/png_chunks.hpp"

#include <zlib.h>

#include <cstdint>

namespace tavrin::media {

std::string png_chunk(std::string_view type, std::string_view data) {
    std::string out;
    out.reserve(data.size() + 12);
    uint32_t len = uint32_t(data.size());
    for (int shift : {24, 16, 8, 0}) out += char((len >> shift) & 0xFF);
    out += type;
    out += data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(type.data()), uInt(type.size()));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size()));
    for (int shift : {24, 16, 8, 0}) out += char((crc >> shift) & 0xFF);
    return out;
}

std::optional<std::string> png_with_exif(std::string_view png, std::string_view exif,
                                         std::string& out) {
    constexpr std::size_t kSig = 8;
    if (png.size() < kSig + 12 || png.substr(12, 4) != "IHDR") return "not a PNG file";
    out.assign(png.substr(0, kSig));
    bool placed = false;
    for (std::size_t pos = kSig; pos < png.size();) {
        // Declared lengths are checked against what is there before any use.
        if (png.size() - pos < 12) return "truncated PNG chunk";
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len = (len << 8) | uint8_t(png[pos + std::size_t(i)]);
        if (png.size() - pos - 12 < len) return "truncated PNG chunk";
        std::string_view type = png.substr(pos + 4, 4);
        std::size_t whole = std::size_t(len) + 12;
        if (type != "eXIf") out.append(png.substr(pos, whole));
        if (type == "IHDR" && !placed) {
            if (!exif.empty()) out += png_chunk("eXIf", exif);
            placed = true;
        }
        pos += whole;
    }
    return std::nullopt;
}

}  // namespace tavrin::media
