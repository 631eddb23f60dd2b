/*
 * Makes altered JPEGs in memory from a JPEG held in a string. The lossless routes work on the
 * coded coefficients through TurboJPEG's transform or plain libjpeg, while the others decode to
 * pixels and encode again with TurboJPEG or libvips. TurboJPEG's compressor writes no metadata of
 * the source, so that route ends in with_markers_of, which splices the segments of one file into
 * another. Handles and images are released by small owner types, and failures of the libraries are
 * turned into exceptions.
 */
#include "support/jpeg_variants.hpp"

#include <csetjmp>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include <jpeglib.h>
#include <turbojpeg.h>
#include <vips/vips.h>

#include "media/vips_init.hpp"

namespace tavrin::testkit {

// Named, since unity builds join the anonymous namespaces of several files.
namespace jpeg_variant_parts {

struct Tj {
    tjhandle h;
    ~Tj() {
        if (h) tjDestroy(h);
    }
};

// Takes over a buffer TurboJPEG allocated: it is copied, then freed with the library's own tjFree,
// so the caller must not touch `buf` again.
std::string tj_bytes(unsigned char* buf, unsigned long size) {
    std::string out(reinterpret_cast<const char*>(buf), size);
    tjFree(buf);
    return out;
}

const unsigned char* data_of(const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); }

// The segments between SOI and the first scan, each with its marker.
struct Segment {
    uint8_t marker;
    std::string bytes;  // from its 0xFF on
};
// Starts behind the two bytes of SOI. A segment's length field counts itself but not the marker,
// so FF E0 00 10 is a segment of 2 + 16 = 18 bytes. The walk ends at the first scan (0xDA) or
// where no marker follows, and `scan_at` is left at that place.
std::vector<Segment> segments_before_scan(const std::string& jpeg, std::size_t& scan_at) {
    std::vector<Segment> out;
    std::size_t pos = 2;
    while (pos + 4 <= jpeg.size() && uint8_t(jpeg[pos]) == 0xFF) {
        const uint8_t marker = uint8_t(jpeg[pos + 1]);
        if (marker == 0xDA) break;
        const std::size_t len = std::size_t(uint8_t(jpeg[pos + 2])) << 8 | uint8_t(jpeg[pos + 3]);
        out.push_back({marker, jpeg.substr(pos, 2 + len)});
        pos += 2 + len;
    }
    scan_at = pos;
    return out;
}

// APP0 to APP15 and the comment marker: what carries metadata, as against the tables and frame
// header needed for decoding.
bool is_marker_segment(uint8_t m) { return (m >= 0xE0 && m <= 0xEF) || m == 0xFE; }

// `mgr` must stay the first member: jump_out casts libjpeg's pointer to it back to the whole
// struct.
struct JpegError {
    jpeg_error_mgr mgr;
    std::jmp_buf jump;
};
// libjpeg expects error_exit not to return, and its default one ends the process; the jump takes
// control back to jpeg_optimised.
void jump_out(j_common_ptr c) { std::longjmp(reinterpret_cast<JpegError*>(c->err)->jump, 1); }

struct VipsRef {
    VipsImage* p = nullptr;
    ~VipsRef() {
        if (p) g_object_unref(p);
    }
    // Gives libvips a slot for a new image and first drops the one held, so a slot can be used
    // again without a leak.
    VipsImage** out() {
        if (p) g_object_unref(p);
        p = nullptr;
        return &p;
    }
};

// libvips gathers its messages in one buffer; clearing it keeps this text out of the next error.
void vips_check(int rc, const char* what) {
    if (rc != 0) {
        std::string text = vips_error_buffer();
        vips_error_clear();
        throw std::runtime_error(std::string(what) + ": " + text);
    }
}

// libvips reads from the given bytes without copying them and decodes only when pixels are needed,
// so `jpeg` must outlive the image.
VipsRef load(const std::string& jpeg) {
    if (!media::ensure_vips()) throw std::runtime_error("libvips");
    VipsRef img;
    img.p = vips_image_new_from_buffer(jpeg.data(), jpeg.size(), "", nullptr);
    if (!img.p) vips_check(-1, "load");
    return img;
}

std::string save(VipsImage* img, int quality, bool strip, bool no_subsample = false, bool optimise = false,
                 bool interlace = false) {
    void* buf = nullptr;
    size_t len = 0;
    vips_check(vips_jpegsave_buffer(img, &buf, &len, "Q", quality, "strip", strip, "optimize_coding", optimise,
                                    "interlace", interlace, "subsample_mode",
                                    no_subsample ? VIPS_FOREIGN_SUBSAMPLE_OFF : VIPS_FOREIGN_SUBSAMPLE_AUTO,
                                    nullptr),
               "jpegsave");
    std::string out(static_cast<const char*>(buf), len);
    g_free(buf);
    return out;
}

}  // namespace jpeg_variant_parts

