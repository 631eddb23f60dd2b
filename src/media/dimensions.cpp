/*
 * Finds an image's pixel size from its leading bytes, and test-decodes a JPEG to see whether its
 * data lasts to the final scan line. header_dimensions reads up to 32 bytes once and picks the
 * format by signature; PNG, GIF and BMP are answered from those bytes, while JPEG, WebP and TIFF
 * go to a parser that reads further. A size that is found passes through make_dims, so neither
 * side can be zero. jpeg_decode_fails starts from that header size and then runs libjpeg over a
 * source manager that pulls blocks from the File.
 */
#include "media/dimensions.hpp"

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include <jpeglib.h>

#include "media/jpeg_errors.hpp"

#include "media/file_io.hpp"

namespace tavrin::media {

namespace {

uint16_t be16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] << 8 | p[1]);
}
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[1] << 8 | p[0]);
}
uint32_t le32(const uint8_t* p) {
    return uint32_t(p[3]) << 24 | uint32_t(p[2]) << 16 | uint32_t(p[1]) << 8 | p[0];
}

// The 64-bit parameters let callers add 1 or change a sign first and have the result range-checked
// before it is narrowed.
std::optional<Dimensions> make_dims(uint64_t w, uint64_t h) {
    if (w == 0 || h == 0 || w > UINT32_MAX || h > UINT32_MAX) return std::nullopt;
    return Dimensions{static_cast<uint32_t>(w), static_cast<uint32_t>(h)};
}

// Walks the marker segments after the two-byte start marker up to the first frame header, decoding
// nothing. The walk handles at most 65536 markers, and the stray-byte budget of 2^20 is shared by
// the whole walk, not renewed per segment.
std::optional<Dimensions> jpeg_dims(File& f, uint64_t size) {
    BufferedReader r(f, size);
    r.seek(2);
    uint64_t stray = 0;
    for (int segments = 0; segments < 65536; ++segments) {
        auto c = r.read_u8();
        while (c && *c != 0xFF && ++stray < (1u << 20)) c = r.read_u8();  // stray bytes
        // Reached with a byte other than 0xFF only when the stray budget is spent.
        if (c && *c != 0xFF) return std::nullopt;
        if (!c) return std::nullopt;
        // A marker may be preceded by a run of 0xFF fill bytes; the first different byte is the
        // marker code.
        do c = r.read_u8();
        while (c && *c == 0xFF);
        if (!c) return std::nullopt;
        uint8_t m = *c;
        // These markers stand alone. Reading a length after one would swallow the start of the
        // next marker.
        if (m == 0x01 || (m >= 0xD0 && m <= 0xD8)) continue;
        // Scan data or the end of the image came before a frame header, so there is no size to
        // find.
        if (m == 0xD9 || m == 0xDA) return std::nullopt;
        auto len = r.read_be16();
        // The length counts its own two bytes; a smaller value would make the subtraction in the
        // skip below wrap around.
        if (!len || *len < 2) return std::nullopt;
        // 0xC4, 0xC8 and 0xCC fall inside the frame header range but are not frame headers:
        // Huffman tables, a reserved code and arithmetic coding conditions.
        bool sof = m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
        if (sof) {
            // The five bytes are the sample precision, then height, then width, hence the swapped
            // offsets. With the length field they make the minimum of 7.
            uint8_t b[5];
            if (*len < 7 || !r.read(b)) return std::nullopt;
            return make_dims(be16(b + 3), be16(b + 1));
        }
        if (!r.skip(*len - 2u)) return std::nullopt;
    }
    return std::nullopt;
}

// The 30 bytes are the 12-byte RIFF header, the 8-byte chunk header and the first 10 bytes of
// chunk data, enough for each of the three layouts.
std::optional<Dimensions> webp_dims(File& f, uint64_t size) {
    uint8_t b[30] = {};
    if (size < 30 || !f.read_exact(0, b)) return std::nullopt;
    const uint8_t* d = b + 20;  // first chunk's data
    if (std::memcmp(b + 12, "VP8 ", 4) == 0) {
        if (d[3] != 0x9D || d[4] != 0x01 || d[5] != 0x2A) return std::nullopt;
        // The low 14 bits hold the size; the top two bits are a scaling hint and must be masked
        // off.
        return make_dims(le16(d + 6) & 0x3FFF, le16(d + 8) & 0x3FFF);
    }
    if (std::memcmp(b + 12, "VP8L", 4) == 0) {
        if (d[0] != 0x2F) return std::nullopt;
        // Width and height are stored less one, in 14 bits each. For 640 by 480 the low 28 bits
        // are 0x77C27F: the lower half gives 639, the upper half 479.
        uint32_t bits = le32(d + 1);
        return make_dims((bits & 0x3FFF) + 1, ((bits >> 14) & 0x3FFF) + 1);
    }
    if (std::memcmp(b + 12, "VP8X", 4) == 0) {
        uint32_t w = d[4] | d[5] << 8 | d[6] << 16;
        uint32_t h = d[7] | d[8] << 8 | d[9] << 16;
        return make_dims(uint64_t(w) + 1, uint64_t(h) + 1);
    }
    return std::nullopt;
}

