/*
 * Builds, reads and swaps the PNG chunks that carry EXIF, and finds and unpacks XMP text. Reading
 * a text chunk goes from the keyword test through the chunk type's own header, a bounded inflate
 * where the text is compressed, and the hex parser that yields the EXIF block. Writing runs the
 * other way, from block to hex to zlib to a framed zTXt chunk. The file rewrite walks the chunks
 * once, copying what stays and framing the new eXIf chunk with the same helper. The functions
 * share only constants and work on their arguments, so they need no order of calls.
 */
#include "media/png_chunks.hpp"

#include <zlib.h>

#include <cstdint>

namespace tavrin::media {

// The 12 bytes beyond the data are the length, type and CRC, four each, so `type` must be four
// bytes long. The length counts the data alone, while the CRC runs over type and data but not the
// length. Both numbers are written high byte first.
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

namespace {

// The explicit 22 takes in the keyword's closing NUL (21 characters and one); without it the view
// would stop before the NUL, and a longer keyword with the same beginning would match.
constexpr std::string_view kExifKeyword("Raw profile type exif\0", 22);

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool space(char c) {
    return c == ' ' || c == '\n' || c == '\r' || c == '\t';
}

// An iTXt chunk past its keyword: its compression flag, and the text after the
// compression method, the language tag and the translated keyword; nullopt when
// the method is not deflate or a tag is not ended.
struct ITxtText {
    uint8_t flag;
    std::string_view text;
};
std::optional<ITxtText> itxt_text(std::string_view rest) {
    if (rest.size() < 2 || rest[1] != 0) return std::nullopt;
    const auto flag = uint8_t(rest[0]);
    rest.remove_prefix(2);
    // One pass skips the language tag, the other the translated keyword; either may be empty, but
    // its NUL must be there.
    for (int k = 0; k < 2; ++k) {
        const std::size_t nul = rest.find('\0');
        if (nul == std::string_view::npos) return std::nullopt;
        rest.remove_prefix(nul + 1);
    }
    return ITxtText{flag, rest};
}

// At most `limit` bytes inflated from a zlib stream; nullopt when it does not
// inflate or would give more.
std::optional<std::string> inflate_bounded(std::string_view in, std::size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return std::nullopt;
    std::string out;
    char buf[16384];
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = uInt(in.size());
    int rc = Z_OK;
    while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buf);
        z.avail_out = sizeof buf;
        rc = inflate(&z, Z_NO_FLUSH);
        const std::size_t got = sizeof buf - z.avail_out;
        // Checked before appending, so `out` never grows past `limit`. The error code also
        // replaces a Z_STREAM_END reached in this same round, so a stream ending over the limit is
        // refused too.
        if (out.size() + got > limit) rc = Z_BUF_ERROR;
        else out.append(buf, got);
        // Input that ends before the stream does would bring no further progress; this ends the
        // loop as a failure.
        if (rc == Z_OK && got == 0 && z.avail_in == 0) rc = Z_BUF_ERROR;
    }
    inflateEnd(&z);
    if (rc != Z_STREAM_END) return std::nullopt;
    return out;
}

// The profile's text: the profile's name, its length, the digits.
std::optional<std::string> profile_bytes(std::string_view text, std::size_t limit) {
    std::size_t i = 0;
    while (i < text.size() && space(text[i])) ++i;
    while (i < text.size() && !space(text[i])) ++i;  // the name
    while (i < text.size() && space(text[i])) ++i;
    uint64_t len = 0;
    const std::size_t digits = i;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        len = len * 10 + uint64_t(text[i] - '0');
        // Tested after every digit, so `len` is at most `limit` before the next multiplication and
        // a long run of digits cannot overflow it.
        if (len > limit) return std::nullopt;
        ++i;
    }
    if (i == digits || len == 0) return std::nullopt;
    std::string out;
    out.reserve(std::size_t(len));
    int high = -1;
    // Two digits make a byte, the first held in `high`: "4" then "9" gives 4 << 4 | 9 = 0x49.
    // Whitespace may fall anywhere, even inside a pair, and whatever follows the declared number
    // of bytes is not looked at.
    for (; i < text.size() && out.size() < len; ++i) {
        if (space(text[i])) continue;
        const int v = hex_value(text[i]);
        if (v < 0) return std::nullopt;
        if (high < 0) {
            high = v;
        } else {
            out += char(high << 4 | v);
            high = -1;
        }
    }
    // Too few digits, or a last one without its partner, leave `out` short of the declared length.
    if (out.size() != len) return std::nullopt;
    return out;
}

}  // namespace

bool png_exif_text_chunk(std::string_view type, std::string_view data) {
    return (type == "tEXt" || type == "zTXt" || type == "iTXt") && data.substr(0, kExifKeyword.size()) == kExifKeyword;
}