std::string jpeg_transformed(const std::string& jpeg, int op, int options) {
    using namespace jpeg_variant_parts;
    Tj tj{tjInitTransform()};
    tjtransform t{};
    t.op = op;
    t.options = options;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // A null `out` lets the library allocate the result, which tj_bytes then frees.
    if (tjTransform(tj.h, data_of(jpeg), jpeg.size(), 1, &out, &size, &t, 0) != 0)
        throw std::runtime_error(std::string("tjTransform: ") + tjGetErrorStr2(tj.h));
    return tj_bytes(out, size);
}

std::string jpeg_optimised(const std::string& jpeg) {
    using namespace jpeg_variant_parts;
    jpeg_decompress_struct src{};
    // Zeroed so that the error branch may destroy both structs even if the jump comes before they
    // are created.
    jpeg_compress_struct dst{};
    JpegError e{};
    src.err = jpeg_std_error(&e.mgr);
    dst.err = &e.mgr;
    e.mgr.error_exit = jump_out;
    unsigned char* out = nullptr;
    unsigned long size = 0;
    // Set before the first libjpeg call that can fail; a fatal error below comes back here with 1.
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&src);
        jpeg_destroy_compress(&dst);
        std::free(out);
        throw std::runtime_error("libjpeg could not copy the coefficients");
    }
    jpeg_create_decompress(&src);
    jpeg_create_compress(&dst);
    jpeg_mem_src(&src, data_of(jpeg), jpeg.size());
    // Must be asked for before the header is read, or libjpeg skips these segments. 0xFFFF keeps
    // them at full length.
    jpeg_save_markers(&src, JPEG_COM, 0xFFFF);
    for (int m = 0; m < 16; ++m) jpeg_save_markers(&src, JPEG_APP0 + m, 0xFFFF);
    jpeg_read_header(&src, TRUE);
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(&src);
    // Sets the compressor's defaults as well, so the three settings below must follow it.
    jpeg_copy_critical_parameters(&src, &dst);
    dst.optimize_coding = TRUE;
    // The saved APP0 and APP14 are written by the loop below; with these left on, libjpeg could
    // add its own beside them.
    dst.write_JFIF_header = FALSE;
    dst.write_Adobe_marker = FALSE;
    jpeg_mem_dest(&dst, &out, &size);
    // The coefficient arrays belong to `src`, so it may be finished only after `dst` has written
    // them. Markers go between this call and jpeg_finish_compress.
    jpeg_write_coefficients(&dst, coefficients);
    for (jpeg_saved_marker_ptr m = src.marker_list; m; m = m->next)
        jpeg_write_marker(&dst, m->marker, m->data, m->data_length);
    jpeg_finish_compress(&dst);
    jpeg_finish_decompress(&src);
    // `out` and `size` are final only after jpeg_finish_compress has flushed the destination.
    std::string bytes(reinterpret_cast<const char*>(out), size);
    jpeg_destroy_compress(&dst);
    jpeg_destroy_decompress(&src);
    std::free(out);
    return bytes;
}