// Looks only at the first image directory. An entry that repeats a tag replaces the earlier value.
std::optional<Dimensions> tiff_dims(File& f, uint64_t size, bool le) {
    auto u16 = [le](const uint8_t* p) { return le ? le16(p) : be16(p); };
    auto u32 = [le](const uint8_t* p) { return le ? le32(p) : be32(p); };
    uint8_t hdr[8];
    if (!f.read_exact(0, hdr)) return std::nullopt;
    // Held in 64 bits so that adding to an offset near 4 GiB cannot wrap and slip past the size
    // checks.
    uint64_t ifd = u32(hdr + 4);
    uint8_t cnt[2];
    if (ifd + 2 > size || !f.read_exact(ifd, cnt)) return std::nullopt;
    uint32_t count = u16(cnt);
    // The entry table must lie wholly inside the file: 10 entries at offset 8 need 8 + 2 + 120 =
    // 130 bytes.
    if (ifd + 2 + uint64_t(count) * 12 > size) return std::nullopt;
    std::optional<uint32_t> w, h;
    BufferedReader r(f, size);
    r.seek(ifd + 2);
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t e[12];
        if (!r.read(e)) return std::nullopt;
        uint16_t tag = u16(e), type = u16(e + 2);
        if (tag != 0x100 && tag != 0x101) continue;
        if (u32(e + 4) < 1) continue;
        std::optional<uint32_t> v;
        // A 16-bit value sits in the first two bytes of the four-byte field, so reading all four
        // would be wrong in a big-endian file. Other types leave the value empty.
        if (type == 3) v = u16(e + 8);
        if (type == 4) v = u32(e + 8);
        (tag == 0x100 ? w : h) = v;
    }
    if (!w || !h) return std::nullopt;
    return make_dims(*w, *h);
}

}  // namespace

std::optional<Dimensions> header_dimensions(File& f) {
    auto size_opt = f.size();
    if (!size_opt) return std::nullopt;
    uint64_t size = *size_opt;
    uint8_t h[32] = {};
    long n = f.read_once(0, h);
    if (n < 0) return std::nullopt;
    // The length is passed explicitly because the TIFF signatures contain a zero byte, and it is
    // checked against the bytes really read.
    auto starts = [&](const char* lit, std::size_t len) {
        return static_cast<std::size_t>(n) >= len && std::memcmp(h, lit, len) == 0;
    };
    if (starts("\xFF\xD8\xFF", 3)) return jpeg_dims(f, size);
    if (starts("\x89PNG\r\n\x1A\n", 8)) {
        if (n < 24 || std::memcmp(h + 12, "IHDR", 4) != 0) return std::nullopt;
        return make_dims(be32(h + 16), be32(h + 20));
    }
    if (starts("GIF87a", 6) || starts("GIF89a", 6)) {
        if (n < 10) return std::nullopt;
        return make_dims(le16(h + 6), le16(h + 8));
    }
    if (starts("BM", 2)) {
        if (n < 26) return std::nullopt;
        uint32_t dib = le32(h + 14);
        // The 12-byte header stores 16-bit sizes; headers of 40 bytes and more store signed 32-bit
        // ones.
        if (dib == 12) return make_dims(le16(h + 18), le16(h + 20));
        if (dib < 40) return std::nullopt;
        int32_t w = static_cast<int32_t>(le32(h + 18));
        int32_t hh = static_cast<int32_t>(le32(h + 22));
        // A negative height means rows stored top-down, so -480 yields 480. A negative width has
        // no such meaning.
        if (w <= 0 || hh == INT32_MIN) return std::nullopt;
        return make_dims(static_cast<uint64_t>(w),
                         static_cast<uint64_t>(hh < 0 ? -int64_t(hh) : hh));
    }
    if (starts("RIFF", 4) && n >= 12 && std::memcmp(h + 8, "WEBP", 4) == 0)
        return webp_dims(f, size);
    if (starts("II*\0", 4)) return tiff_dims(f, size, true);
    if (starts("MM\0*", 4)) return tiff_dims(f, size, false);
    return std::nullopt;
}

std::optional<Dimensions> header_dimensions(const std::filesystem::path& path) {
    File f = File::open(path);
    if (!f.is_open()) return std::nullopt;
    return header_dimensions(f);
}

