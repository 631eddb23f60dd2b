/*
 * Plans changes to the dates in a picture's EXIF block and XMP packets as a sorted list of byte
 * splices, and checks a changed file by reading it back. dx_locate tells the container by its
 * first bytes and fills a DxFound with the places found. plan_in gets the change inside the block
 * from the TIFF code, wraps it in the container's lengths, checksums and padding, merges the XMP
 * edits, and last moves the trailer's offsets, which need the total growth. Edit offsets count in
 * the original file, so no step must allow for another's shifts.
 */
#include "media/date_exif.hpp"

#include <algorithm>
#include <limits>

#include "media/exif.hpp"
#include "media/heif_exif.hpp"
#include "media/png_chunks.hpp"
#include "media/xmp_dates.hpp"

namespace tavrin::media {

namespace {

// A JPEG segment holds at most 65535 bytes after its marker, the length field
// and the "Exif\0\0" header included.
constexpr std::size_t kJpegMaxBlock = 65535 - 2 - 6;
// Bounds the turns of the JPEG walk; a fill byte before a marker costs a turn too.
constexpr std::size_t kMaxJpegWalk = 1 << 16;
// Shared by the PNG and WebP walks, so a file of countless empty chunks ends in an error instead
// of a very long loop.
constexpr std::size_t kMaxChunks = 1 << 20;
// An EXIF block that is copied whole to be grown (in every container but a
// TIFF, where the block is the file): far more than any camera writes.
constexpr uint64_t kMaxCopiedBlock = uint64_t(16) << 20;
constexpr std::size_t kMaxTrailerEntries = 4096;
// A JPEG's XMP segment: its header, and the packet it can hold.
constexpr std::string_view kJpegXmpHeader("http://ns.adobe.com/xap/1.0/\0", 29);
// 65504 bytes: the length field counts itself (2) and the header (29) besides the packet.
constexpr uint64_t kJpegMaxXmp = 65535 - 2 - kJpegXmpHeader.size();
// More packets than a file carries; further ones are left as they are.
constexpr std::size_t kMaxXmpPackets = 16;

const char* const kNotOneOfFive = "它不是能写入日期的 JPEG、TIFF、PNG、WebP 或 HEIF 文件";
// Reported only when the edits change the file's size; dates overwritten in place leave even an
// unreadable trailer alone.
const char* const kBrokenTrailer = "文件末尾附加的 AFCP 数据读不懂，移动它会让它失效";

enum class DxKind { Jpeg, Tiff, Png, Webp, Heif };

// A holder of an XMP packet, and how the container frames it: by a length it
// can grow (a JPEG segment, a WebP or PNG chunk), or in place only.
struct DxXmp {
    // TIFF and HEIF packets are InPlace: their new values must fit the room the packet already
    // has.
    enum class Frame : uint8_t { InPlace, JpegSegment, WebpChunk, PngChunk } frame = Frame::InPlace;
    // Start of the segment or chunk, from which its length field is found; for InPlace it is just
    // the packet's start.
    uint64_t holder_at = 0;
    uint64_t at = 0, len = 0;     // the packet (a PNG chunk's whole data)
    const char* fixed = nullptr;  // why a packet that could grow must not
};

// A trailer after the picture whose offsets count from the start of the file.
struct DxTrailer {
    // Set as soon as the footer's mark is seen, so a trailer that does not read is still known to
    // be there.
    bool found = false;
    const char* broken = nullptr;  // there is one, but it does not read
    uint64_t start = 0;
    bool le = false;
    // The footer's own pointer to the header comes first, then one per directory entry; incomplete
    // when `broken` is set, and then not used.
    std::vector<std::pair<uint64_t, uint32_t>> fields;  // where each offset lies, and its value
};

// What one walk learns about a file. Offsets count from the file's start, and the edit builders
// rely on them without looking again, so a walk must have checked the ranges before it sets them.
struct DxFound {
    DxKind kind = DxKind::Jpeg;
    bool found = false;  // the file holds an EXIF block
    uint64_t block_at = 0, block_len = 0;
    // The limit handed to the TIFF code as the block's greatest size; JPEG, PNG and WebP lower it
    // to what their framing can hold.
    uint64_t max_block = std::numeric_limits<uint32_t>::max();
    uint64_t holder_at = 0;  // JPEG segment, PNG or WebP chunk holding the block
    // In a JPEG after the leading APP0 segments, in a PNG after IHDR, in a WebP before the first
    // XMP chunk or else at the RIFF's end. TIFF and HEIF do not use it.
    uint64_t insert_at = 0;  // where a new block's holder goes
    bool has_icc = false;
    std::optional<PixelDensity> density;
    DxTrailer trailer;
    // WebP
    uint64_t riff_end = 0;
    bool vp8x = false;
    uint64_t vp8x_data = 0;
    // The chunks start after "RIFF", the size and "WEBP", 12 bytes in all.
    uint64_t first_chunk = 12;
    // HEIF: the item's header (the offset field and what it skips)
    uint64_t item_at = 0, item_prefix = 0;
    // PNG: the block kept in a text chunk as a raw profile (holder_at, holder_len
    // frame the chunk); `twice` when the file also has an eXIf chunk.
    std::optional<std::string> text_block;
    // Set only together with `text_block`: the chunk's length, type and CRC (12 bytes) plus its
    // data.
    uint64_t holder_len = 0;
    bool twice = false;
    std::vector<DxXmp> xmp;
};

// The caller must know that four bytes lie at `at`. The casts through uint8_t keep a byte of 0x80
// or more from being sign-extended into the higher bits.
template <class B>
uint32_t dx_le32(const B& s, uint64_t at) {
    return uint32_t(uint8_t(s[at])) | uint32_t(uint8_t(s[at + 1])) << 8 |
           uint32_t(uint8_t(s[at + 2])) << 16 | uint32_t(uint8_t(s[at + 3])) << 24;
}
template <class B>
uint32_t dx_be32(const B& s, uint64_t at) {
    return uint32_t(uint8_t(s[at])) << 24 | uint32_t(uint8_t(s[at + 1])) << 16 |
           uint32_t(uint8_t(s[at + 2])) << 8 | uint32_t(uint8_t(s[at + 3]));
}
// Low byte first: 300 in 4 bytes gives 2C 01 00 00. Bits that do not fit are dropped silently, so
// callers check the range before.
std::string dx_enc_le(uint64_t v, std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t k = 0; k < bytes; ++k) s[k] = char((v >> (8 * k)) & 0xFF);
    return s;
}
// High byte first, filled from the back: 300 in 2 bytes gives 01 2C. Here too the caller answers
// for the range.
std::string dx_enc_be(uint64_t v, std::size_t bytes) {
    std::string s(bytes, '\0');
    for (std::size_t k = bytes; k-- > 0;) {
        s[k] = char(v & 0xFF);
        v >>= 8;
    }
    return s;
}

// An AFCP trailer: its footer in the last 12 bytes points at its header, whose
// directory gives each entry's place from the start of the file.
template <class B>
void dx_afcp(const B& f, DxTrailer& t) {
    const uint64_t n = f.size();
    // A 12-byte header and a 12-byte footer are the least a trailer can be.
    if (n < 24) return;
    const std::string_view foot = f.substr(n - 12, 4);
    if (foot != std::string_view("AXS!") && foot != std::string_view("AXS*")) return;
    t.found = true;
    // The mark's last character also gives the byte order: '*' is little-endian, '!' big-endian.
    t.le = foot[3] == '*';
    auto u32 = [&](uint64_t at) { return t.le ? dx_le32(f, at) : dx_be32(f, at); };
    const uint64_t start = u32(n - 8);
    // The header must end before the footer begins, and must carry the same mark. Without the
    // first test the subtraction in the directory check below could wrap.
    if (start > n - 24 || f.substr(start, 4) != foot) {
        t.broken = kBrokenTrailer;
        return;
    }
    const uint64_t count = t.le ? uint64_t(uint8_t(f[start + 6]) | uint8_t(f[start + 7]) << 8)
                                : uint64_t(uint8_t(f[start + 6]) << 8 | uint8_t(f[start + 7]));
    // What lies between header and footer must hold the whole directory, 12 bytes an entry. For n
    // = 1000 and start = 900 that is 76 bytes, so 6 entries pass and 7 do not.
    if (count > kMaxTrailerEntries || n - 12 - start - 12 < count * 12) {
        t.broken = kBrokenTrailer;
        return;
    }
    t.start = start;
    t.fields.push_back({n - 8, uint32_t(start)});
    for (uint64_t k = 0; k < count; ++k) {
        const uint64_t e = start + 12 + 12 * k;
        const uint64_t size = u32(e + 4), off = u32(e + 8);
        // The offset is tested first so that n - off cannot wrap; adding offset and size is
        // avoided for the same reason.
        if (off > n || size > n - off) {
            t.broken = kBrokenTrailer;
            return;
        }
        // Keeps where the offset field lies, not only its value, so that dx_move_trailer can
        // overwrite exactly those four bytes.
        t.fields.push_back({e + 8, uint32_t(off)});
    }
}

// Walks the segments up to the image data and notes the EXIF, XMP, density and colour profile on
// the way. Returns a message when the file cannot be walked, nullopt when it could, with or
// without EXIF.
template <class B>
std::optional<std::string> dx_jpeg(const B& f, DxFound& d) {
    d.kind = DxKind::Jpeg;
    d.max_block = kJpegMaxBlock;
    d.insert_at = 2;
    bool leading_app0 = true;
    bool mpf = false;
    uint64_t pos = 2;
    // The four bytes are a marker and a length. A byte other than 0xFF where a marker should stand
    // ends the walk quietly, keeping what was found so far.
    for (std::size_t walked = 0; pos + 4 <= f.size() && uint8_t(f[pos]) == 0xFF; ++walked) {
        if (walked > kMaxJpegWalk) return "JPEG 的段多得不合理";
        const uint8_t marker = uint8_t(f[pos + 1]);
        // A marker may be preceded by any number of 0xFF fill bytes; step over one and look again.
        if (marker == 0xFF) {
            ++pos;
            continue;
        }
        // These markers stand alone. Reading a length after them would take the next marker's
        // bytes for one.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) {
            pos += 2;
            continue;
        }
        // After the start of scan comes compressed data with no segment lengths to follow, and
        // after the end of image there is nothing to walk.
        if (marker == 0xDA || marker == 0xD9) break;
        const uint64_t len = uint64_t(uint8_t(f[pos + 2])) << 8 | uint8_t(f[pos + 3]);
        // The length counts its own two bytes, so less than 2 is impossible and would leave the
        // packet arithmetic below without a floor.
        if (len < 2 || f.size() - pos - 2 < len) return "JPEG 的一个段被截断了";
        // JFIF: "JFIF\0", version, units (1 per inch, 2 per cm, else only an
        // aspect ratio), then the two densities.
        if (marker == 0xE0 && !d.density && len >= 16 && f.substr(pos + 4, 5) == std::string_view("JFIF\0", 5)) {
            const uint8_t units = uint8_t(f[pos + 11]);
            const uint32_t x = uint32_t(uint8_t(f[pos + 12])) << 8 | uint8_t(f[pos + 13]);
            const uint32_t y = uint32_t(uint8_t(f[pos + 14])) << 8 | uint8_t(f[pos + 15]);
            if ((units == 1 || units == 2) && x > 0 && y > 0)
                d.density = PixelDensity{units == 1 ? PixelDensity::Unit::Inch : PixelDensity::Unit::Centimetre,
                                         x, 1, y, 1};
        }
        // Moves the insertion point past APP0 segments only while nothing else has come before
        // them. With a 16-byte JFIF segment at offset 2, a new EXIF segment goes in at 2 + 2 + 16
        // = 20.
        if (marker == 0xE0 && leading_app0) {
            d.insert_at = pos + 2 + len;
        } else {
            leading_app0 = false;
        }
        // The first EXIF segment wins. Ten bytes lie before its block: marker (2), length (2) and
        // the "Exif" header (6); the length counts the last eight of them.
        if (marker == 0xE1 && !d.found && len >= 8 && f.substr(pos + 4, 6) == std::string_view("Exif\0\0", 6)) {
            d.found = true;
            d.holder_at = pos;
            d.block_at = pos + 10;
            d.block_len = len - 8;
        }
        if (marker == 0xE2 && len >= 2 + 12 && f.substr(pos + 4, 12) == std::string_view("ICC_PROFILE\0", 12))
            d.has_icc = true;
        // Multi-picture data counts the pictures after the image from its own
        // header: a segment between the two must keep its length.
        if (marker == 0xE2 && len >= 2 + 4 && f.substr(pos + 4, 4) == std::string_view("MPF\0", 4))
            mpf = true;
        if (marker == 0xE1 && len >= 2 + kJpegXmpHeader.size() && d.xmp.size() < kMaxXmpPackets &&
            f.substr(pos + 4, kJpegXmpHeader.size()) == kJpegXmpHeader)
            d.xmp.push_back({DxXmp::Frame::JpegSegment, pos, pos + 4 + kJpegXmpHeader.size(),
                             len - 2 - kJpegXmpHeader.size(),
                             mpf ? "JPEG 里 XMP 之前有多图数据，XMP 变长会让它指错位置" : nullptr});
        pos += 2 + len;
    }
    // Looked for even when there is no EXIF yet, since inserting a segment moves the trailer as
    // well.
    dx_afcp(f, d.trailer);
    return std::nullopt;
}

