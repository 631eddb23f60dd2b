/*
 * Turns a photo into a JPEG thumbnail that fits a requested edge length. A built-in road reads the
 * common formats, and a system road adds libheif, LibRaw and further vips loaders; the built-in
 * road falls back to it on a decode failure or an oversized picture, but not once the pixel count
 * is refused. Stills meet in to_rgb, which yields 8-bit RGB of the target size, and are brought
 * upright only after scaling, so fewer pixels are turned. A thread-local stop context, opened once
 * per render, carries the deadline and the cancel flag that the pixel loop and the steps between
 * decoders poll.
 */
#include "media/thumb_render.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <libheif/heif.h>
#include <libraw/libraw.h>
#include <vips/vips.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <expected>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

#include "lib/fd.hpp"
#include "lib/log.hpp"
#include "media/dimensions.hpp"
#include "lib/utf8.hpp"
#include "media/jpeg_read.hpp"
#include "media/sniff.hpp"
#include "media/system_decoders.hpp"
#include "media/vips_image.hpp"
#include "media/vips_init.hpp"
#include "media/vips_source.hpp"
#include "media/file_io.hpp"

namespace tavrin::media {

namespace {

constexpr const char* kRenderTarget = "tavrin_lib::media::thumb";

using TextResult = std::expected<RgbImage, std::string>;

// The stop of the render running on this thread and its deadline, set for the
// length of one render.
struct StopContext {
    // Borrowed, not owned: the request's shared_ptr must outlive the render. Null means nobody can
    // cancel, and the default budget applies.
    const RenderStop* stop = nullptr;
    std::chrono::steady_clock::time_point deadline{};
    // While this is false, render_stopped() answers false, so a helper called outside any scope
    // runs to its end.
    bool active = false;
    // A copy taken at the start of the render, so hooks replaced meanwhile do not change a running
    // render and each poll works without the lock.
    RenderHooks hooks;
};
thread_local StopContext t_stop;

// Guards g_render_hooks, which one thread may replace while render threads copy it.
std::mutex g_render_hooks_mu;
RenderHooks g_render_hooks;

// Returns a copy, so the mutex is free again before a hook runs.
RenderHooks render_hooks_now() {
    std::lock_guard lock(g_render_hooks_mu);
    return g_render_hooks;
}

// Reads the hooks of this thread's context, so those must be in place before a deadline is
// computed from it.
std::chrono::steady_clock::time_point render_clock_now() {
    return t_stop.hooks.clock ? t_stop.hooks.clock() : std::chrono::steady_clock::now();
}

// Opens the stop context for one render and clears it at the end. Scopes may nest on a thread: the
// outermost one owns the context, and an inner one changes nothing, so falling back to the system
// road grants no extra time.
class StopScope {
  public:
    explicit StopScope(const std::shared_ptr<RenderStop>& stop) {
        if (t_stop.active) return;  // the outer road's deadline holds
        owner_ = true;
        t_stop.stop = stop.get();
        // The hooks come before the deadline: render_clock_now() reads them, and a deadline from
        // the real clock would later be compared with the time of a replaced one.
        t_stop.hooks = render_hooks_now();
        t_stop.deadline =
            render_clock_now() + (stop ? stop->budget() : default_render_budget());
        t_stop.active = true;
        if (t_stop.hooks.started) t_stop.hooks.started();
    }
    ~StopScope() {
        // An inner scope leaves the context alone, otherwise the rest of the outer render would
        // run without a deadline.
        if (owner_) t_stop = StopContext{};
    }
    StopScope(const StopScope&) = delete;
    StopScope& operator=(const StopScope&) = delete;

