/*
 * Builds small image files in memory and hands each back as a string of bytes. TiffBuilder gathers
 * tag entries and gives them places only in build(), whose result can go bare into the PNG, WebP
 * and HEIF makers or through with_exif into a JPEG. The with_ functions take a finished file and
 * return a longer copy, so they can be chained; with_afcp records places counted from the start of
 * the file, so it has to come after anything that inserts bytes earlier. The raw fixture is a
 * TiffBuilder block followed by plain sample bytes. Apart from the corpus lookup nothing here
 * touches the disk, and no state is shared between calls.
 */
#include "support/media_fixtures.hpp"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>

#include <jpeglib.h>
#include <libheif/heif.h>

namespace tavrin::testkit {

std::filesystem::path corpus_dir() {
    // The error_code overloads make a missing or unreadable folder count as "not there" instead of
    // throwing.
    std::error_code ec;
    // A variable that is unset, empty or names something other than a folder falls through to the
    // place beside the checkout.
    if (const char* env = std::getenv("TAVRIN_CORPUS_DIR"); env && *env) {
        if (std::filesystem::is_directory(env, ec)) return env;
    }
    auto beside = std::filesystem::path(TAVRIN_SOURCE_DIR) / ".." / "shared" / "corpus";
    if (std::filesystem::is_directory(beside, ec)) return beside.lexically_normal();
    return {};
}

const char* no_corpus_note() {
    return "no corpus of camera files: set TAVRIN_CORPUS_DIR to its folder (or put it at "
           "../shared/corpus beside the checkout) to run the tests that read it";
}

std::string encode_jpeg(int w, int h, int quality, bool progressive) {
    jpeg_compress_struct c;
    jpeg_error_mgr err;
    // libjpeg's standard error handler ends the process on a fatal error, so bad arguments stop
    // the test program rather than throw.
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long out_len = 0;
    // libjpeg allocates and grows this buffer itself; `out` and `out_len` are final only after
    // jpeg_finish_compress, and the caller has to free the buffer.
    jpeg_mem_dest(&c, &out, &out_len);
    c.image_width = static_cast<JDIMENSION>(w);
    c.image_height = static_cast<JDIMENSION>(h);
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults are derived from in_color_space, so that must be set before this call, and
    // quality and progression after it, or they would be overwritten.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    if (progressive) jpeg_simple_progression(&c);
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(static_cast<std::size_t>(w) * 3);
    // jpeg_write_scanlines advances next_scanline, which is what ends this loop and also serves as
    // the y coordinate of the pattern.
    while (c.next_scanline < c.image_height) {
        for (int x = 0; x < w; ++x) {
            // Some texture so that the scan data is not trivially small.
            unsigned v = (x * 7 + c.next_scanline * 13 + (x * c.next_scanline) % 31) & 0xFF;
            // At x = 1 in row 2, v is 7 + 26 + 2 = 35, so the pixel is (35, 220, 105).
            row[x * 3] = static_cast<unsigned char>(v);
            row[x * 3 + 1] = static_cast<unsigned char>(255 - v);
            row[x * 3 + 2] = static_cast<unsigned char>((v * 3) & 0xFF);
        }
        JSAMPROW r[1] = {row.data()};
        jpeg_write_scanlines(&c, r, 1);
    }
    jpeg_finish_compress(&c);
    // The bytes are copied out before the free; jpeg_destroy_compress does not release the buffer.
    std::string s(reinterpret_cast<char*>(out), out_len);
    free(out);
    jpeg_destroy_compress(&c);
    return s;
}

// The segment lands straight after the first two bytes, so of several segments added in turn the
// last one added comes first in the file. The input must hold at least those two bytes, or substr
// throws.
std::string with_segment(const std::string& jpeg, uint8_t marker, const std::string& payload) {
    // The length field has 16 bits and counts itself, which leaves at most 65533 bytes of payload.
    if (payload.size() + 2 > 0xFFFF) throw std::runtime_error("segment too large");
    std::string seg;
    seg += '\xFF';
    seg += static_cast<char>(marker);
    std::size_t len = payload.size() + 2;
    // High byte first: a payload of 300 bytes gives 302, written as 01 2E. The marker's two bytes
    // are not counted.
    seg += static_cast<char>(len >> 8);
    seg += static_cast<char>(len & 0xFF);
    seg += payload;
    return jpeg.substr(0, 2) + seg + jpeg.substr(2);
}

std::string with_exif(const std::string& jpeg, const std::string& tiff) {
    // The explicit length 6 keeps the two NULs, which a plain C string would drop. They leave room
    // for a TIFF block of up to 65527 bytes.
    return with_segment(jpeg, 0xE1, std::string("Exif\0\0", 6) + tiff);
}

namespace {
// Most significant byte first, as PNG stores its numbers.
std::string be32(uint32_t v) {
    std::string s(4, '\0');
    s[0] = static_cast<char>(v >> 24);
    s[1] = static_cast<char>(v >> 16);
    s[2] = static_cast<char>(v >> 8);
    s[3] = static_cast<char>(v);
    return s;
}
// Least significant byte first, as RIFF stores its numbers.
std::string le32(uint32_t v) {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(v >> (8 * i));
    return s;
}
// The checksum covers the type and the data, while the length counts the data alone; `type` must
// be four characters.
std::string png_chunk(const std::string& type, const std::string& data) {
    std::string td = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(td.data()), static_cast<uInt>(td.size()));
    return be32(static_cast<uint32_t>(data.size())) + td + be32(static_cast<uint32_t>(crc));
}
}  // namespace