std::string jpeg_reencoded_by_turbo(const std::string& jpeg, int quality, int subsampling, int flags) {
    using namespace jpeg_variant_parts;
    Tj d{tjInitDecompress()};
    int w = 0, h = 0, sub = 0, space = 0;
    if (tjDecompressHeader3(d.h, data_of(jpeg), jpeg.size(), &w, &h, &sub, &space) != 0)
        throw std::runtime_error(std::string("tjDecompressHeader3: ") + tjGetErrorStr2(d.h));
    // Three bytes a pixel with no padding, which the 0 given as pitch below stands for: 4 x 2
    // pixels take 24 bytes.
    std::vector<unsigned char> rgb(std::size_t(w) * std::size_t(h) * 3);
    if (tjDecompress2(d.h, data_of(jpeg), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0)
        throw std::runtime_error(std::string("tjDecompress2: ") + tjGetErrorStr2(d.h));
    Tj c{tjInitCompress()};
    unsigned char* out = nullptr;
    unsigned long size = 0;
    if (tjCompress2(c.h, rgb.data(), w, 0, h, TJPF_RGB, &out, &size, subsampling, quality, flags) != 0)
        throw std::runtime_error(std::string("tjCompress2: ") + tjGetErrorStr2(c.h));
    return with_markers_of(jpeg, tj_bytes(out, size));
}

std::string jpeg_reencoded_by_vips(const std::string& jpeg, const VipsJpeg& how) {
    using namespace jpeg_variant_parts;
    VipsRef img = load(jpeg);
    return save(img.p, how.quality, false, how.no_subsample, how.optimise, how.interlace);
}

std::string_view neighbour_name(Neighbour n) {
    using namespace jpeg_variant_parts;
    // No default case, so a compiler that warns about switches can point out a new enumerator
    // without a name.
    switch (n) {
        case Neighbour::ShiftedBy2: return "shifted by 2 px";
        case Neighbour::ShiftedBy8: return "shifted by 8 px";
        case Neighbour::ShiftedBy32: return "shifted by 32 px";
        case Neighbour::Brighter2: return "2 % brighter";
        case Neighbour::Brighter5: return "5 % brighter";
        case Neighbour::Darker2: return "2 % darker";
        case Neighbour::Darker5: return "5 % darker";
        case Neighbour::Zoomed2: return "zoomed by 2 %";
        case Neighbour::Turned1: return "turned by 1 degree";
        case Neighbour::BlackAndWhite: return "black and white";
        case Neighbour::Patched: return "a tenth painted over";
    }
    return "?";
}

// `a` holds a step in between and `b` the finished picture; each case must leave its result in
// `b`, which is what gets saved.
std::string neighbour_of(const std::string& jpeg, Neighbour n) {
    using namespace jpeg_variant_parts;
    VipsRef in = load(jpeg);
    const int w = in.p->Xsize, h = in.p->Ysize;
    VipsRef a, b;
    // Drops `by` columns on the left and repeats the last column on the right: at width 100 and by
    // 8, columns 8 to 99 move to the left edge and 8 copies fill the rest. `by` must be less than
    // the width.
    auto shifted = [&](int by) {
        vips_check(vips_crop(in.p, a.out(), by, 0, w - by, h, nullptr), "crop");
        vips_check(vips_embed(a.p, b.out(), 0, 0, w, h, "extend", VIPS_EXTEND_COPY, nullptr), "embed");
    };
    // Results are clipped to 8 bits: 250 * 1.05 = 262.5 is stored as 255.
    auto exposure = [&](double k) {
        vips_check(vips_linear1(in.p, b.out(), k, 0.0, "uchar", TRUE, nullptr), "linear");
    };
    // A picture larger than the original, cut back to its size about the middle.
    auto middle = [&]() {
        // A width of 1000 zoomed to 1020 is cut from column 10 on.
        vips_check(vips_crop(a.p, b.out(), (a.p->Xsize - w) / 2, (a.p->Ysize - h) / 2, w, h, nullptr), "crop");
    };
    switch (n) {
        case Neighbour::ShiftedBy2: shifted(2); break;
        case Neighbour::ShiftedBy8: shifted(8); break;
        case Neighbour::ShiftedBy32: shifted(32); break;
        case Neighbour::Brighter2: exposure(1.02); break;
        case Neighbour::Brighter5: exposure(1.05); break;
        case Neighbour::Darker2: exposure(0.98); break;
        case Neighbour::Darker5: exposure(0.95); break;
        case Neighbour::Zoomed2:
            vips_check(vips_resize(in.p, a.out(), 1.02, nullptr), "resize");
            middle();
            break;
        case Neighbour::Turned1:
            vips_check(vips_rotate(in.p, a.out(), 1.0, nullptr), "rotate");
            middle();
            break;
        case Neighbour::BlackAndWhite:
            // Down to one grey band and back to sRGB, so the saved file still has three channels,
            // now equal.
            vips_check(vips_colourspace(in.p, a.out(), VIPS_INTERPRETATION_B_W, nullptr), "b-w");
            vips_check(vips_colourspace(a.p, b.out(), VIPS_INTERPRETATION_sRGB, nullptr), "srgb");
            break;
        case Neighbour::Patched: {
            // The drawing changes pixels in place, so it gets a copy in memory of its own.
            a.p = vips_image_copy_memory(in.p);
            vips_check(a.p ? 0 : -1, "copy");
            // Mid grey, with one value for each band painted. In a picture of 1000 x 800 the patch
            // is 320 x 256 at (333, 266), 10.24 % of the area.
            double ink[3] = {128, 128, 128};
            // A third of each side: a tenth of the picture.
            vips_check(vips_draw_rect(a.p, ink, in.p->Bands < 3 ? 1 : 3, w / 3, h / 3, w * 32 / 100, h * 32 / 100,
                                      "fill", TRUE, nullptr),
                       "draw_rect");
            // Hands over the one reference; without clearing `a.p` both owners would release it.
            b.p = a.p;
            a.p = nullptr;
            break;
        }
    }
    return save(b.p, 90, true);
}

// The result is SOI, the metadata of `from`, the tables and frame header of `to`, then `to` from
// its first scan on. Tables that a progressive file holds between later scans come along with that
// tail. The pixels are those of `to`, and nothing is decoded.
std::string with_markers_of(const std::string& from, const std::string& to) {
    using namespace jpeg_variant_parts;
    std::size_t from_scan = 0, to_scan = 0;
    std::string out = to.substr(0, 2);
    for (const Segment& s : segments_before_scan(from, from_scan))
        if (is_marker_segment(s.marker)) out += s.bytes;
    for (const Segment& s : segments_before_scan(to, to_scan))
        if (!is_marker_segment(s.marker)) out += s.bytes;
    out += to.substr(to_scan);
    return out;
}

}  // namespace tavrin::testkit