// Walks the chunks to IEND, remembering the first eXIf chunk and the first text chunk that holds
// EXIF. Which of the two counts is decided after the walk, because they can come in either order.
template <class B>
std::optional<std::string> dx_png(const B& f, DxFound& d) {
    d.kind = DxKind::Png;
    // A PNG chunk's length may not go beyond 2^31 - 1.
    d.max_block = 0x7FFFFFFF;
    uint64_t pos = 8;
    // Zero means none was found; no chunk can start there, as the signature takes the first 8
    // bytes.
    uint64_t text_at = 0, text_len = 0;
    for (std::size_t n = 0; pos < f.size(); ++n) {
        if (n > kMaxChunks) return "PNG 的块多得不合理";
        // Length, type and CRC make 12 bytes even for an empty chunk. Both tests subtract from
        // what is left, so a huge length cannot wrap the sum.
        if (f.size() - pos < 12) return "PNG 的一个块被截断了";
        const uint32_t len = dx_be32(f, pos);
        if (f.size() - pos - 12 < len) return "PNG 的一个块被截断了";
        const std::string_view type = f.substr(pos + 4, 4);
        if (n == 0 && type != "IHDR") return "PNG 缺少开头的 IHDR 块";
        // Right behind IHDR a new eXIf chunk stands before the image data.
        if (n == 0) d.insert_at = pos + 12 + len;
        if (type == "eXIf" && !d.found) {
            d.found = true;
            d.holder_at = pos;
            d.block_at = pos + 8;
            d.block_len = len;
        }
        // The first 22 bytes of the data are enough to tell such a chunk; the whole text is
        // decoded only after the walk, and only when no eXIf chunk exists.
        if ((type == "tEXt" || type == "zTXt" || type == "iTXt") && !text_at && len >= 22 &&
            png_exif_text_chunk(type, f.substr(pos + 8, 22))) {
            text_at = pos;
            text_len = len;
        }
        if (type == "iCCP") d.has_icc = true;
        if (type == "iTXt" && len >= 18 && d.xmp.size() < kMaxXmpPackets &&
            f.substr(pos + 8, 18) == std::string_view("XML:com.adobe.xmp\0", 18))
            d.xmp.push_back({DxXmp::Frame::PngChunk, pos, pos + 8, len, nullptr});
        // pHYs: dots per metre (unit 1) on each axis, which are hundredths of dots per centimetre.
        if (type == "pHYs" && len >= 9 && !d.density) {
            const uint32_t x = dx_be32(f, pos + 8), y = dx_be32(f, pos + 12);
            if (uint8_t(f[pos + 16]) == 1 && x > 0 && y > 0)
                d.density = PixelDensity{PixelDensity::Unit::Centimetre, x, 100, y, 100};
        }
        // Widened first: 12 plus a 32-bit length could wrap and send the walk backwards.
        pos += 12 + uint64_t(len);
        if (type == "IEND") break;
    }
    if (!text_at) return std::nullopt;
    if (d.found) {
        // The eXIf chunk is what readers take first; the other copy stays as it is.
        d.twice = true;
        return std::nullopt;
    }
    // Tested before the text is decoded, so that the size in the file does not decide how much
    // work is done.
    if (text_len > kPngTextExifChunkLimit) return "PNG 里的 EXIF 文本大得不合理";
    auto block = png_exif_text_block(f.substr(text_at + 4, 4), f.substr(text_at + 8, text_len));
    if (!block) return "PNG 里以文本保存的 EXIF 读不懂";
    d.found = true;
    d.text_block = std::move(*block);
    // For a block in text form the holder is the place that counts; block_at and block_len stay 0,
    // since the block's bytes do not lie in the file as such.
    d.holder_at = text_at;
    d.holder_len = 12 + text_len;
    d.max_block = kPngTextExifLimit;
    return std::nullopt;
}