  private:
    bool owner_ = false;
};

// The failure of a render that was stopped: the caller left, or time ran out.
AppError stop_failure() {
    // Cancellation is asked first, so a render that is both cancelled and late reports the
    // cancellation.
    if (t_stop.stop && t_stop.stop->cancelled())
        return AppError::internal("缩略图生成已取消：没有人在等它");
    const auto budget = std::chrono::duration_cast<std::chrono::milliseconds>(
        t_stop.stop ? t_stop.stop->budget() : default_render_budget());
    // Whole seconds are shown as seconds and the rest in milliseconds: 20000 gives "20 秒", 1500
    // gives "1500 毫秒".
    const std::string limit = budget.count() % 1000 == 0
                                  ? std::to_string(budget.count() / 1000) + " 秒"
                                  : std::to_string(budget.count()) + " 毫秒";
    return AppError::internal("缩略图生成超时：用时超过 " + limit);
}

// ---------------------------------------------------------------------------
// File types

bool raw_extension(std::string_view ext) {
    // Compared byte for byte, so callers pass the extension in lower case and without its dot.
    static const std::set<std::string_view> kList = {
        "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "rw2",
        "orf", "pef", "srw", "3fr", "fff", "mos", "mrw", "x3f", "iiq", "rwl"};
    return kList.count(ext) > 0;
}

enum class ImageFormat { Unknown, Jpeg, Png, Gif, Webp, Tiff, Bmp, Jp2, Jxl, Heif };

// Goes by content alone, and the first match wins. A TIFF result does not rule out a camera raw,
// since many raw formats are TIFF files inside; system_decode therefore asks about raw before it
// uses this answer.
ImageFormat format_from_signature(const uint8_t* b, std::size_t n) {
    // The length is tested first, so a file shorter than a signature is never read past its end.
    // Lengths are passed explicitly because several signatures contain zero bytes, at which strlen
    // would stop.
    auto is = [&](std::size_t at, const char* sig, std::size_t len) {
        return n >= at + len && std::memcmp(b + at, sig, len) == 0;
    };
    if (is(0, "\xFF\xD8\xFF", 3)) return ImageFormat::Jpeg;
    if (is(0, "\x89PNG\r\n\x1A\n", 8)) return ImageFormat::Png;
    if (is(0, "GIF87a", 6) || is(0, "GIF89a", 6)) return ImageFormat::Gif;
    if (is(0, "RIFF", 4) && is(8, "WEBP", 4)) return ImageFormat::Webp;
    if (is(0, "II*\0", 4) || is(0, "MM\0*", 4) || is(0, "II+\0", 4) || is(0, "MM\0+", 4))
        return ImageFormat::Tiff;
    if (is(0, "\0\0\0\x0CjP  \r\n\x87\n", 12) || is(0, "\xFF\x4F\xFF\x51", 4))
        return ImageFormat::Jp2;
    if (is(0, "\xFF\x0A", 2) || is(0, "\0\0\0\x0CJXL \r\n\x87\n", 12)) return ImageFormat::Jxl;
    if (is(4, "ftyp", 4) && n >= 12) {
        // The major brand and the compatible brands that follow it in the first box.
        uint32_t box =
            (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
        // Bounded by both the box and the bytes at hand. A box of 24 bytes has brands looked up at
        // 8, 16 and 20; a box of 100 in a 64-byte head is searched up to offset 60. A box value
        // below 12 gives the loop no turn.
        std::size_t end = std::min<std::size_t>(n, box);
        static const std::array<const char*, 10> kBrands = {"heic", "heix", "hevc", "hevx", "heim",
                                                            "heis", "mif1", "msf1", "avif", "avis"};
        for (std::size_t at = 8; at + 4 <= end; at += 4) {
            if (at == 12) continue;  // minor version
            for (const char* brand : kBrands)
                if (std::memcmp(b + at, brand, 4) == 0) return ImageFormat::Heif;
        }
    }
    if (is(0, "BM", 2)) return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

// Used by the built-in road only when the signature says nothing, and it lists just the formats
// that road can decode. Everything else stays Unknown and ends in the fallback.
ImageFormat format_from_extension(std::string_view ext) {
    if (ext == "jpg" || ext == "jpeg" || ext == "jpe") return ImageFormat::Jpeg;
    if (ext == "png") return ImageFormat::Png;
    if (ext == "gif") return ImageFormat::Gif;
    if (ext == "webp") return ImageFormat::Webp;
    if (ext == "tif" || ext == "tiff") return ImageFormat::Tiff;
    if (ext == "bmp") return ImageFormat::Bmp;
    return ImageFormat::Unknown;
}

// The first bytes of the file; an error text when it cannot be opened or read.
struct Head {
    // Enough for every look taken at it: bmp_header needs 26 bytes, png_interlaced 29, and the
    // brand search takes what there is.
    std::array<uint8_t, 64> bytes{};
    // Bytes actually read; below 64 for a short file and 0 for an empty one, so readers of the
    // array must check it first.
    std::size_t size = 0;
};
// Tells the two stages apart so that builtin_decode can put the matching words before the system's
// error text.
enum class HeadFailure { Open, Read };
std::expected<Head, std::pair<HeadFailure, std::string>> read_head(
    const std::filesystem::path& path) {
    // Non-blocking, and regular files only: a FIFO under a photo's name would otherwise
    // hold one of the three render threads for good. The decoders open the file again
    // only after this check.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return std::unexpected(std::pair{HeadFailure::Open, std::string(strerror(errno))});
    struct stat st {};
    // Asks the open descriptor and not the path, so the file checked is the very one read below.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        return std::unexpected(std::pair{HeadFailure::Open, std::string("不是普通文件")});
    }
    Head head;
    ssize_t n = retry_eintr([&] { return ::read(fd, head.bytes.data(), head.bytes.size()); });
    // Saved before close(), which may overwrite errno.
    int err = errno;
    ::close(fd);
    if (n < 0) return std::unexpected(std::pair{HeadFailure::Read, std::string(strerror(err))});
    head.size = static_cast<std::size_t>(n);
    return head;
}

// ---------------------------------------------------------------------------
// Declared sizes

// Adam7 interlacing: the PNG decoder must hold the whole picture to put it together.
bool png_interlaced(const Head& head) {
    // In a PNG the IHDR type stands at offset 12 and its 13 data bytes run from 16 to 28, the last
    // one being the interlace method. A head too short to tell counts as not interlaced.
    return head.size > 28 && std::memcmp(head.bytes.data() + 12, "IHDR", 4) == 0 &&
           head.bytes[28] != 0;
}

// JPEG and plain PNG can be decoded row by row, so they get the streaming limit. The other
// formats, and interlaced PNG, are held to the limit for pictures kept whole in memory.
uint64_t pixel_cap(ImageFormat format, const Head& head) {
    if (format == ImageFormat::Jpeg) return kMaxStreamedPixels;
    if (format == ImageFormat::Png && !png_interlaced(head)) return kMaxStreamedPixels;
    return kMaxFullFramePixels;
}

std::string too_many_pixels(uint64_t w, uint64_t h) {
    return "图片像素过多：" + std::to_string(w) + " × " + std::to_string(h);
}

// The size the file's header declares, read before any decoder is handed the file;
// a text when it is beyond what the format's decoder may be given.
std::optional<std::string> refuse_declared_size(const std::filesystem::path& path,
                                                const Head& head, ImageFormat format) {
    auto dims = header_dimensions(path);
    if (!dims) return std::nullopt;  // the decoder's own header reading decides
    // Widened before multiplying: 70000 × 70000 is 4900000000, which would wrap in 32 bits and
    // slip under the cap.
    if (uint64_t(dims->width) * dims->height <= pixel_cap(format, head)) return std::nullopt;
    return too_many_pixels(dims->width, dims->height);
}

// ---------------------------------------------------------------------------
// vips helpers

// Loads the header (and later the pixels, lazily) with the loader of `format`;
// `shrink` is the JPEG DCT scale denominator (1, 2, 4, 8). Pixels are read top to
// bottom once: loaders that can stream then never hold the whole picture.
// The file is read through a source of this program's (vips_source.hpp), never
// opened or mapped by vips itself: a photo saved meanwhile fails this one render.
std::expected<VImage, std::string> vips_load(const std::filesystem::path& path, ImageFormat format,
                                             int shrink = 1) {
    SourceRef source(steady_source(path));
    if (!source) return std::unexpected(std::string(std::strerror(errno)));
    VipsSource* p = source.get();
    VImage img;
    // Rows can be asked for once and in order, so an image opened to learn its size is not reused
    // for the pixels; callers load the file again.
    const VipsAccess seq = VIPS_ACCESS_SEQUENTIAL;
    int rc = -1;
    switch (format) {
        case ImageFormat::Jpeg:
            // With VIPS_FAIL_ON_NONE, here and in the loaders below, a damaged or cut-off file
            // still gives the part that could be decoded instead of an error.
            rc = vips_jpegload_source(p, img.out(), "shrink", shrink, "fail_on", VIPS_FAIL_ON_NONE,
                                      "access", seq, nullptr);
            break;
        case ImageFormat::Png:
            rc = vips_pngload_source(p, img.out(), "fail_on", VIPS_FAIL_ON_NONE, "access", seq, nullptr);
            break;
        case ImageFormat::Gif:
            rc = vips_gifload_source(p, img.out(), "fail_on", VIPS_FAIL_ON_NONE, "access", seq, nullptr);
            break;
        case ImageFormat::Webp:
            rc = vips_webpload_source(p, img.out(), "fail_on", VIPS_FAIL_ON_NONE, "access", seq, nullptr);
            break;
        case ImageFormat::Tiff:
            rc = vips_tiffload_source(p, img.out(), "fail_on", VIPS_FAIL_ON_NONE, "access", seq, nullptr);
            break;
        case ImageFormat::Jp2:
            rc = vips_jp2kload_source(p, img.out(), "fail_on", VIPS_FAIL_ON_NONE, "access", seq, nullptr);
            break;
        case ImageFormat::Jxl:
            rc = vips_jxlload_source(p, img.out(), "fail_on", VIPS_FAIL_ON_NONE, "access", seq, nullptr);
            break;
        default:
            // BMP, HEIF and unknown files end here. The callers send the first two to their own
            // decoders before they get this far.
            return std::unexpected(std::string("不支持的图片格式"));
    }
    if (rc != 0) return std::unexpected(vips_failure());
    return img;
}

// The largest DCT scale denominator that still leaves at least the target size.
int jpeg_shrink_for(uint64_t width, uint64_t height, PixelSize target) {
    // From 6000×4000 to a target of 480×320, 8 gives 750×500 and is taken. For 1024×683 that is
    // too small, so 4 is taken with 1500×1000. Stopping above the target leaves the last reduction
    // to Lanczos and avoids enlarging.
    for (int s : {8, 4, 2}) {
        // Rounded up, as the JPEG decoder rounds its scaled size: 1001 pixels at 8 give 126, not
        // 125.
        uint64_t w = (width + s - 1) / s;
        uint64_t h = (height + s - 1) / s;
        if (w >= target.width && h >= target.height) return s;
    }
    return 1;
}

// To 8-bit sRGB, scaled with Lanczos3 (alpha premultiplied) to exactly `target`,
// alpha dropped, pixels computed into memory. Decode errors of lazy loaders surface here.
TextResult to_rgb(VipsImage* in, PixelSize target) {
    VImage t;
    // The extra reference is for t, which drops it like that of each later intermediate; the
    // caller keeps its own.
    g_object_ref(in);
    t = VImage(in);
    if (uint64_t(t.get()->Xsize) * uint64_t(t.get()->Ysize) > kBuiltinPixelLimit) {
        // A large picture is first averaged down by whole factors, row band by row
        // band, so that the Lanczos window never spans hundreds of full-width rows.
        int hs = std::max(1, int(uint32_t(t.get()->Xsize) / (target.width * 2)));
        int vs = std::max(1, int(uint32_t(t.get()->Ysize) / (target.height * 2)));
        if (hs > 1 || vs > 1) {
            VImage c;
            if (vips_shrink(t.get(), c.out(), double(hs), double(vs), nullptr) != 0)
                return std::unexpected(vips_failure());
            t = std::move(c);
        }
    }

    // The guess checks the declared interpretation against bands and format, since a file's own
    // label may not fit its pixels. Pictures already in 8-bit sRGB skip the conversion.
    VipsInterpretation interp = vips_image_guess_interpretation(t.get());
    if (interp != VIPS_INTERPRETATION_sRGB || t.get()->BandFmt != VIPS_FORMAT_UCHAR) {
        VImage c;
        if (vips_colourspace(t.get(), c.out(), VIPS_INTERPRETATION_sRGB, "source_space", interp,
                             nullptr) != 0) {
            // Drops the text of the failed conversion, so it does not turn up in the message of a
            // later, unrelated failure.
            vips_error_clear();
            // Interpretations vips cannot convert (multiband, Fourier...): read as is.
            if (vips_cast_uchar(t.get(), c.out(), nullptr) != 0)
                return std::unexpected(vips_failure());
        }
        t = std::move(c);
    }
    // Remembered for the undoing step below. Scaling premultiplied colour keeps the hidden colour
    // of transparent pixels from bleeding into visible edges.
    bool alpha = vips_image_hasalpha(t.get());
    if (alpha) {
        VImage c;
        if (vips_premultiply(t.get(), c.out(), nullptr) != 0)
            return std::unexpected(vips_failure());
        t = std::move(c);
    }
    // A picture already at its target size skips resampling and keeps its pixels as they are.
    if (uint32_t(t.get()->Xsize) != target.width || uint32_t(t.get()->Ysize) != target.height) {
        // Each axis has its own factor because the target sides were rounded: 4000×3001 fitted
        // into 400 becomes 400×300, with factors 10 and about 10.003.
        double hshrink = double(t.get()->Xsize) / target.width;
        double vshrink = double(t.get()->Ysize) / target.height;
        VImage c;
        if (vips_reduce(t.get(), c.out(), hshrink, vshrink, "kernel", VIPS_KERNEL_LANCZOS3,
                        nullptr) != 0)
            return std::unexpected(vips_failure());
        t = std::move(c);
        if (uint32_t(t.get()->Xsize) != target.width || uint32_t(t.get()->Ysize) != target.height) {
            // Rounding of the reducer: trim or pad the one stray row or column.
            VImage e;
            if (vips_embed(t.get(), e.out(), 0, 0, target.width, target.height, "extend",
                           VIPS_EXTEND_COPY, nullptr) != 0)
                return std::unexpected(vips_failure());
            t = std::move(e);
        }
    }
    // Must come before the alpha band is dropped, or half-transparent areas would stay darkened.
    // The picture is not blended onto a background.
    if (alpha) {
        VImage c;
        if (vips_unpremultiply(t.get(), c.out(), nullptr) != 0)
            return std::unexpected(vips_failure());
        t = std::move(c);
    }
    // Premultiplying and its inverse produce floating-point bands, so those pictures need the cast
    // here; the copy loop below relies on one byte per sample.
    if (t.get()->BandFmt != VIPS_FORMAT_UCHAR) {
        VImage c;
        if (vips_cast_uchar(t.get(), c.out(), nullptr) != 0) return std::unexpected(vips_failure());
        t = std::move(c);
    }
    // Grey, with or without alpha: band 0 is repeated three times, and a second band is left out.
    if (t.get()->Bands == 1 || t.get()->Bands == 2) {
        VImage grey;
        if (vips_extract_band(t.get(), grey.out(), 0, nullptr) != 0)
            return std::unexpected(vips_failure());
        VipsImage* three[3] = {grey.get(), grey.get(), grey.get()};
        VImage c;
        if (vips_bandjoin(three, c.out(), 3, nullptr) != 0) return std::unexpected(vips_failure());
        t = std::move(c);
    } else if (t.get()->Bands != 3) {
        VImage c;
        // Keeps the first three bands, which removes the alpha of an RGBA picture.
        if (vips_extract_band(t.get(), c.out(), 0, "n", 3, nullptr) != 0)
            return std::unexpected(vips_failure());
        t = std::move(c);
    }
    // Computed here, band by band of output rows, on this thread: the source is read
    // in order, and the render can stop between two bands.
    RgbImage out;
    out.width = uint32_t(t.get()->Xsize);
    out.height = uint32_t(t.get()->Ysize);
    // Rows are packed without padding, as RgbImage users such as apply_orientation index them.
    const std::size_t stride = std::size_t(out.width) * 3;
    out.pixels.resize(stride * out.height);
    std::unique_ptr<VipsRegion, void (*)(VipsRegion*)> region(
        vips_region_new(t.get()), [](VipsRegion* r) { g_object_unref(r); });
    if (!region) return std::unexpected(vips_failure());
    // The number of output rows between two polls of the stop: a picture of 40 rows is computed in
    // bands of 16, 16 and 8.
    constexpr int kBand = 16;
    for (int y = 0; y < t.get()->Ysize; y += kBand) {
        // The text is only a marker: under render_thumbnail the caller gets the message of
        // stop_failure() instead.
        if (render_stopped()) return std::unexpected(std::string("stopped"));
        VipsRect rect{0, y, t.get()->Xsize, std::min(kBand, t.get()->Ysize - y)};
        if (vips_region_prepare(region.get(), &rect) != 0) return std::unexpected(vips_failure());
        for (int row = 0; row < rect.height; ++row) {
            // Addressed row by row because a region's lines may be longer than the packed output
            // rows.
            const auto* src = reinterpret_cast<const uint8_t*>(
                VIPS_REGION_ADDR(region.get(), 0, y + row));
            std::memcpy(out.pixels.data() + std::size_t(y + row) * stride, src, stride);
        }
        if (t_stop.hooks.band_done) t_stop.hooks.band_done();
    }
    return out;
}

// Packed 8-bit pixels (1, 3 or 4 bands) already in memory, fitted into `size`.
TextResult fit_pixels(const uint8_t* data, uint32_t width, uint32_t height, int bands,
                      uint32_t size, std::optional<PixelSize> target = std::nullopt) {
    // A caller that has already scaled passes the target it computed from the full picture.
    // Fitting the reduced size afresh could round a side differently.
    if (!target) {
        auto fitted = fit_size(width, height, size);
        if (!fitted) return std::unexpected(fitted.error().text());
        target = *fitted;
    }
    // vips does not copy this memory, so data must stay alive until to_rgb returns; by then every
    // pixel has been computed into the result.
    VImage img(vips_image_new_from_memory(data, std::size_t(width) * height * bands, int(width),
                                          int(height), bands, VIPS_FORMAT_UCHAR));
    if (!img) return std::unexpected(vips_failure());
    return to_rgb(img.get(), *target);
}

// ---------------------------------------------------------------------------
// BMP through gdk-pixbuf's BMP loader only (no format guessing).

struct BmpHeader {
    uint32_t width = 0;
    uint32_t height = 0;
};

std::expected<BmpHeader, std::string> bmp_header(const Head& head) {
    // The height field of the longer header ends at byte 26; nothing below reads further.
    if (head.size < 26) return std::unexpected(std::string("BMP 文件头不完整"));
    auto le32 = [&](std::size_t at) {
        return uint32_t(head.bytes[at]) | uint32_t(head.bytes[at + 1]) << 8 |
               uint32_t(head.bytes[at + 2]) << 16 | uint32_t(head.bytes[at + 3]) << 24;
    };
    // A header size of 12 marks the old core header, whose sides are 16-bit and unsigned. Other
    // headers hold signed 32-bit sides at 18 and 22.
    uint32_t header_size = le32(14);
    BmpHeader h;
    if (header_size == 12) {
        h.width = uint32_t(head.bytes[18]) | uint32_t(head.bytes[19]) << 8;
        h.height = uint32_t(head.bytes[20]) | uint32_t(head.bytes[21]) << 8;
    } else {
        int32_t w = int32_t(le32(18));
        int32_t hh = int32_t(le32(22));
        // A negative height means the rows are stored top to bottom, so -600 counts as 600.
        // INT32_MIN has no positive counterpart and must be refused before the negation.
        if (w <= 0 || hh == 0 || hh == INT32_MIN)
            return std::unexpected(std::string("BMP 尺寸无效"));
        h.width = uint32_t(w);
        h.height = uint32_t(hh < 0 ? -hh : hh);
    }
    return h;
}

// Feeds the file to the loader in pieces of 64 KiB, packs the finished pixels and hands them to
// fit_pixels. The picture is decoded at full size, so callers check the declared size beforehand.
TextResult decode_bmp(const std::filesystem::path& path, uint32_t size) {
    GError* gerr = nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("bmp", &gerr);
    if (!loader) {
        std::string text = gerr ? gerr->message : "没有 BMP 解码器";
        if (gerr) g_error_free(gerr);
        return std::unexpected(text);
    }
    // gdk-pixbuf wants a loader closed before its last reference goes, so the guard does both on
    // every early return.
    struct LoaderGuard {
        GdkPixbufLoader* loader;
        bool closed = false;
        ~LoaderGuard() {
            if (!closed) gdk_pixbuf_loader_close(loader, nullptr);
            g_object_unref(loader);
        }
    } guard{loader};
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(std::string(strerror(errno)));
    std::vector<uint8_t> buf(1 << 16);
    bool ok = true;
    for (;;) {
        ssize_t n = retry_eintr([&] { return ::read(fd, buf.data(), buf.size()); });
        if (n < 0) {
            ::close(fd);
            return std::unexpected(std::string(strerror(errno)));
        }
        if (n == 0) break;
        if (!gdk_pixbuf_loader_write(loader, buf.data(), std::size_t(n), &gerr)) {
            ok = false;
            break;
        }
    }
    ::close(fd);
    if (ok) {
        // Set before the call, because a close that reports an error must not be repeated by the
        // guard either.
        guard.closed = true;
        if (!gdk_pixbuf_loader_close(loader, &gerr)) ok = false;
    }
    if (!ok) {
        std::string text = gerr ? gerr->message : "BMP 解码失败";
        if (gerr) g_error_free(gerr);
        return std::unexpected(text);
    }
    // Borrowed from the loader; it stays valid because the guard releases the loader only when the
    // function returns.
    GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader);
    if (!pb) return std::unexpected(std::string("BMP 解码失败"));
    int w = gdk_pixbuf_get_width(pb), h = gdk_pixbuf_get_height(pb);
    int channels = gdk_pixbuf_get_n_channels(pb);
    int stride = gdk_pixbuf_get_rowstride(pb);
    if (gdk_pixbuf_get_bits_per_sample(pb) != 8 || (channels != 3 && channels != 4))
        return std::unexpected(std::string("BMP 像素格式不受支持"));
    const guint8* src = gdk_pixbuf_read_pixels(pb);
    // The loader may pad its rows: 5 RGB pixels are 15 bytes and can sit on a stride of 16. Only
    // the pixel bytes are copied, as fit_pixels expects rows without gaps and the last row may
    // lack its padding.
    std::vector<uint8_t> packed(std::size_t(w) * h * channels);
    for (int y = 0; y < h; ++y)
        std::memcpy(packed.data() + std::size_t(y) * w * channels, src + std::size_t(y) * stride,
                    std::size_t(w) * channels);
    return fit_pixels(packed.data(), uint32_t(w), uint32_t(h), channels, size);
}

// ---------------------------------------------------------------------------
// Scaled decode through vips: DCT scaling for JPEG, then Lanczos3 to the exact size.

TextResult decode_scaled(const std::filesystem::path& path, ImageFormat format, uint64_t width,
                         uint64_t height, uint32_t size) {
    // The target comes from the full size and stays fixed through both paths below, whatever DCT
    // scale is used.
    auto target = fit_size(width, height, size);
    if (!target) return std::unexpected(target.error().text());
    int shrink = 1;
    // A JPEG that already fits is decoded at full scale; other formats keep 1, as their loaders
    // are given no shrink.
    if (format == ImageFormat::Jpeg && (target->width != width || target->height != height))
        shrink = jpeg_shrink_for(width, height, *target);
    if (format == ImageFormat::Jpeg) {
        auto rgb = read_jpeg_scaled(path, shrink);
        if (rgb) return fit_pixels(rgb->pixels.data(), rgb->width, rgb->height, 3, size, *target);
        // Only a JPEG the reader declares unsupported goes on to vips; any other error ends this
        // decode.
        if (!rgb.error().unsupported) return std::unexpected(rgb.error().message);
    }
    auto img = vips_load(path, format, shrink);
    if (!img) return std::unexpected(img.error());
    return to_rgb(img->get(), *target);
}

// ---------------------------------------------------------------------------
// System decoders

struct SystemFailure {
    std::string text;    // the message the user sees
    std::string detail;  // the library's own words, for the log
};
using SystemResult = std::expected<RgbImage, SystemFailure>;

constexpr const char* kCannotOpen = "ImageIO 无法打开这个文件";
constexpr const char* kCannotRender = "无法从这个文件生成缩略图";

// Decodes the primary image to interleaved RGB and fits it. libheif applies rotation and mirroring
// itself, so the result is already upright and must not be turned again.
SystemResult heif_decode(const std::filesystem::path& path, uint32_t size) {
    std::unique_ptr<heif_context, void (*)(heif_context*)> ctx(heif_context_alloc(),
                                                               heif_context_free);
    if (!ctx) return std::unexpected(SystemFailure{kCannotOpen, "heif_context_alloc"});
    heif_error err = heif_context_read_from_file(ctx.get(), path.c_str(), nullptr);
    if (err.code != heif_error_Ok) return std::unexpected(SystemFailure{kCannotOpen, err.message});
    heif_image_handle* raw_handle = nullptr;
    err = heif_context_get_primary_image_handle(ctx.get(), &raw_handle);
    if (err.code != heif_error_Ok) return std::unexpected(SystemFailure{kCannotOpen, err.message});
    std::unique_ptr<heif_image_handle, void (*)(const heif_image_handle*)> handle(
        raw_handle, heif_image_handle_release);
    // A negative int would become a huge number when widened, so it is raised to 0 first.
    uint64_t declared_w = uint64_t(std::max(0, heif_image_handle_get_width(handle.get())));
    uint64_t declared_h = uint64_t(std::max(0, heif_image_handle_get_height(handle.get())));
    // Checked between reading the header and decoding, since decoding is what allocates the whole
    // picture.
    if (declared_w * declared_h > kMaxFullFramePixels)
        return std::unexpected(SystemFailure{too_many_pixels(declared_w, declared_h), {}});
    std::unique_ptr<heif_decoding_options, void (*)(heif_decoding_options*)> options(
        heif_decoding_options_alloc(), heif_decoding_options_free);
    if (options) options->convert_hdr_to_8bit = 1;  // rotation, mirroring and crop stay on
    heif_image* raw_image = nullptr;
    err = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                            heif_chroma_interleaved_RGB, options.get());
    if (err.code != heif_error_Ok)
        return std::unexpected(SystemFailure{kCannotRender, err.message});
    std::unique_ptr<heif_image, void (*)(const heif_image*)> image(raw_image, heif_image_release);
    int stride = 0;
    const uint8_t* plane =
        heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    int w = heif_image_get_width(image.get(), heif_channel_interleaved);
    int h = heif_image_get_height(image.get(), heif_channel_interleaved);
    if (!plane || w <= 0 || h <= 0) return std::unexpected(SystemFailure{"缩略图尺寸为 0", {}});
    std::vector<uint8_t> packed;
    const uint8_t* data = plane;
    // Rows are copied only when padded; otherwise the plane is used in place, which works because
    // image outlives the fit_pixels call.
    if (stride != w * 3) {
        packed.resize(std::size_t(w) * h * 3);
        for (int y = 0; y < h; ++y)
            std::memcpy(packed.data() + std::size_t(y) * w * 3, plane + std::size_t(y) * stride,
                        std::size_t(w) * 3);
        data = packed.data();
    }
    auto out = fit_pixels(data, uint32_t(w), uint32_t(h), 3, size);
    if (!out) return std::unexpected(SystemFailure{kCannotRender, out.error()});
    return std::move(*out);
}

// LibRaw's steps must run in this order: open, set the parameters, unpack, process, then make the
// image. LibRaw turns the picture by the camera's orientation, so no turning follows.
SystemResult raw_decode(const std::filesystem::path& path, uint32_t size) {
    try {
        // A LibRaw object is very large, so it lives on the heap and not on the render thread's
        // stack.
        auto proc = std::make_unique<LibRaw>();
        int rc = proc->open_file(path.c_str());
        if (rc != LIBRAW_SUCCESS)
            return std::unexpected(SystemFailure{kCannotOpen, libraw_strerror(rc)});
        auto& params = proc->imgdata.params;
        const auto& sizes = proc->imgdata.sizes;
        if (uint64_t(sizes.raw_width) * sizes.raw_height > kMaxFullFramePixels)
            return std::unexpected(SystemFailure{too_many_pixels(sizes.raw_width, sizes.raw_height), {}});
        // With a long edge of 6000 and a size of 480, half is 3000 and suffices. For a size of
        // 3200 it would be too small, so the full size is processed.
        uint32_t long_edge = std::max<uint32_t>(sizes.width, sizes.height);
        // Half-size demosaicing still reads every sensor value; it is taken only when the
        // half-size picture is at least as large as the thumbnail.
        params.half_size = long_edge / 2 >= size ? 1 : 0;
        params.use_camera_wb = 1;
        // fit_pixels takes one byte per sample, and the check on img->bits below relies on this
        // setting.
        params.output_bps = 8;
        // Quality 0 is linear interpolation, the quickest choice; the result is normally scaled
        // down afterwards.
        params.user_qual = 0;
        rc = proc->unpack();
        if (rc != LIBRAW_SUCCESS)
            return std::unexpected(SystemFailure{kCannotRender, libraw_strerror(rc)});
        rc = proc->dcraw_process();
        if (rc != LIBRAW_SUCCESS)
            return std::unexpected(SystemFailure{kCannotRender, libraw_strerror(rc)});
        int err = 0;
        libraw_processed_image_t* img = proc->dcraw_make_mem_image(&err);
        if (!img) return std::unexpected(SystemFailure{kCannotRender, libraw_strerror(err)});
        // This block comes from LibRaw's own allocation and has to go back through
        // dcraw_clear_mem.
        std::unique_ptr<libraw_processed_image_t, void (*)(libraw_processed_image_t*)> guard(
            img, LibRaw::dcraw_clear_mem);
        // One colour is a monochrome picture, which to_rgb later spreads over three bands.
        if (img->type != LIBRAW_IMAGE_BITMAP || img->bits != 8 ||
            (img->colors != 3 && img->colors != 1))
            return std::unexpected(SystemFailure{kCannotRender, "unexpected LibRaw image"});
        if (img->width == 0 || img->height == 0)
            return std::unexpected(SystemFailure{"缩略图尺寸为 0", {}});
        auto out = fit_pixels(img->data, img->width, img->height, img->colors, size);
        if (!out) return std::unexpected(SystemFailure{kCannotRender, out.error()});
        return std::move(*out);
    } catch (const std::exception& e) {
        // Turns exceptions, such as a failed allocation, into an ordinary failure so that they do
        // not leave the render.
        return std::unexpected(SystemFailure{kCannotRender, e.what()});
    }
}

// Picks a decoder by content first: HEIF, then raw by extension or sniffing, then BMP, and the
// vips loaders for the rest. The returned picture is upright in every branch that carries an
// orientation.
SystemResult system_decode(const std::filesystem::path& path, uint32_t size) {
    auto head = read_head(path);
    if (!head) return std::unexpected(SystemFailure{kCannotOpen, head.error().second});
    ImageFormat format = format_from_signature(head->bytes.data(), head->size);
    if (auto refused = refuse_declared_size(path, *head, format))
        return std::unexpected(SystemFailure{*refused, {}});
    std::string ext = lower_extension(path);
    if (format == ImageFormat::Heif) return heif_decode(path, size);
    // Asked before the vips loaders, because a TIFF-based raw file would otherwise be taken for a
    // plain TIFF.
    if (raw_extension(ext) || sniff_raw_format(path)) return raw_decode(path, size);
    if (format == ImageFormat::Bmp) {
        auto out = decode_bmp(path, size);
        if (!out) return std::unexpected(SystemFailure{kCannotRender, out.error()});
        return std::move(*out);
    }
    // The extension is not tried here, unlike on the built-in road: a file without a known
    // signature fails.
    if (format == ImageFormat::Unknown)
        return std::unexpected(SystemFailure{kCannotOpen, "unknown signature"});
    auto img = vips_load(path, format);
    if (!img) return std::unexpected(SystemFailure{kCannotOpen, img.error()});
    uint64_t w = uint64_t(img->get()->Xsize), h = uint64_t(img->get()->Ysize);
    // The loader's own reading of the header, for formats ours does not know.
    if (w * h > pixel_cap(format, *head))
        return std::unexpected(SystemFailure{too_many_pixels(w, h), {}});
    // Read from the header now, while the image is still open; decode_scaled returns only pixels.
    int orientation = vips_image_get_orientation(img->get());
    // Closes this reading before decode_scaled opens the file anew for the pixels.
    img->reset();
    auto out = decode_scaled(path, format, w, h, size);
    if (!out) return std::unexpected(SystemFailure{kCannotRender, out.error()});
    // Turning after the fit keeps the size right, since swapping the sides leaves the long edge
    // the same.
    return apply_orientation(std::move(*out), uint16_t(orientation));
}

// ---------------------------------------------------------------------------
// Built-in road

struct BuiltinOutcome {
    std::optional<RgbImage> image;  // scaled, not yet oriented
    std::string failure;            // set when decoding failed: the fallback runs
    bool oversize = false;          // straight to the system decoders
    std::string refused;            // too many pixels for any decoder: no fallback
};

// Returns exactly one of four outcomes: an image, a failure text, oversize or refused. The caller
// must look at refused first, as that one allows no fallback.
BuiltinOutcome builtin_decode(const ThumbRenderRequest& req) {
    BuiltinOutcome outcome;
    auto head = read_head(req.source);
    if (!head) {
        outcome.failure =
            (head.error().first == HeadFailure::Open ? "打开失败：" : "读取格式失败：") +
            head.error().second;
        return outcome;
    }
    ImageFormat format = format_from_signature(head->bytes.data(), head->size);
    // Content outranks the name: a PNG called photo.jpg goes to the PNG loader.
    if (format == ImageFormat::Unknown) format = format_from_extension(lower_extension(req.source));
    if (auto refused = refuse_declared_size(req.source, *head, format)) {
        outcome.refused = *refused;
        return outcome;
    }
    uint64_t width = 0, height = 0;
    switch (format) {
        case ImageFormat::Jpeg:
        case ImageFormat::Png:
        case ImageFormat::Gif:
        case ImageFormat::Webp:
        case ImageFormat::Tiff: {
            // Opened for its header only and closed at the end of this block; decode_scaled loads
            // the file again.
            auto img = vips_load(req.source, format);
            if (!img) {
                outcome.failure = "读取尺寸失败：" + img.error();
                return outcome;
            }
            width = uint64_t(img->get()->Xsize);
            height = uint64_t(img->get()->Ysize);
            break;
        }
        case ImageFormat::Bmp: {
            // Works on the head already in memory, so the file is not opened again just for its
            // size.
            auto h = bmp_header(*head);
            if (!h) {
                outcome.failure = "读取尺寸失败：" + h.error();
                return outcome;
            }
            width = h->width;
            height = h->height;
            break;
        }
        default:
            // JPEG 2000, JPEG XL and HEIF land here too and reach the system road as an ordinary
            // failure.
            outcome.failure = "读取尺寸失败：内置解码器不支持这种图片格式";
            return outcome;
    }
    if (width * height > kBuiltinPixelLimit) {
        outcome.oversize = true;
        return outcome;
    }
    auto pixels = format == ImageFormat::Bmp
                      ? decode_bmp(req.source, req.size)
                      : decode_scaled(req.source, format, width, height, req.size);
    if (!pixels) {
        outcome.failure = "解码失败：" + pixels.error();
        return outcome;
    }
    outcome.image = std::move(*pixels);
    return outcome;
}

}  // namespace