namespace {

// libjpeg reports fatal errors through longjmp; nothing with a destructor may
// live in the frames it jumps over, so the decoder state is plain data.
struct SourceMgr {
    // Must stay the first member: the callbacks cast libjpeg's pointer to it back to the whole
    // SourceMgr.
    jpeg_source_mgr pub;
    File* file;
    // File offset of the next read, just past the bytes already in buf.
    uint64_t pos;
    bool ran_out;  // the data ended before the decoder was done
    JOCTET buf[65536];
};

void src_init(j_decompress_ptr) {}
boolean src_fill(j_decompress_ptr cinfo) {
    auto* s = reinterpret_cast<SourceMgr*>(cinfo->src);
    long n = s->file->read_once(s->pos, std::span<uint8_t>(s->buf, sizeof s->buf));
    if (n <= 0) {
        // Hand the decoder an end-of-image marker so that it stops; remember
        // that the file itself had no more data.
        s->ran_out = true;
        s->buf[0] = 0xFF;
        s->buf[1] = JPEG_EOI;
        n = 2;
    } else {
        s->pos += static_cast<uint64_t>(n);
    }
    s->pub.next_input_byte = s->buf;
    s->pub.bytes_in_buffer = static_cast<size_t>(n);
    return TRUE;
}
// With 100 bytes buffered and 300 to skip, pos moves on by 200 and the buffer is left empty, which
// makes libjpeg call src_fill next.
void src_skip(j_decompress_ptr cinfo, long count) {
    auto* s = reinterpret_cast<SourceMgr*>(cinfo->src);
    if (count <= 0) return;
    auto c = static_cast<size_t>(count);
    if (c <= s->pub.bytes_in_buffer) {
        s->pub.next_input_byte += c;
        s->pub.bytes_in_buffer -= c;
        return;
    }
    // The rest lies past the buffer: skip it in the file; the next fill reads there.
    s->pos += c - s->pub.bytes_in_buffer;
    s->pub.bytes_in_buffer = 0;
}
void src_term(j_decompress_ptr) {}

// 0: decoded to the end; 1: failed or ran out of data; 2: too many pixels.
int decode_jpeg(File* file, jpeg_decompress_struct* cinfo, JpegErrorManager* err, SourceMgr* src,
                JSAMPLE* row, std::size_t row_cap) {
    // The error handler and the jump target must be in place before the decompressor is created,
    // since creating it can already fail.
    cinfo->err = install_jpeg_errors(*err);
    if (setjmp(err->jump)) {
        jpeg_destroy_decompress(cinfo);
        return 1;
    }
    jpeg_create_decompress(cinfo);
    src->file = file;
    src->pos = 0;
    src->ran_out = false;
    src->pub.init_source = src_init;
    src->pub.fill_input_buffer = src_fill;
    src->pub.skip_input_data = src_skip;
    src->pub.resync_to_restart = jpeg_resync_to_restart;
    src->pub.term_source = src_term;
    src->pub.bytes_in_buffer = 0;
    src->pub.next_input_byte = nullptr;
    cinfo->src = &src->pub;
    if (jpeg_read_header(cinfo, TRUE) != JPEG_HEADER_OK || src->ran_out) {
        jpeg_destroy_decompress(cinfo);
        return 1;
    }
    // Tested again on the size libjpeg itself read, before jpeg_start_decompress allocates memory
    // for it.
    if (uint64_t(cinfo->image_width) * cinfo->image_height > kMaxConfirmPixels) {
        jpeg_destroy_decompress(cinfo);
        return 2;
    }
    // Every coefficient is still entropy-decoded at 1/8 scale, which is what
    // tells a complete file from a cut one; the inverse transform gets cheap.
    cinfo->scale_num = 1;
    cinfo->scale_denom = 8;
    cinfo->dct_method = JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->out_color_space = JCS_GRAYSCALE;
    // libjpeg cannot convert these colour spaces to grey, so they come out with four components
    // per pixel.
    if (cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK)
        cinfo->out_color_space = JCS_CMYK;
    jpeg_start_decompress(cinfo);
    // libjpeg writes a full row without knowing the buffer's capacity.
    if (std::size_t(cinfo->output_width) * cinfo->output_components > row_cap) {
        jpeg_destroy_decompress(cinfo);
        return 1;
    }
    while (cinfo->output_scanline < cinfo->output_height && !src->ran_out) {
        JSAMPROW rows[1] = {row};
        if (jpeg_read_scanlines(cinfo, rows, 1) != 1) break;
    }
    // The line count alone is not enough: libjpeg fills in for missing data and can still deliver
    // the remaining lines.
    bool complete = cinfo->output_scanline >= cinfo->output_height && !src->ran_out;
    jpeg_destroy_decompress(cinfo);
    return complete ? 0 : 1;
}

}  // namespace

bool jpeg_decode_fails(File& file) {
    auto dims = header_dimensions(file);
    if (!dims) return true;
    if (uint64_t(dims->width) * dims->height > kMaxConfirmPixels) return true;
    auto cinfo = std::make_unique<jpeg_decompress_struct>();
    auto err = std::make_unique<JpegErrorManager>();
    auto src = std::make_unique<SourceMgr>();
    // At 1/8 scale a row of the largest image we decode stays small.
    std::vector<JSAMPLE> row(65536 * 4);
    int r = decode_jpeg(&file, cinfo.get(), err.get(), src.get(), row.data(), row.size());
    return r != 0;
}

}  // namespace tavrin::media