// Walks the chunks inside the RIFF size. Bytes behind it are not looked at, and insertions go no
// further than its end.
template <class B>
std::optional<std::string> dx_webp(const B& f, DxFound& d) {
    d.kind = DxKind::Webp;
    const uint64_t riff = dx_le32(f, 4);
    // The RIFF size counts from byte 8 and includes "WEBP", hence at least 4. This also gives
    // riff_end >= 12, which later subtractions need.
    if (riff < 4 || riff > f.size() - 8) return "WebP 文件被截断了";
    d.riff_end = 8 + riff;
    d.insert_at = d.riff_end;
    d.max_block = 0xFFFFFF00u;
    uint64_t pos = 12;
    for (std::size_t n = 0; pos < d.riff_end; ++n) {
        if (n > kMaxChunks) return "WebP 的块多得不合理";
        if (d.riff_end - pos < 8) return "WebP 的一个块被截断了";
        const uint32_t size = dx_le32(f, pos + 4);
        if (d.riff_end - pos - 8 < size) return "WebP 的一个块被截断了";
        const std::string_view type = f.substr(pos, 4);
        // The extended header counts only as the first chunk; its data must reach 10 bytes, of
        // which the first holds the flags.
        if (type == "VP8X" && n == 0 && size >= 10) {
            d.vp8x = true;
            d.vp8x_data = pos + 8;
        }
        if (type == "ICCP") d.has_icc = true;
        if (type == "XMP " && d.xmp.size() < kMaxXmpPackets)
            d.xmp.push_back({DxXmp::Frame::WebpChunk, pos, pos + 8, size, nullptr});
        // EXIF goes in front of XMP, the order the WebP container asks for. Only the first XMP
        // chunk moves the point.
        if (type == "XMP " && d.insert_at == d.riff_end) d.insert_at = pos;
        if (type == "EXIF" && !d.found) {
            d.found = true;
            d.holder_at = pos;
            // Some writers put the JPEG-style "Exif" header in front of the block. It is left out
            // of the block but stays in the chunk, so the chunk's own length, not block_len, must
            // be used when the chunk is resized.
            uint64_t skip = size >= 6 && f.substr(pos + 8, 6) == std::string_view("Exif\0\0", 6) ? 6 : 0;
            d.block_at = pos + 8 + skip;
            d.block_len = size - skip;
        }
        // Chunks are padded to an even length. The last one may lack its pad byte, so the step is
        // capped at the RIFF's end; otherwise the loop's next subtraction could go wrong.
        uint64_t next = pos + 8 + size + (size & 1);
        pos = std::min(next, d.riff_end);
    }
    return std::nullopt;
}

// Leaves the box structure to the HEIF code and takes from it where the items lie. The XMP is
// gathered before the test for an EXIF item, so a file without EXIF still gets its XMP dates
// changed.
template <class B>
std::optional<std::string> dx_heif(const B& f, DxFound& d) {
    d.kind = DxKind::Heif;
    auto item = heif_exif_item(f);
    if (!item) return item.error();
    d.has_icc = heif_colour_not_srgb(f);
    // XMP the walk cannot find is left as it is, as are the dates in it.
    if (auto items = heif_xmp_items(f))
        for (const HeifExtent& x : *items)
            if (d.xmp.size() < kMaxXmpPackets)
                d.xmp.push_back({DxXmp::Frame::InPlace, x.start, x.start, x.length});
    if (!*item) return std::nullopt;
    const HeifExtent x = **item;
    if (x.length < 4) return "HEIF 的 Exif 项太短";
    // The item starts with a 4-byte count of what to skip before the TIFF header. A count of 6,
    // for "Exif\0\0", makes a prefix of 10 bytes, and the block starts 10 bytes into the item.
    const uint32_t skip = dx_be32(f, x.start);
    if (skip > x.length - 4) return "HEIF 的 Exif 项的头指到了项外面";
    d.found = true;
    d.item_at = x.start;
    d.item_prefix = 4 + uint64_t(skip);
    d.block_at = x.start + 4 + skip;
    d.block_len = x.length - 4 - skip;
    return std::nullopt;
}