// ---------------------------------------------------------------------------

Result<PixelSize> fit_size(uint64_t width, uint64_t height, uint32_t size) {
    if (width == 0 || height == 0) return fail(AppError::internal("图片尺寸为 0"));
    uint64_t long_edge = std::max(width, height);
    // Small pictures are never enlarged: 300×200 with a size of 480 stays 300×200.
    if (long_edge <= size) return PixelSize{uint32_t(width), uint32_t(height)};
    // Both sides share one scale: 6000×4000 with a size of 480 gives 0.08 and thus 480×320.
    double scale = double(size) / double(long_edge);
    auto side = [&](uint64_t v) {
        double r = std::round(double(v) * scale);  // halves away from zero
        // Keeps very narrow pictures alive: 10000×3 with a size of 480 scales the short side to
        // 0.144, which rounds to 0 and is raised to 1.
        return uint32_t(std::max(1.0, r));
    };
    return PixelSize{side(width), side(height)};
}

RgbImage apply_orientation(RgbImage image, uint16_t orientation) {
    // 1 is upright already, and 0 or values above 8 have no meaning as an orientation, so the
    // picture comes back unchanged.
    if (orientation < 2 || orientation > 8) return image;
    const uint32_t w = image.width, h = image.height;
    // Orientations 5 to 8 include a quarter turn, so width and height trade places.
    const bool swap = orientation >= 5;
    RgbImage out;
    out.width = swap ? h : w;
    out.height = swap ? w : h;
    out.pixels.resize(image.pixels.size());
    // For each output pixel (x, y), the source pixel it shows.
    for (uint32_t y = 0; y < out.height; ++y) {
        for (uint32_t x = 0; x < out.width; ++x) {
            uint32_t sx = 0, sy = 0;
            // With orientation 6, a source of 4×3 gives an output of 3×4, and output pixel (0, 0)
            // shows source pixel (0, 2), its bottom left corner.
            switch (orientation) {
                case 2:
                    sx = w - 1 - x;
                    sy = y;
                    break;  // mirror left-right
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;  // 180
                case 4:
                    sx = x;
                    sy = h - 1 - y;
                    break;  // mirror top-bottom
                case 5:
                    sx = y;
                    sy = x;
                    break;  // 90 cw, then mirror
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;  // 90 cw
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;  // 270 cw, then mirror
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;  // 270 cw
            }
            std::memcpy(&out.pixels[(std::size_t(y) * out.width + x) * 3],
                        &image.pixels[(std::size_t(sy) * w + sx) * 3], 3);
        }
    }
    return out;
}

