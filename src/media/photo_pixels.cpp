// The pixels' print of photo_evidence.hpp: the one part of the evidence that
// decodes the picture, kept apart from the byte walks (which run under the
// fuzzer without an image library).

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include "lib/fd.hpp"
#include "media/photo_evidence.hpp"
#include "media/vips_image.hpp"
#include "media/vips_init.hpp"
#include "media/vips_source.hpp"

namespace tavrin::media {

namespace {

// Lightness, one byte a cell: every source colour space through sRGB (16-bit
// pictures scaled, not clipped), then grey; an alpha band is left out.
bool to_grey(VImage& t) {
    const VipsInterpretation interp = vips_image_guess_interpretation(t.get());
    VImage c;
    if (vips_colourspace(t.get(), c.out(), VIPS_INTERPRETATION_sRGB, "source_space", interp, nullptr) == 0) {
        t = std::move(c);
        if (vips_colourspace(t.get(), c.out(), VIPS_INTERPRETATION_B_W, nullptr) != 0) return false;
        t = std::move(c);
    } else {
        vips_error_clear();
    }
    if (t.get()->Bands > 1) {
        if (vips_extract_band(t.get(), c.out(), 0, nullptr) != 0) return false;
        t = std::move(c);
    }
    if (t.get()->BandFmt != VIPS_FORMAT_UCHAR) {
        if (vips_cast_uchar(t.get(), c.out(), nullptr) != 0) return false;
        t = std::move(c);
    }
    return true;
}

std::optional<std::string> print_of(VipsSource* raw) {
    if (!raw) {
        vips_error_clear();
        return std::nullopt;
    }
    struct SourceRef {
        VipsSource* p;
        ~SourceRef() { g_object_unref(p); }
    } source{raw};
    auto failed = [] {
        vips_error_clear();
        return std::nullopt;
    };
    uint32_t width = 0, height = 0;
    {
        VImage head(vips_image_new_from_source(source.p, "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
        if (!head) return failed();
        width = uint32_t(head.get()->Xsize);
        height = uint32_t(head.get()->Ysize);
    }
    // The stored pixels, not turned upright: a turn is allowed for when prints
    // are compared, and the orientation tag is metadata another program may change.
    VImage t;
    if (vips_thumbnail_source(source.p, t.out(), int(kPrintSide), "height", int(kPrintSide), "size",
                              VIPS_SIZE_FORCE, "no_rotate", TRUE, nullptr) != 0)
        return failed();
    if (!to_grey(t)) return failed();
    if (uint32_t(t.get()->Xsize) != kPrintSide || uint32_t(t.get()->Ysize) != kPrintSide) {
        VImage c;
        if (vips_embed(t.get(), c.out(), 0, 0, int(kPrintSide), int(kPrintSide), "extend", VIPS_EXTEND_COPY,
                       nullptr) != 0)
            return failed();
        t = std::move(c);
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(t.get(), &size);
    if (!mem) return failed();
    std::string cells(static_cast<const char*>(mem), size);
    g_free(mem);
    if (cells.size() != kPrintCells) return std::nullopt;
    return pixel_print_text(width, height, cells);
}

}  // namespace

std::optional<std::string> pixel_print(int fd) {
    if (!ensure_vips()) return std::nullopt;
    // Read through a source of this program's, at the length the file has now:
    // a photo saved meanwhile gives no print, never a decoder that dies.
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    return print_of(steady_source(fd, uint64_t(st.st_size)));
}

std::optional<std::string> pixel_print(std::string_view file) {
    if (!ensure_vips()) return std::nullopt;
    return print_of(vips_source_new_from_memory(file.data(), file.size()));
}

}  // namespace tavrin::media