// Tells the container by its content, not by a file name. Each branch asks for a least size first,
// which its walk then takes for granted.
template <class B>
WalkResult<DxFound> dx_locate(const B& f) {
    DxFound d;
    std::optional<std::string> bad;
    if (f.size() >= 3 && uint8_t(f[0]) == 0xFF && uint8_t(f[1]) == 0xD8 && uint8_t(f[2]) == 0xFF) {
        bad = dx_jpeg(f, d);
    } else if (f.size() >= 8 && (f.substr(0, 4) == std::string_view("II*\0", 4) ||
                                 f.substr(0, 4) == std::string_view("MM\0*", 4))) {
        // The block is the file itself, so block_at stays 0 and offsets in the block are offsets
        // in the file.
        d.kind = DxKind::Tiff;
        d.found = true;
        dx_afcp(f, d.trailer);
        // Growth goes in front of a trailer, which moves with it.
        d.block_len = d.trailer.found && !d.trailer.broken ? d.trailer.start : f.size();
        if (auto x = tiff_xmp_value(f))
            d.xmp.push_back({DxXmp::Frame::InPlace, x->first, x->first, x->second});
    } else if (f.size() >= 8 && f.substr(0, 8) == std::string_view("\x89PNG\r\n\x1A\n", 8)) {
        bad = dx_png(f, d);
    } else if (f.size() >= 20 && f.substr(0, 4) == "RIFF" && f.substr(8, 4) == "WEBP") {
        bad = dx_webp(f, d);
    } else if (f.size() >= 16 && f.substr(4, 4) == "ftyp") {
        // Taken for whatever file has "ftyp" at byte 4; whether its items can be read is up to the
        // HEIF code.
        bad = dx_heif(f, d);
    } else {
        return WalkError(std::string(kNotOneOfFive));
    }
    // A walk that failed may have filled part of `d`, so nothing of it is handed on.
    if (bad) return WalkError(*bad);
    return d;
}

// The WebP canvas of a simple (VP8 or VP8L) file, for the VP8X chunk it needs
// before it can carry EXIF.
template <class B>
std::optional<std::string> webp_vp8x_for(const B& f, const DxFound& d, std::string& chunk) {
    // riff_end is at least 12, so the subtraction cannot wrap; the check makes sure of a chunk's
    // type and size.
    if (d.riff_end - d.first_chunk < 8) return "WebP 里没有图像数据";
    const std::string_view type = f.substr(d.first_chunk, 4);
    const uint32_t size = dx_le32(f, d.first_chunk + 4);
    const uint64_t data = d.first_chunk + 8;
    uint32_t w = 0, h = 0;
    bool alpha = false;
    // A VP8 key frame has a 3-byte frame tag, then this start code, then width and height.
    if (type == "VP8 " && size >= 10 && f.substr(data + 3, 3) == std::string_view("\x9D\x01\x2A", 3)) {
        // The low 14 bits are the size; the two above them are a scaling hint that must not get
        // into the canvas.
        w = (uint32_t(uint8_t(f[data + 6])) | uint32_t(uint8_t(f[data + 7])) << 8) & 0x3FFF;
        h = (uint32_t(uint8_t(f[data + 8])) | uint32_t(uint8_t(f[data + 9])) << 8) & 0x3FFF;
    } else if (type == "VP8L" && size >= 5 && uint8_t(f[data]) == 0x2F) {
        // After the signature byte come width - 1 and height - 1 in 14 bits each, then one bit for
        // alpha. The two sizes need the 1 added back.
        const uint32_t bits = dx_le32(f, data + 1);
        w = (bits & 0x3FFF) + 1;
        h = ((bits >> 14) & 0x3FFF) + 1;
        alpha = (bits >> 28) & 1;
    } else {
        return "这种 WebP 的结构不能安全地加入 EXIF";
    }
    if (w == 0 || h == 0) return "WebP 没有画布尺寸";
    // Flags: 0x08 announces EXIF, 0x10 alpha. Losing the alpha bit could make a reader treat a
    // transparent picture as opaque.
    std::string body(1, char(0x08 | (alpha ? 0x10 : 0)));
    body += std::string(3, '\0');
    // The canvas is stored less one in 3 bytes each: 640 x 480 becomes 7F 02 00 and DF 01 00. The
    // zero test above keeps this from wrapping.
    body += dx_enc_le(w - 1, 3) + dx_enc_le(h - 1, 3);
    chunk = "VP8X" + dx_enc_le(body.size(), 4) + body;
    return std::nullopt;
}

// The block as changed, copied whole (for a container that frames it whole).
template <class B>
WalkResult<std::string> dx_new_block(const B& f, const DxFound& d, const TiffChange& change) {
    // With no block in the file, the tail is the complete new block.
    if (!d.found) return change.tail;
    if (d.text_block) return changed_block(*d.text_block, change);
    if (d.block_len > kMaxCopiedBlock) return WalkError(std::string("EXIF 数据大得不合理"));
    return changed_block(std::string(f.substr(d.block_at, d.block_len)), change);
}

// Turns offsets inside the block into offsets in the file. The order is kept, so callers need only
// put the edits before and after it in the right place.
void shifted(const TiffChange& change, uint64_t base, std::vector<ByteEdit>& out) {
    for (const ByteEdit& e : change.edits) out.push_back({base + e.offset, e.old_len, e.bytes});
}