// Decodes on the system road and writes the JPEG itself. It serves both as a fallback inside
// render_thumbnail and as an entry of its own, and returns the size as written.
Result<PixelSize> system_decoder_thumbnail(const std::filesystem::path& source,
                                           const std::filesystem::path& destination,
                                           uint32_t size) {
    // Called alone, this starts the default budget without a way to cancel. Inside
    // render_thumbnail the scope already open stays in force.
    StopScope scope(nullptr);
    if (auto v = ensure_vips(); !v)
        return fail(AppError::internal("系统解码器失败：" + v.error().text()));
    // The sides are later passed to vips as int, so a larger size could not be represented.
    if (size > uint32_t(INT32_MAX))
        return fail(AppError::internal("系统解码器失败：缩略图尺寸过大"));
    auto image = system_decode(source, size);
    if (!image) {
        // The library's own words go only to the log; the returned error carries the text meant
        // for the user.
        if (!image.error().detail.empty())
            log::debug(kRenderTarget, "系统解码器：{}：{}", source.string(), image.error().detail);
        return fail(AppError::internal("系统解码器失败：" + image.error().text));
    }
    if (image->width == 0 || image->height == 0)
        return fail(AppError::internal("系统解码器失败：缩略图尺寸为 0"));
    if (auto w = write_mozjpeg_file(destination, *image, kThumbQuality); !w) {
        log::debug(kRenderTarget, "系统解码器写出 JPEG 失败：{}", w.error().display());
        return fail(AppError::internal("系统解码器失败：写出 JPEG 失败"));
    }
    return PixelSize{image->width, image->height};
}