std::string encode_png(int w, int h, const std::string& exif) {
    // Two sizes and five single bytes make the 13 bytes an IHDR must have; the length 5 is given
    // because four of them are NUL.
    std::string ihdr = be32(w) + be32(h) + std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey
    std::string raw;
    for (int y = 0; y < h; ++y) {
        // Each PNG row starts with a filter byte; 0 means the row is stored unfiltered.
        raw += '\0';
        for (int x = 0; x < w; ++x) raw += static_cast<char>((x + y) & 0xFF);
    }
    // zlen goes into compress() as the room available and comes back as the size used, so the
    // string must be cut to it or spare bytes would end up in IDAT.
    uLongf zlen = compressBound(static_cast<uLong>(raw.size()));
    std::string z(zlen, '\0');
    compress(reinterpret_cast<Bytef*>(z.data()), &zlen, reinterpret_cast<const Bytef*>(raw.data()),
             static_cast<uLong>(raw.size()));
    z.resize(zlen);
    std::string png = "\x89PNG\r\n\x1A\n";
    png += png_chunk("IHDR", ihdr);
    if (!exif.empty()) png += png_chunk("eXIf", exif);
    png += png_chunk("IDAT", z);
    png += png_chunk("IEND", "");
    return png;
}

// The sizes must be at least 1 and at most 16384, since VP8L has 14 bits for each.
std::string webp_with_exif(int w, int h, const std::string& exif) {
    auto chunk = [](const std::string& fourcc, std::string data) {
        std::string c = fourcc + le32(static_cast<uint32_t>(data.size())) + data;
        // RIFF chunks start at even places. The pad byte is left out of the chunk's own length but
        // is part of the file's total: the 9-byte VP8L payload below takes 8 + 9 + 1 = 18 bytes.
        if (data.size() & 1) c += '\0';
        return c;
    };
    std::string vp8x(10, '\0');
    vp8x[0] = 0x08;  // EXIF flag
    // WebP stores each canvas side less one, here in 24 bits: a width of 16 is written as 0F 00
    // 00.
    uint32_t cw = w - 1, ch = h - 1;
    for (int i = 0; i < 3; ++i) {
        vp8x[4 + i] = static_cast<char>(cw >> (8 * i));
        vp8x[7 + i] = static_cast<char>(ch >> (8 * i));
    }
    // For 16 x 12 this is 15 | (11 << 14) = 0x2C00F. The bits above, for alpha and version, stay
    // 0.
    uint32_t bits = (w - 1) | ((h - 1) << 14);
    // The four zero bytes only fill out the payload; they are not an encoded picture, so this
    // suits code that reads headers and not a decoder.
    std::string vp8l = std::string("\x2F", 1) + le32(bits) + std::string(4, '\0');
    std::string body = "WEBP" + chunk("VP8X", vp8x) + chunk("VP8L", vp8l) + chunk("EXIF", exif);
    // The RIFF length counts everything after itself, "WEBP" included, but not the first 8 bytes.
    return "RIFF" + le32(static_cast<uint32_t>(body.size())) + body;
}