// Puts the block's change into the container's framing. Each case pushes its edits in rising
// offset, since the result is checked for that order and not sorted unless a trailer has to move.
// The block's size limit was already applied through max_block when the change was made.
template <class B>
WalkResult<std::vector<ByteEdit>> dx_container_edits(const B& f, const DxFound& d, const TiffChange& change) {
    std::vector<ByteEdit> edits;
    if (change.unchanged()) return edits;
    const std::string_view tail = change.tail;
    switch (d.kind) {
        case DxKind::Jpeg:
            if (!d.found) {
                if (tail.size() > kJpegMaxBlock) return WalkError(std::string("新的 EXIF 数据放不进 JPEG 的一个段"));
                // The length counts itself, the header and the block but not the marker: a block
                // of 100 bytes gives 108, and the file grows by 110.
                std::string seg = "\xFF\xE1" + dx_enc_be(2 + 6 + tail.size(), 2) + std::string("Exif\0\0", 6);
                seg += tail;
                edits.push_back({d.insert_at, 0, std::move(seg)});
                break;
            }
            if (change.empty_block) {
                // Takes out the whole segment, marker included: a segment without a block would be
                // of no use.
                edits.push_back({d.holder_at, 2 + 8 + d.block_len, ""});
                break;
            }
            // Needed only for growth; edits inside the block keep its length, and then the
            // segment's header is not touched at all.
            if (!tail.empty()) edits.push_back({d.holder_at + 2, 2, dx_enc_be(2 + 6 + d.block_len + tail.size(), 2)});
            shifted(change, d.block_at, edits);
            if (!tail.empty()) edits.push_back({d.block_at + d.block_len, 0, std::string(tail)});
            break;
        case DxKind::Tiff:
            shifted(change, 0, edits);
            // block_len is the start of a readable trailer or else the end of the file, so new
            // data lands behind the picture and before the trailer.
            if (!tail.empty()) edits.push_back({d.block_len, 0, std::string(tail)});
            break;
        case DxKind::Png: {
            if (d.twice) return WalkError(std::string("PNG 里同时有两份 EXIF，只改其中一份会让两份说法不一"));
            if (!d.found) {
                // png_chunk supplies length, type and CRC around the block.
                edits.push_back({d.insert_at, 0, png_chunk("eXIf", tail)});
                break;
            }
            if (d.text_block) {
                // The text is compressed as a whole: the chunk is written anew, in
                // the form it was found in.
                if (change.empty_block) {
                    edits.push_back({d.holder_at, d.holder_len, ""});
                    break;
                }
                auto nb = dx_new_block(f, d, change);
                if (!nb) return WalkError(nb.error());
                edits.push_back({d.holder_at, d.holder_len, png_exif_text_chunk_for(*nb)});
                break;
            }
            if (change.empty_block) {
                edits.push_back({d.holder_at, 12 + d.block_len, ""});
                break;
            }
            // The complete block is needed even for a change of a few bytes, because the CRC is
            // computed over all of it.
            auto nb = dx_new_block(f, d, change);
            if (!nb) return WalkError(nb.error());
            if (!tail.empty()) edits.push_back({d.holder_at, 4, dx_enc_be(nb->size(), 4)});
            shifted(change, d.block_at, edits);
            // The chunk's CRC covers its data: it changes with any byte of it.
            std::string framed = png_chunk("eXIf", *nb);
            // The tail and the new CRC replace the old CRC in one edit. Two edits at this offset
            // would have to be kept in the right order by everyone who handles the list.
            edits.push_back({d.block_at + d.block_len, 4, std::string(tail) + framed.substr(framed.size() - 4)});
            break;
        }
        case DxKind::Webp: {
            if (!d.found) {
                std::string chunk = "EXIF" + dx_enc_le(tail.size(), 4);
                chunk += tail;
                // The pad byte is not counted in the chunk's size but is counted in the RIFF's, so
                // it is added after the size was written.
                if (tail.size() & 1) chunk += '\0';
                std::string vp8x;
                if (!d.vp8x)
                    if (auto bad = webp_vp8x_for(f, d, vp8x)) return WalkError(*bad);
                // The old RIFF size is riff_end - 8; everything inserted adds to it, a new VP8X
                // chunk too.
                const uint64_t riff = uint64_t(d.riff_end - 8) + chunk.size() + vp8x.size();
                if (riff > 0xFFFFFFFFu) return WalkError(std::string("WebP 文件太大"));
                edits.push_back({4, 4, dx_enc_le(riff, 4)});
                // An extended file only gets its EXIF flag set; a simple one gets the VP8X chunk
                // in front, with the flag already in it.
                if (d.vp8x)
                    edits.push_back({d.vp8x_data, 1, std::string(1, char(uint8_t(f[d.vp8x_data]) | 0x08))});
                else
                    edits.push_back({d.first_chunk, 0, vp8x});
                edits.push_back({d.insert_at, 0, std::move(chunk)});
                break;
            }
            // Read from the chunk, because block_len leaves out an "Exif" header that was skipped.
            const uint64_t data_len = dx_le32(f, d.holder_at + 4);
            const uint64_t data_end = d.holder_at + 8 + data_len;
            // 1 for an odd chunk that has its pad byte, 0 for an even one or one that ends the
            // RIFF without it. Counting a missing byte would put the edit past the RIFF's end.
            const uint64_t old_pad = std::min<uint64_t>(data_len & 1, d.riff_end - data_end);
            if (change.empty_block) {
                edits.push_back({4, 4, dx_enc_le(uint64_t(d.riff_end - 8) - 8 - data_len - old_pad, 4)});
                // The flag goes with the chunk; otherwise the header would announce EXIF that is
                // gone.
                if (d.vp8x)
                    edits.push_back({d.vp8x_data, 1, std::string(1, char(uint8_t(f[d.vp8x_data]) & ~0x08))});
                edits.push_back({d.holder_at, 8 + data_len + old_pad, ""});
                break;
            }
            if (!tail.empty()) {
                const uint64_t new_len = data_len + tail.size();
                // The old pad goes and a new one may come. Data of 101 bytes with its pad, grown
                // by 21, becomes 122 without one: the RIFF grows by 21 - 1 = 20.
                const uint64_t riff = uint64_t(d.riff_end - 8) - old_pad + tail.size() + (new_len & 1);
                if (riff > 0xFFFFFFFFu) return WalkError(std::string("WebP 文件太大"));
                edits.push_back({4, 4, dx_enc_le(riff, 4)});
                edits.push_back({d.holder_at + 4, 4, dx_enc_le(new_len, 4)});
            }
            shifted(change, d.block_at, edits);
            if (!tail.empty()) {
                std::string grown(tail);
                if ((data_len + tail.size()) & 1) grown += '\0';
                // The old pad must be replaced, not kept, or it would lie in the middle of the
                // grown data.
                edits.push_back({data_end, old_pad, std::move(grown)});
            }
            break;
        }
        case DxKind::Heif: {
            // Without growth the item keeps its length, so the bytes can be changed where they are
            // and no box needs touching.
            if (d.found && tail.empty()) {
                shifted(change, d.block_at, edits);
                break;
            }
            auto nb = dx_new_block(f, d, change);
            if (!nb) return WalkError(nb.error());
            // An existing item keeps its prefix byte for byte. A new one gets a skip count of 6
            // and the "Exif" header it skips.
            std::string payload = d.found ? std::string(f.substr(d.item_at, d.item_prefix))
                                          : std::string("\0\0\0\6Exif\0\0", 10);
            payload += *nb;
            return heif_exif_item_edits(f, payload);
        }
    }
    return edits;
}

// The trailer's offsets moved by what the edits in front of it add.
WalkResult<std::vector<ByteEdit>> dx_move_trailer(std::vector<ByteEdit> edits, const DxTrailer& t) {
    if (!t.found) return edits;
    // Signed, as removing a block makes the file shorter.
    int64_t delta = 0;
    for (const ByteEdit& e : edits) delta += int64_t(e.bytes.size()) - int64_t(e.old_len);
    // With the size unchanged the trailer stays where it is, so its offsets still hold and it does
    // not matter whether it reads.
    if (delta == 0) return edits;
    if (t.broken) return WalkError(std::string(t.broken));
    // Each edit must end at or before the trailer's start. An insertion exactly there is allowed,
    // since it pushes the trailer back whole; that is where a TIFF grows.
    for (const ByteEdit& e : edits)
        if (e.offset + e.old_len > t.start || (e.offset == t.start && e.old_len > 0))
            return WalkError(std::string("改动会碰到文件末尾附加的 AFCP 数据"));
    // Adding 40 bytes to the file turns an offset of 5000 into 5040. `at` itself is not moved,
    // because edits are placed by the original's offsets.
    for (const auto& [at, value] : t.fields) {
        const int64_t moved = int64_t(value) + delta;
        if (moved < 0 || moved > int64_t(0xFFFFFFFFu)) return WalkError(std::string(kBrokenTrailer));
        edits.push_back({at, 4, t.le ? dx_enc_le(uint64_t(moved), 4) : dx_enc_be(uint64_t(moved), 4)});
    }
    // The footer's field was noted first but lies last. The sort must be stable: edits at one
    // offset, such as two insertions, have to keep their order.
    std::stable_sort(edits.begin(), edits.end(),
                     [](const ByteEdit& a, const ByteEdit& b) { return a.offset < b.offset; });
    return edits;
}