std::chrono::steady_clock::duration default_render_budget() {
    // Worked out once per process, on first use; a later change of the environment variable has no
    // effect.
    static const std::chrono::steady_clock::duration budget =
        []() -> std::chrono::steady_clock::duration {
        const char* v = std::getenv("TAVRIN_TEST_RENDER_BUDGET_MS");
        if (!v) return kRenderBudget;
        char* end = nullptr;
        const long long ms = std::strtoll(v, &end, 10);
        // The whole value must be a positive number: "1500" gives 1500 ms, while "1500ms", "0" and
        // "-5" fall back to kRenderBudget.
        if (end == v || *end != '\0' || ms <= 0) return kRenderBudget;
        return std::chrono::milliseconds(ms);
    }();
    return budget;
}

// The poll used between steps and pixel bands. It works only on the thread whose scope is open,
// and reaching the deadline exactly counts as stopped.
bool render_stopped() {
    if (!t_stop.active) return false;
    if (t_stop.stop && t_stop.stop->cancelled()) return true;
    return render_clock_now() >= t_stop.deadline;
}

// Takes effect for renders that start afterwards; running ones keep the copy they took.
void set_render_hooks_for_tests(RenderHooks hooks) {
    std::lock_guard lock(g_render_hooks_mu);
    g_render_hooks = std::move(hooks);
}