std::string TiffBuilder::enc16(uint16_t v) const {
    std::string s(2, '\0');
    s[le_ ? 0 : 1] = static_cast<char>(v & 0xFF);
    s[le_ ? 1 : 0] = static_cast<char>(v >> 8);
    return s;
}
std::string TiffBuilder::enc32(uint32_t v) const {
    std::string s(4, '\0');
    for (int i = 0; i < 4; ++i) s[le_ ? i : 3 - i] = static_cast<char>(v >> (8 * i));
    return s;
}

// `bytes` is kept as given and `count` is a number of values, not of bytes; nothing checks that
// they agree with `type`. The entries may be added in any order, as build() sorts them.
TiffBuilder& TiffBuilder::raw(Dir d, uint16_t tag, uint16_t type, uint32_t count,
                              const std::string& bytes) {
    // The numeric value of Dir is the index into dirs_, and build() relies on the same order: 0
    // primary, 1 Exif, 2 GPS.
    dirs_[static_cast<int>(d)].push_back({tag, type, count, bytes});
    return *this;
}
TiffBuilder& TiffBuilder::ascii(Dir d, uint16_t tag, const std::string& s) {
    // The NUL is part of the count, so "DNG1" has 5 bytes and no longer fits inside its entry.
    std::string v = s + std::string(1, '\0');
    return raw(d, tag, 2, static_cast<uint32_t>(v.size()), v);
}
TiffBuilder& TiffBuilder::u16(Dir d, uint16_t tag, uint16_t v) {
    return raw(d, tag, 3, 1, enc16(v));
}
TiffBuilder& TiffBuilder::u32(Dir d, uint16_t tag, uint32_t v) {
    return raw(d, tag, 4, 1, enc32(v));
}
// The count is the number of pairs. One pair already takes 8 bytes, so build() puts it in the data
// area.
TiffBuilder& TiffBuilder::rational(Dir d, uint16_t tag,
                                   std::vector<std::pair<uint32_t, uint32_t>> v) {
    std::string b;
    for (auto [n, den] : v) b += enc32(n) + enc32(den);
    return raw(d, tag, 5, static_cast<uint32_t>(v.size()), b);
}
TiffBuilder& TiffBuilder::srational(Dir d, uint16_t tag, int32_t num, int32_t den) {
    // The casts keep the two's complement bits, so -1 is written as FFFFFFFF.
    return raw(d, tag, 10, 1,
               enc32(static_cast<uint32_t>(num)) + enc32(static_cast<uint32_t>(den)));
}

// The trailer is a 12-byte header, one 12-byte directory entry, the caption record and a 12-byte
// footer. For a file of 1000 bytes the record lies at 1024, the footer at 1044, and the result has
// 1056 bytes.
std::string with_afcp(const std::string& file, bool big_endian) {
    auto u16 = [&](uint32_t v) {
        std::string s(2, '\0');
        s[big_endian ? 0 : 1] = char(v >> 8);
        s[big_endian ? 1 : 0] = char(v & 0xFF);
        return s;
    };
    auto u32 = [&](uint32_t v) {
        std::string s(4, '\0');
        for (int k = 0; k < 4; ++k) s[std::size_t(big_endian ? 3 - k : k)] = char((v >> (8 * k)) & 0xFF);
        return s;
    };
    const std::string sig = big_endian ? "AXS!" : "AXS*";
    const std::string caption = "Harbour at dawn";
    // The caption's length is high byte first whichever order the trailer uses, because IPTC fixes
    // it so. The zero high byte holds only for captions under 256 bytes; this one has 15.
    const std::string iptc = std::string("\x1C\x02\x78", 3) + char(0) + char(caption.size()) + caption;
    const uint32_t start = uint32_t(file.size());
    std::string trailer = sig + u16(1) + u16(1) + u32(0);
    // The 12 + 12 steps over the header and this entry to the record itself.
    trailer += "IPTC" + u32(uint32_t(iptc.size())) + u32(start + 12 + 12);
    trailer += iptc;
    // The footer points back to the header, which lets a reader start from the end of the file.
    trailer += sig + u32(start) + u32(0);
    return file + trailer;
}