// One XMP packet as read: where it lies, its text, and its date fields when it
// reads (`unread`: it does not, yet mentions dates).
struct DxPacket {
    // Points into DxFound::xmp, so that list must outlive the packets and must not change while
    // they are used.
    const DxXmp* holder = nullptr;
    // Where the text lies in the file; for a PNG this is behind the keyword and the other fields
    // of the chunk, unlike DxXmp's values.
    uint64_t at = 0, len = 0;
    bool compressed = false;  // a PNG's compressed text: read, never changed
    uint64_t text_at = 0;     // PNG: where the text starts in the chunk's data
    std::string text;
    std::optional<XmpPacket> parsed;
    bool unread = false;
};

// Reads the text of each packet and parses it. The result follows the order of d.xmp, and on it
// rests the numbering of the fields in the lists made from it.
template <class B>
std::vector<DxPacket> dx_packets(const B& f, const DxFound& d) {
    std::vector<DxPacket> out;
    for (const DxXmp& x : d.xmp) {
        DxPacket p;
        p.holder = &x;
        p.at = x.at;
        p.len = x.len;
        // Too large to read, but still reported as unread, so that the caller learns that dates in
        // it may have stayed.
        if (x.len > kMaxXmpPacket + 4096) {
            p.unread = true;
            out.push_back(std::move(p));
            continue;
        }
        if (x.frame == DxXmp::Frame::PngChunk) {
            const std::string_view data = f.substr(x.at, x.len);
            auto text = png_xmp_text("iTXt", data);
            if (!text) continue;
            p.text_at = text->text_at;
            p.at = x.at + text->text_at;
            p.len = x.len - text->text_at;
            p.compressed = text->compressed;
            // Offsets in the inflated text mean nothing in the file, which is why dx_xmp_plan
            // keeps such a packet unchanged.
            if (p.compressed) {
                auto inflated = png_inflated_text(data.substr(text->text_at), kMaxXmpPacket);
                if (!inflated) continue;
                p.text = std::move(*inflated);
            } else {
                p.text = std::string(data.substr(text->text_at));
            }
        } else {
            p.text = std::string(f.substr(x.at, x.len));
        }
        auto parsed = read_xmp_packet(p.text);
        if (parsed)
            p.parsed = std::move(*parsed);
        else
            p.unread = xmp_mentions_dates(p.text);
        out.push_back(std::move(p));
    }
    return out;
}

// One flat list over all packets that parsed. A field is known by its place in it, so planning and
// checking must build it in the same way.
std::vector<XmpDate> dx_fields(const std::vector<DxPacket>& packets) {
    std::vector<XmpDate> out;
    for (const DxPacket& p : packets)
        if (p.parsed)
            for (const XmpDateField& f : p.parsed->fields) out.push_back({f.name, f.value});
    return out;
}

// The `nth` field named `name` of a list, if it has one.
const XmpDate* dx_nth(const std::vector<XmpDate>& fields, const std::string& name,
                      std::size_t nth) {
    for (const XmpDate& f : fields)
        if (f.name == name && nth-- == 0) return &f;
    return nullptr;
}

// The new value of each field of the file (nullopt: it stays).
std::vector<std::optional<std::string>> dx_xmp_values(const std::vector<XmpDate>& fields,
                                                      const XmpDateChange& change) {
    std::vector<std::optional<std::string>> out(fields.size());
    for (std::size_t k = 0; k < fields.size(); ++k) {
        const XmpDate& f = fields[k];
        // A new date goes into every field; its old value is passed along, as the new one is
        // formed from both.
        if (change.date) {
            out[k] = xmp_date_value(f.value, *change.date, change.offset);
            continue;
        }
        if (!change.saved) continue;
        std::size_t nth = 0;
        // Counts the fields of this name before this one. In the list A, B, A the last has nth = 1
        // and so takes the second saved A.
        for (std::size_t j = 0; j < k; ++j) nth += fields[j].name == f.name;
        const XmpDate* saved = dx_nth(*change.saved, f.name, nth);
        if (!saved) continue;
        // `left` holds the values the earlier change left behind. A field that no longer has that
        // value was changed since, and is not overwritten.
        if (change.left) {
            const XmpDate* left = dx_nth(*change.left, f.name, nth);
            if (!left || left->value != f.value) continue;
        }
        out[k] = saved->value;
    }
    return out;
}

// The edits that give the file's XMP date fields their new values, and what
// they add to a WebP's RIFF size.
struct DxXmpPlan {
    std::vector<ByteEdit> edits;
    // Kept apart from the edits, because the EXIF change may rewrite the same size field;
    // dx_with_xmp adds the two together.
    uint64_t riff_growth = 0;
    // The field list as read, and as it should read afterwards. Packets that are kept have the
    // same values in both.
    std::vector<XmpDate> before, after;
    std::string kept;
};

// Plans packet by packet: a packet that cannot take its new values is skipped with a reason, and
// the others still change.
template <class B>
DxXmpPlan dx_xmp_plan(const B& f, const DxFound& d, const XmpDateChange& change) {
    DxXmpPlan plan;
    const std::vector<DxPacket> packets = dx_packets(f, d);
    plan.before = dx_fields(packets);
    plan.after = plan.before;
    const auto values = dx_xmp_values(plan.before, change);
    auto keep = [&](const char* why) {
        if (plan.kept.empty()) plan.kept = why;
    };
    std::size_t first = 0;  // the packet's first field in the file's list
    for (const DxPacket& p : packets) {
        // Such a packet put no fields into the flat list, so `first` must not advance. Every other
        // way out of this turn has to add `count`, or later packets would get the wrong values.
        if (!p.parsed) {
            if (p.unread && change.date) keep("XMP 数据包读不懂，或大得不合理");
            continue;
        }
        std::vector<std::pair<std::size_t, std::string>> mine;
        for (std::size_t k = 0; k < p.parsed->fields.size(); ++k)
            if (values[first + k]) mine.emplace_back(k, *values[first + k]);
        const std::size_t count = p.parsed->fields.size();
        const XmpPacketChange ch = xmp_packet_change(*p.parsed, mine);
        if (ch.edits.empty()) {
            first += count;
            continue;
        }
        const DxXmp& h = *p.holder;
        std::vector<ByteEdit> frame;
        const uint64_t growth = uint64_t(ch.growth);
        if (p.compressed) {
            keep("PNG 里的 XMP 是压缩保存的，不能在原处改动");
            first += count;
            continue;
        }
        // Without growth the packet's own padding absorbed the change, and the container's lengths
        // stay right.
        if (growth > 0) {
            switch (h.frame) {
                case DxXmp::Frame::InPlace:
                    keep("XMP 数据包没有留出足够的空白，这种文件里它又不能变长");
                    break;
                case DxXmp::Frame::JpegSegment:
                    if (h.fixed) {
                        keep(h.fixed);
                    } else if (p.len + growth > kJpegMaxXmp) {
                        keep("XMP 数据包变长后放不进 JPEG 的一个段");
                    } else {
                        // The whole length is written anew: a packet of 3000 bytes growing by 50
                        // gives 2 + 29 + 3050 = 3081.
                        frame.push_back({h.holder_at + 2, 2,
                                         dx_enc_be(2 + kJpegXmpHeader.size() + p.len + growth, 2)});
                    }
                    break;
                case DxXmp::Frame::WebpChunk: {
                    const uint64_t new_len = p.len + growth;
                    const uint64_t data_end = h.at + h.len;
                    const uint64_t old_pad = std::min<uint64_t>(h.len & 1, d.riff_end - data_end);
                    const uint64_t new_pad = new_len & 1;
                    frame.push_back({h.holder_at + 4, 4, dx_enc_le(new_len, 4)});
                    // After an insertion at the packet's end, which is the chunk's.
                    frame.push_back({data_end, old_pad, std::string(new_pad, '\0')});
                    // A packet of 101 bytes with its pad, grown by 3, becomes 104 without one: the
                    // RIFF gains 3 + 0 - 1 = 2. As growth is at least 1 here, the unsigned sum
                    // cannot wrap.
                    plan.riff_growth += growth + new_pad - old_pad;
                    break;
                }
                case DxXmp::Frame::PngChunk:
                    // h.len is the chunk's whole data, keyword and flags included, since that is
                    // what its length field counts.
                    if (h.len + growth > 0x7FFFFFFF)
                        keep("XMP 数据包变长后放不进 PNG 的一个块");
                    else
                        frame.push_back({h.holder_at, 4, dx_enc_be(h.len + growth, 4)});
                    break;
            }
            // No new length was made, so the growth was refused above and the packet stays as it
            // is.
            if (frame.empty()) {
                first += count;
                continue;
            }
        }
        for (const ByteEdit& e : ch.edits)
            plan.edits.push_back({p.at + e.offset, e.old_len, e.bytes});
        if (h.frame == DxXmp::Frame::PngChunk) {
            // The chunk's CRC covers its data: it changes with any byte of it.
            const std::string data =
                std::string(f.substr(h.at, p.text_at)) + apply_byte_edits(p.text, ch.edits);
            const std::string framed = png_chunk("iTXt", data);
            frame.push_back({h.at + h.len, 4, framed.substr(framed.size() - 4)});
        }
        // Added after the packet's own edits, so that at the packet's end the stable sort below
        // leaves inserted text before the pad byte.
        for (ByteEdit& e : frame) plan.edits.push_back(std::move(e));
        // Done only here, past every refusal, so that `after` promises just what the edits really
        // do.
        for (const auto& [k, value] : mine) plan.after[first + k].value = value;
        first += count;
    }
    std::stable_sort(plan.edits.begin(), plan.edits.end(),
                     [](const ByteEdit& a, const ByteEdit& b) { return a.offset < b.offset; });
    return plan;
}