namespace {

// Chooses the road in the order video, system, built-in, and writes the destination. It relies on
// render_thumbnail having opened the stop scope.
Result<PixelSize> render_thumbnail_unstopped(const ThumbRenderRequest& request) {
    if (request.kind == domain::AssetKind::Video)
        return video_thumbnail(request.source, request.destination, request.size);
    std::string ext = lower_extension(request.source);
    if (needs_system_decoder(ext) || sniff_raw_format(request.source))
        return system_decoder_thumbnail(request.source, request.destination, request.size);

    // vips has to be ready before builtin_decode makes its first vips call.
    if (auto v = ensure_vips(); !v) return fail(v.error());
    BuiltinOutcome outcome = builtin_decode(request);
    // A refused size ends the render here, because the system road is bound by the same pixel
    // caps.
    if (!outcome.refused.empty()) return fail(AppError::internal("解码失败：" + outcome.refused));
    // Keeps a stopped render from starting the fallback or writing a file, and replaces the marker
    // text from to_rgb.
    if (render_stopped()) return fail(stop_failure());
    if (outcome.oversize)
        return system_decoder_thumbnail(request.source, request.destination, request.size);
    if (!outcome.image) {
        if (render_stopped()) return fail(stop_failure());
        auto fallback = system_decoder_thumbnail(request.source, request.destination, request.size);
        if (fallback) return fallback;
        // When both roads fail, the message names the built-in cause first and the fallback's
        // after it.
        return fail(
            AppError::internal("解码失败：" + outcome.failure + "；" + fallback.error().display()));
    }
    // Only pictures from the built-in road are turned by the request's orientation; the system
    // road has already done its own turning. A missing orientation counts as 1, no change.
    RgbImage upright =
        apply_orientation(std::move(*outcome.image), request.orientation.value_or(1));
    if (auto w = write_mozjpeg_file(request.destination, upright, kThumbQuality); !w)
        return fail(w.error());
    // The size after turning: a fitted 480×320 with orientation 6 is reported as 320×480.
    return PixelSize{upright.width, upright.height};
}

}  // namespace

Result<PixelSize> render_thumbnail(const ThumbRenderRequest& request) {
    StopScope scope(request.stop);
    // A request cancelled while it was waiting ends here, before its file is opened.
    if (render_stopped()) return fail(stop_failure());
    auto out = render_thumbnail_unstopped(request);
    // Only a failure is reworded as a stop. A thumbnail that was finished just past the deadline
    // is still returned as a success.
    if (!out && render_stopped()) return fail(stop_failure());
    return out;
}

}  // namespace tavrin::media