std::optional<std::string> png_exif_text_block(std::string_view type, std::string_view data) {
    if (!png_exif_text_chunk(type, data) || data.size() > kPngTextExifChunkLimit) return std::nullopt;
    constexpr std::size_t limit = kPngTextExifLimit;
    constexpr std::size_t text_limit = kPngTextExifChunkLimit;
    std::string_view rest = data.substr(kExifKeyword.size());
    // Declared outside the branches because `rest` becomes a view into it and is read until the
    // profile is parsed.
    std::optional<std::string> inflated;
    if (type == "zTXt") {
        if (rest.empty() || rest[0] != 0) return std::nullopt;
        inflated = inflate_bounded(rest.substr(1), text_limit);
        if (!inflated) return std::nullopt;
        rest = *inflated;
    } else if (type == "iTXt") {
        const auto itxt = itxt_text(rest);
        if (!itxt) return std::nullopt;
        rest = itxt->text;
        if (itxt->flag != 0) {
            inflated = inflate_bounded(rest, text_limit);
            if (!inflated) return std::nullopt;
            rest = *inflated;
        }
    }
    if (rest.size() > text_limit) return std::nullopt;
    // Six bytes more than the limit let a block of the full size still carry its "Exif\0\0" head.
    // A block without that head could then be up to six bytes too large, which is why the size is
    // tested again below.
    auto bytes = profile_bytes(rest, limit + 6);
    if (!bytes) return std::nullopt;
    if (bytes->starts_with(std::string_view("Exif\0\0", 6))) bytes->erase(0, 6);
    if (bytes->size() > limit) return std::nullopt;
    return bytes;
}

std::optional<PngXmpText> png_xmp_text(std::string_view type, std::string_view data) {
    constexpr std::string_view keyword("XML:com.adobe.xmp\0", 18);
    if (type != "iTXt" || !data.starts_with(keyword)) return std::nullopt;
    const auto itxt = itxt_text(data.substr(keyword.size()));
    if (!itxt || itxt->flag > 1) return std::nullopt;
    // The text is the tail of `data`, so the difference in sizes is its offset: with both tags
    // empty, 18 for the keyword, 2 for flag and method and 2 NULs give 22.
    return PngXmpText{data.size() - itxt->text.size(), itxt->flag != 0};
}

std::optional<std::string> png_inflated_text(std::string_view text, std::size_t limit) {
    return inflate_bounded(text, limit);
}

std::string png_exif_text_chunk_for(std::string_view block) {
    const std::string profile = std::string("Exif\0\0", 6) + std::string(block);
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string text = "\nexif\n";
    const std::string len = std::to_string(profile.size());
    // The length is right-aligned in eight columns, so 106 gets five spaces in front; a longer
    // number is written unpadded. It counts the six head bytes as well as the block.
    text += std::string(len.size() < 8 ? 8 - len.size() : 0, ' ') + len + '\n';
    for (std::size_t i = 0; i < profile.size(); ++i) {
        text += kDigits[uint8_t(profile[i]) >> 4];
        text += kDigits[uint8_t(profile[i]) & 15];
        // Breaks the line after 36 bytes, which is 72 digits, and after the last byte; the single
        // condition keeps a profile of exactly 36 bytes from getting two line ends.
        if (i % 36 == 35 || i + 1 == profile.size()) text += '\n';
    }
    // `size` goes in as the room available, the worst case for this text, and comes back as the
    // bytes used, to which `packed` is then cut.
    uLongf size = compressBound(uLong(text.size()));
    std::string packed(size, '\0');
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(text.data()),
              uLong(text.size()), Z_DEFAULT_COMPRESSION);
    packed.resize(size);
    std::string data(kExifKeyword);
    data += '\0';  // compression method: zlib
    data += packed;
    return png_chunk("zTXt", data);
}

std::optional<std::string> png_with_exif(std::string_view png, std::string_view exif,
                                         std::string& out) {
    constexpr std::size_t kSig = 8;
    if (png.size() < kSig + 12 || png.substr(12, 4) != "IHDR") return "not a PNG file";
    // `out` is overwritten from here on while `png` is still being read, so `png` must not be a
    // view into `out`.
    out.assign(png.substr(0, kSig));
    bool placed = false;
    for (std::size_t pos = kSig; pos < png.size();) {
        // Declared lengths are checked against what is there before any use.
        if (png.size() - pos < 12) return "truncated PNG chunk";
        uint32_t len = 0;
        for (int i = 0; i < 4; ++i) len = (len << 8) | uint8_t(png[pos + std::size_t(i)]);
        // Subtracting on the side known to be at least 12 avoids adding to an untrusted length.
        // With 20 bytes left, a length of 8 fits and 9 is refused.
        if (png.size() - pos - 12 < len) return "truncated PNG chunk";
        std::string_view type = png.substr(pos + 4, 4);
        std::size_t whole = std::size_t(len) + 12;
        // Chunks that stay are copied byte for byte with the CRC they came with, which is not
        // checked.
        if (type != "eXIf" && !png_exif_text_chunk(type, png.substr(pos + 8, len)))
            out.append(png.substr(pos, whole));
        // `placed` keeps a second IHDR from bringing a second eXIf chunk. With `exif` empty
        // nothing is inserted, and the walk only strips.
        if (type == "IHDR" && !placed) {
            if (!exif.empty()) out += png_chunk("eXIf", exif);
            placed = true;
        }
        pos += whole;
    }
    return std::nullopt;
}

}  // namespace tavrin::media