// The file's edits with the XMP's merged in; a WebP's RIFF size takes the
// growth of both.
WalkResult<std::vector<ByteEdit>> dx_with_xmp(const DxFound& d, std::vector<ByteEdit> edits,
                                              DxXmpPlan& xmp) {
    if (xmp.riff_growth > 0) {
        auto riff = std::find_if(edits.begin(), edits.end(),
                                 [](const ByteEdit& e) { return e.offset == 4 && e.old_len == 4; });
        // If the EXIF change already rewrote the RIFF size, its new value is the base: old size
        // 1000, EXIF growth 20 and XMP growth 2 must give 1022, in one edit.
        const uint64_t was = riff == edits.end() ? d.riff_end - 8 : dx_le32(riff->bytes, 0);
        if (was + xmp.riff_growth > 0xFFFFFFFFu) return WalkError(std::string("WebP 文件太大"));
        if (riff == edits.end())
            xmp.edits.insert(xmp.edits.begin(),
                             ByteEdit{4, 4, dx_enc_le(was + xmp.riff_growth, 4)});
        else
            riff->bytes = dx_enc_le(was + xmp.riff_growth, 4);
    }
    // At one offset, bytes put at a packet's end go in before what the EXIF
    // inserts there (a TIFF's packet may end where its block grows); a length the
    // packet's holder takes anew goes after the EXIF block put in front of it.
    std::vector<ByteEdit> merged;
    merged.reserve(edits.size() + xmp.edits.size());
    auto x = xmp.edits.begin();
    for (ByteEdit& e : edits) {
        // Merges two sorted lists; neither is sorted again, so both must come in order.
        for (; x != xmp.edits.end() &&
               (x->offset < e.offset || (x->offset == e.offset && x->old_len == 0));
             ++x)
            merged.push_back(std::move(*x));
        merged.push_back(std::move(e));
    }
    for (; x != xmp.edits.end(); ++x) merged.push_back(std::move(*x));
    xmp.edits.clear();
    return merged;
}

// The pointer goes into `tags` and lives no longer than it; null when the tag is not there.
const SavedDateTag* find_saved(const SavedDateTags& tags, DateTag t) {
    for (const auto& s : tags)
        if (s.tag == t) return &s;
    return nullptr;
}

template <class B>
WalkResult<SavedDateTags> date_tags_in(const B& file) {
    auto d = dx_locate(file);
    if (!d) return WalkError(d.error());
    // A picture without EXIF is no error: it simply has no date tags.
    if (!d->found) return SavedDateTags{};
    if (d->text_block) return tiff_date_tags(std::string_view(*d->text_block));
    return tiff_date_tags(window(file, d->block_at, d->block_len));
}

// The dates and their change in the block, wherever the container keeps it.
template <class Block>
WalkResult<std::pair<SavedDateTags, TiffChange>> block_change(const Block& block,
                                                              std::span<const DateTagTarget> targets,
                                                              const TiffDateOptions& options) {
    auto before = tiff_date_tags(block);
    if (!before) return WalkError(before.error());
    auto change = tiff_date_change(block, targets, options);
    if (!change) return WalkError(change.error());
    return std::pair(std::move(*before), std::move(*change));
}

// The one path to a plan. It only reads the file; an error means nothing can be done, while a mere
// XMP problem is told in xmp_kept and the EXIF change goes on.
template <class B>
WalkResult<DatePlan> plan_in(const B& file, std::span<const DateTagTarget> targets, const DatePlanOptions& options) {
    auto d = dx_locate(file);
    if (!d) return WalkError(d.error());
    TiffDateOptions to;
    to.max_size = d->max_block;
    to.unmake = options.unmake;
    to.fill.container = d->kind == DxKind::Jpeg   ? NewIfdTags::Container::Jpeg
                        : d->kind == DxKind::Tiff ? NewIfdTags::Container::Tiff
                                                  : NewIfdTags::Container::Other;
    to.fill.width = options.width;
    to.fill.height = options.height;
    to.fill.has_icc = d->has_icc;
    to.fill.density = d->density;
    // The text block is already decoded in memory, other blocks are read through a window on the
    // file. With no block the window is empty, and the change then brings a new block in its tail.
    auto found = d->text_block
                     ? block_change(std::string_view(*d->text_block), targets, to)
                     : block_change(window(file, d->found ? d->block_at : 0, d->found ? d->block_len : 0), targets, to);
    if (!found) return WalkError(found.error());
    auto& [before, change] = *found;
    auto edits = dx_container_edits(file, *d, change);
    if (!edits) return WalkError(edits.error());
    DxXmpPlan xmp = dx_xmp_plan(file, *d, options.xmp);
    // Must be asked before the merge, which empties xmp.edits.
    const bool xmp_changes = !xmp.edits.empty();
    // The EXIF edits are copied in here, not moved, because the fallback below needs them without
    // the XMP.
    auto merged = dx_with_xmp(*d, *edits, xmp);
    auto moved =
        merged ? dx_move_trailer(std::move(*merged), d->trailer) : WalkError(merged.error());
    if (xmp_changes && (!moved || !byte_edits_well_formed(*moved, file.size()))) {
        // Packets that lie over each other or over the EXIF (a broken HEIF's
        // items), or a growth the file cannot take: the date still goes into
        // the EXIF, the XMP stays as it is.
        xmp.after = xmp.before;
        xmp.kept = "改动 XMP 会碰到文件里别的数据";
        // Planned again from the EXIF edits alone, since the trailer's shift is different without
        // the XMP's growth.
        moved = dx_move_trailer(std::move(*edits), d->trailer);
    }
    if (!moved) return WalkError(moved.error());
    // Guards the fallback and the plans without XMP too; apply_byte_edits expects the caller to
    // have checked the shape.
    if (!byte_edits_well_formed(*moved, file.size()))
        return WalkError(std::string("几处改动互相重叠"));
    DatePlan plan;
    plan.edits = std::move(*moved);
    plan.before = std::move(before);
    plan.made = change.made;
    plan.xmp_before = std::move(xmp.before);
    plan.xmp_after = std::move(xmp.after);
    plan.xmp_kept = std::move(xmp.kept);
    return plan;
}