// Lays out the header, the directories, then the values too long for their entries. Places are
// worked out before anything is written, because the primary directory must name those that follow
// it.
std::string TiffBuilder::build() const {
    // Working on copies keeps the builder unchanged, so build() can be called again or after more
    // entries are added.
    std::vector<Entry> dirs[3] = {dirs_[0], dirs_[1], dirs_[2]};
    // Pointer entries for the sub-IFDs; their values are patched below.
    if (!dirs[1].empty()) dirs[0].push_back({0x8769, 4, 1, enc32(0)});
    if (!dirs[2].empty()) dirs[0].push_back({0x8825, 4, 1, enc32(0)});
    // TIFF wants entries in ascending tag order. The stable sort keeps entries with the same tag
    // in the order they were added.
    for (auto& d : dirs)
        std::stable_sort(d.begin(), d.end(),
                         [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    uint32_t offs[3];
    uint32_t pos = 8;
    for (int i = 0; i < 3; ++i) {
        offs[i] = pos;
        if (i > 0 && dirs[i].empty()) continue;
        // A directory takes 2 bytes for its count, 12 for each entry and 4 for the link to the
        // next. With two primary entries, one of them the pointer, and one Exif entry, Exif starts
        // at 8 + 30 = 38 and the data at 38 + 18 = 56.
        pos += 2 + 12 * static_cast<uint32_t>(dirs[i].size()) + 4;
    }
    // Patching is by tag and changes no sizes, so the offsets hold. A pointer tag that a caller
    // added to the primary directory is overwritten too.
    for (auto& e : dirs[0]) {
        if (e.tag == 0x8769) e.bytes = enc32(offs[1]);
        if (e.tag == 0x8825) e.bytes = enc32(offs[2]);
    }
    std::string out = le_ ? std::string("II*\0", 4) : std::string("MM\0*", 4);
    out += enc32(8);
    std::string data;
    uint32_t data_start = pos;
    for (int i = 0; i < 3; ++i) {
        // Must skip the same directories as the loop that set the offsets, or every later place
        // would be wrong.
        if (i > 0 && dirs[i].empty()) continue;
        out += enc16(static_cast<uint16_t>(dirs[i].size()));
        for (auto& e : dirs[i]) {
            out += enc16(e.tag) + enc16(e.type) + enc32(e.count);
            if (e.bytes.size() <= 4) {
                // Short values sit at the front of the 4-byte field in both byte orders: a
                // big-endian 6 is 00 06 00 00.
                out += e.bytes + std::string(4 - e.bytes.size(), '\0');
            } else {
                out += enc32(data_start + static_cast<uint32_t>(data.size()));
                data += e.bytes;
                // Keeps each long value at an even place; data_start is even already, as the
                // header and each directory have even sizes.
                if (data.size() & 1) data += '\0';
            }
        }
        // No chained directory follows; Exif and GPS are reached through their pointer tags alone.
        out += enc32(0);
    }
    return out + data;
}

namespace {
// Gives the TIFF part only. Its length does not depend on `strip_offset`, which is stored inside
// its entry, and tiny_raw relies on that.
std::string raw_structure(uint32_t strip_offset, bool olympus_header, bool wide_pixels,
                          uint32_t crop_w, uint32_t crop_h) {
    // raw() takes finished bytes, so these must match the builder's default little-endian order.
    auto le16 = [](uint16_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
    TiffBuilder b;
    b.u32(Dir::Primary, 254, 0)
        .u32(Dir::Primary, 256, 64)
        .u32(Dir::Primary, 257, 48)
        .u16(Dir::Primary, 258, 16)
        .u16(Dir::Primary, 259, 1)
        .u16(Dir::Primary, 262, 32803)  // colour filter array
        .ascii(Dir::Primary, 271, "Testcam")
        .ascii(Dir::Primary, 272, "DNG1")
        .u32(Dir::Primary, 273, strip_offset)
        .u16(Dir::Primary, 274, 6)
        .u16(Dir::Primary, 277, 1)
        .u32(Dir::Primary, 278, 48)
        .u32(Dir::Primary, 279, 64 * 48 * 2)
        .u16(Dir::Primary, 284, 1)
        .raw(Dir::Primary, 33421, 3, 2, le16(2) + le16(2))
        .raw(Dir::Primary, 33422, 1, 4, std::string("\0\1\1\2", 4))
        .raw(Dir::Primary, 50706, 1, 4, std::string("\1\4\0\0", 4))
        .ascii(Dir::Primary, 50708, "Testcam DNG1")
        .u16(Dir::Exif, 0xA002, 16)
        .u16(Dir::Exif, 0xA003, 12)
        .ascii(Dir::Exif, 0x9003, "2022:03:04 05:06:07")
        .u16(Dir::Exif, 0x8827, 800)
        .rational(Dir::Exif, 0x829D, {{4, 1}});
    if (wide_pixels) b.rational(Dir::Primary, 50718, {{2, 1}, {1, 1}});
    // Both sides must be nonzero; with just one given the tag is left out.
    if (crop_w && crop_h) {
        auto le32 = [](uint32_t v) {
            return std::string{char(v & 0xFF), char(v >> 8 & 0xFF), char(v >> 16 & 0xFF), char(v >> 24)};
        };
        b.raw(Dir::Primary, 50720, 4, 2, le32(crop_w) + le32(crop_h));
    }
    std::string t = b.build();
    if (olympus_header) {
        // Only the two magic bytes change; the tags and places stay as built.
        t[2] = 'R';
        t[3] = 'O';
    }
    return t;
}
}  // namespace

std::string tiny_raw(bool olympus_header, bool wide_pixels, uint32_t crop_w, uint32_t crop_h) {
    // The first pass, with a dummy offset, measures the structure; the second writes that size as
    // the place where the samples begin. Both need the same options, since those change the
    // length.
    auto size = static_cast<uint32_t>(
        raw_structure(0, olympus_header, wide_pixels, crop_w, crop_h).size());
    return raw_structure(size, olympus_header, wide_pixels, crop_w, crop_h) +
           std::string(64 * 48 * 2, '\x10');
}

namespace {

void heif_check(heif_error e, const char* what) {
    if (e.code != heif_error_Ok) throw std::runtime_error(std::string(what) + ": " + e.message);
}

// Appends, so the file comes out whole even if libheif hands it over in several pieces.
heif_error heif_to_string(heif_context*, const void* data, size_t size, void* out) {
    static_cast<std::string*>(out)->append(static_cast<const char*>(data), size);
    return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
}

}  // namespace

std::string encode_heif(int w, int h, int orientation, const std::string& tiff) {
    // Each libheif object is given to a unique_ptr once its call has succeeded, so a throw from a
    // later heif_check still releases it.
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    heif_image* raw_image = nullptr;
    heif_check(heif_image_create(w, h, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &raw_image),
               "heif_image_create");
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
    heif_check(heif_image_add_plane(image.get(), heif_channel_interleaved, w, h, 8), "heif_image_add_plane");
    int stride = 0;
    uint8_t* plane = heif_image_get_plane(image.get(), heif_channel_interleaved, &stride);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Rows are `stride` bytes apart, which may be more than 3 * w.
            uint8_t* px = plane + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 3;
            // max(1, ...) avoids dividing by zero for a side of one pixel. With w = 5 the reds run
            // 0, 63, 127, 191, 255.
            px[0] = uint8_t(x * 255 / std::max(1, w - 1));
            px[1] = uint8_t(y * 255 / std::max(1, h - 1));
            px[2] = 128;
        }
    heif_encoder* raw_encoder = nullptr;
    heif_check(heif_context_get_encoder_for_format(ctx.get(), heif_compression_HEVC, &raw_encoder),
               "heif_context_get_encoder_for_format");
    std::unique_ptr<heif_encoder, void (*)(heif_encoder*)> encoder(raw_encoder, heif_encoder_release);
    heif_encoder_set_lossy_quality(encoder.get(), 30);
    std::unique_ptr<heif_encoding_options, void (*)(heif_encoding_options*)> options(heif_encoding_options_alloc(),
                                                                                  heif_encoding_options_free);
    // An odd size as a clean aperture, not as a grid of one tile.
    options->macOS_compatibility_workaround = 0;
    options->image_orientation = heif_orientation(orientation);
    heif_image_handle* raw_handle = nullptr;
    heif_check(heif_context_encode_image(ctx.get(), image.get(), encoder.get(), options.get(), &raw_handle),
               "heif_context_encode_image");
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle,
                                                                                heif_image_handle_release);
    // The EXIF is attached to the encoded picture's handle, so it must come after the encoding and
    // before the write. It is the bare TIFF block, without the prefix with_exif adds.
    if (!tiff.empty()) {
        heif_check(heif_context_add_exif_metadata(ctx.get(), handle.get(), tiff.data(), int(tiff.size())),
                   "heif_context_add_exif_metadata");
    }
    std::string out;
    heif_writer writer{1, heif_to_string};
    heif_check(heif_context_write(ctx.get(), &writer, &out), "heif_context_write");
    return out;
}

std::pair<int, int> decoded_heif_size(const std::string& heif) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(), heif_context_free);
    // The context reads straight from the caller's bytes, so `heif` must stay alive and unchanged
    // until the function ends.
    heif_check(heif_context_read_from_memory_without_copy(ctx.get(), heif.data(), heif.size(), nullptr),
               "heif_context_read_from_memory");
    heif_image_handle* raw_handle = nullptr;
    heif_check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle), "primary image");
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(raw_handle,
                                                                                heif_image_handle_release);
    heif_image* raw_image = nullptr;
    // Null options leave the file's turns, mirrors and crops applied: 64 x 48 with orientation 6
    // comes back as 48 x 64.
    heif_check(heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB, heif_chroma_interleaved_RGB, nullptr),
               "heif_decode_image");
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
    return {heif_image_get_width(image.get(), heif_channel_interleaved),
            heif_image_get_height(image.get(), heif_channel_interleaved)};
}

// Expects well-formed UTF-8 and writes no byte order mark.
std::string utf16_text(std::string_view utf8, bool little_endian) {
    std::string out;
    auto put = [&](uint32_t u) {
        const char hi = char(u >> 8), lo = char(u & 0xFF);
        out += little_endian ? std::string{lo, hi} : std::string{hi, lo};
    };
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = uint8_t(utf8[i]);
        // The lead byte gives the length of the sequence, and the masks below keep its payload
        // bits: C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
        const std::size_t n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
        uint32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
        // The second bound stops a sequence cut off at the end of the text from being read past
        // it.
        for (std::size_t k = 1; k < n && i + k < utf8.size(); ++k) c = (c << 6) | (uint8_t(utf8[i + k]) & 0x3F);
        i += n;
        if (c >= 0x10000) {
            // Code points above 0xFFFF need a surrogate pair: 0x1F30A less 0x10000 is 0xF30A,
            // which gives D83C and DF0A.
            put(0xD800 + ((c - 0x10000) >> 10));
            put(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            put(c);
        }
    }
    return out;
}

}  // namespace tavrin::testkit