// Compares every known date tag, not only those that were to change, so damage to a neighbouring
// tag is noticed as well.
template <class B>
std::optional<std::string> check_in(const B& changed, std::span<const DateTagTarget> targets,
                                    const SavedDateTags& before) {
    auto after = date_tags_in(changed);
    if (!after) return "改动后的文件读不回来：" + after.error();
    for (DateTag t : kAllDateTags) {
        const DateTagTarget* target = nullptr;
        for (const auto& x : targets)
            if (x.tag == t) target = &x;
        const SavedDateTag* now = find_saved(*after, t);
        const SavedDateTag* was = find_saved(before, t);
        // A target with text must be there as type 2 (ASCII) with that text, a target without text
        // must be gone, and a tag with no target must be as before. The last comparison of
        // pointers is true only when both are null.
        bool right = target ? (target->text ? now && now->type == 2 && saved_tag_text(*now) == *target->text
                                            : now == nullptr)
                            : (now && was ? *now == *was : now == was);
        if (!right) return std::string("改动后的文件里的日期标签不是要写的样子");
    }
    return std::nullopt;
}

template <class B>
WalkResult<XmpDates> xmp_dates_in(const B& file) {
    auto d = dx_locate(file);
    if (!d) return WalkError(d.error());
    const auto packets = dx_packets(file, *d);
    XmpDates out;
    out.fields = dx_fields(packets);
    for (const DxPacket& p : packets) out.unread = out.unread || p.unread;
    return out;
}

template <class B>
std::optional<std::string> check_xmp_in(const B& changed, const std::vector<XmpDate>& expected) {
    auto after = xmp_dates_in(changed);
    if (!after) return "改动后的文件读不回来：" + after.error();
    // Names, values and order must all agree, so a field lost or added counts as a failure too.
    if (after->fields != expected) return std::string("改动后的文件里的 XMP 日期不是要写的样子");
    return std::nullopt;
}

}  // namespace

// This and the pairs below take a file in memory or through FileBytes; both go through the same
// template, so the two answers come from the same rules.
WalkResult<XmpDates> read_xmp_dates(std::string_view file) {
    return xmp_dates_in(file);
}

WalkResult<XmpDates> read_xmp_dates(const FileBytes& file) {
    return xmp_dates_in(file);
}

std::optional<std::string> check_changed_xmp(std::string_view changed,
                                             const std::vector<XmpDate>& expected) {
    return check_xmp_in(changed, expected);
}

std::optional<std::string> check_changed_xmp(const FileBytes& changed,
                                             const std::vector<XmpDate>& expected) {
    return check_xmp_in(changed, expected);
}

WalkResult<SavedDateTags> read_date_tags(std::string_view file) {
    return date_tags_in(file);
}

WalkResult<SavedDateTags> read_date_tags(const FileBytes& file) {
    return date_tags_in(file);
}

namespace {

// Three answers: nullopt when the file does not read, an empty string when it reads but has no
// such tag, else the tag's text.
std::optional<std::string> mark_of(const WalkResult<SavedDateTags>& tags) {
    if (!tags) return std::nullopt;
    const SavedDateTag* t = find_saved(*tags, DateTag::Original);
    return t ? saved_tag_text(*t) : std::string();
}

}  // namespace

std::optional<std::string> original_date_mark(std::string_view file) {
    return mark_of(date_tags_in(file));
}

std::optional<std::string> original_date_mark(const FileBytes& file) {
    auto mark = mark_of(date_tags_in(file));
    // Asked after the walk, so that a read that failed on the way is not passed off as a picture
    // without the tag.
    if (file.failed()) return std::nullopt;
    return mark;
}

WalkResult<DatePlan> plan_date_change(std::string_view file, std::span<const DateTagTarget> targets,
                                      const DatePlanOptions& options) {
    return plan_in(file, targets, options);
}

WalkResult<DatePlan> plan_date_change(const FileBytes& file, std::span<const DateTagTarget> targets,
                                      const DatePlanOptions& options) {
    return plan_in(file, targets, options);
}

std::optional<std::string> check_changed_dates(std::string_view changed, std::span<const DateTagTarget> targets,
                                               const SavedDateTags& before) {
    return check_in(changed, targets, before);
}

std::optional<std::string> check_changed_dates(const FileBytes& changed, std::span<const DateTagTarget> targets,
                                               const SavedDateTags& before) {
    return check_in(changed, targets, before);
}

// Looks at the result through the program's general EXIF reader, a different path from check_in.
// Only a newly written original date is tested; a removed one is passed over.
std::optional<std::string> check_own_reader_date(const exif::ReadOutcome& read,
                                                 std::span<const DateTagTarget> targets) {
    for (const auto& x : targets) {
        if (x.tag != DateTag::Original || !x.text) continue;
        // A read the scan takes in part (an entry it skips) is read as the scan reads it.
        if ((read.status != exif::ReadStatus::Ok && !read.partial) ||
            exif_text_field(read.exif, exif::Ifd::Exif, 0x9003) != *x.text)
            return std::string("改动后，程序自己读不出新的拍摄日期");
    }
    return std::nullopt;
}

// Plans and proves the change in one call for a file held in memory: the edits are handed out only
// after the changed copy has passed the tag, XMP and reader checks.
WalkResult<std::vector<ByteEdit>> plan_date_tag_edits(std::string_view file, std::span<const DateTagTarget> targets,
                                                      const DatePlanOptions& options) {
    auto plan = plan_in(file, targets, options);
    if (!plan) return WalkError(plan.error());
    // Nothing to change, so no copy of the file is made and no check is needed.
    if (plan->edits.empty()) return std::move(plan->edits);
    // The changed file must read back as intended before anyone writes it.
    const std::string changed = apply_byte_edits(file, plan->edits);
    if (auto bad = check_in(std::string_view(changed), targets, plan->before)) return WalkError(*bad);
    if (auto bad = check_xmp_in(std::string_view(changed), plan->xmp_after)) return WalkError(*bad);
    const auto read = exif::read_exif_memory(
        std::span(reinterpret_cast<const uint8_t*>(changed.data()), changed.size()));
    if (auto bad = check_own_reader_date(read, targets)) return WalkError(*bad);
    return std::move(plan->edits);
}

}  // namespace tavrin::media
