// The evidence of photo_evidence.hpp that reads the picture itself, kept apart
// from the byte walks (which run under the fuzzer without an image library). A
// JPEG is read by its coded blocks (media/jpeg_blocks.hpp); other formats
// through libvips, from the descriptor by positioned reads, never mapped.

#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

#include "media/file_io.hpp"
#include "media/jpeg_blocks.hpp"
#include "media/photo_evidence.hpp"
#include "media/vips_image.hpp"
#include "media/vips_init.hpp"

namespace tavrin::media {

// Named, since unity builds join the anonymous namespaces of several files.
namespace evidence_reads {

// A picture some decoders hold whole (a WebP, an interlaced PNG) is decoded
// only below this many bytes of pixels; a TIFF is read a strip at a time.
constexpr uint64_t kWholeDecodeBudget = uint64_t(128) << 20;
// The kinds of a decoded picture's digest.
constexpr char kCoefficientsKind = 'J';
constexpr char kPixelsKind = 'P';

bool is_jpeg(const uint8_t head[3]) { return head[0] == 0xFF && head[1] == 0xD8 && head[2] == 0xFF; }
bool is_tiff(const uint8_t head[4]) {
    return (head[0] == 'I' && head[1] == 'I' && head[2] == '*' && head[3] == 0) ||
           (head[0] == 'M' && head[1] == 'M' && head[2] == 0 && head[3] == '*');
}

// The file's bytes, read at their offsets.
struct Bytes {
    uint64_t size = 0;
    ReadBytesAt read;
    uint8_t head[4] = {};
    bool headed = false;
};

Bytes file_bytes(int fd, uint64_t size) {
    Bytes b;
    b.size = size;
    auto file = std::make_shared<File>(File::adopt(::dup(fd)));
    b.read = [file](uint64_t at, uint8_t* out, std::size_t n) {
        return file->is_open() && file->read_exact(at, std::span(out, n));
    };
    b.headed = size >= 4 && b.read(0, b.head, 4);
    return b;
}

Bytes memory_bytes(std::string_view file) {
    Bytes b;
    b.size = file.size();
    b.read = [file](uint64_t at, uint8_t* out, std::size_t n) {
        if (at > file.size() || n > file.size() - at) return false;
        std::memcpy(out, file.data() + at, n);
        return true;
    };
    b.headed = b.read(0, b.head, 4);
    return b;
}

// A libvips source reading the bytes by offset. A custom source is never
// mapped: a loader that wants the whole file gets a copy.
struct SourceState {
    const Bytes* bytes;
    uint64_t pos = 0;
};

gint64 source_read(VipsSourceCustom*, void* buffer, gint64 length, SourceState* s) {
    if (length <= 0 || s->pos >= s->bytes->size) return 0;
    const std::size_t n = std::size_t(std::min<uint64_t>(uint64_t(length), s->bytes->size - s->pos));
    if (!s->bytes->read(s->pos, static_cast<uint8_t*>(buffer), n)) return -1;
    s->pos += n;
    return gint64(n);
}

gint64 source_seek(VipsSourceCustom*, gint64 offset, int whence, SourceState* s) {
    int64_t to = offset;
    if (whence == SEEK_CUR) to += int64_t(s->pos);
    else if (whence == SEEK_END) to += int64_t(s->bytes->size);
    else if (whence != SEEK_SET) return -1;
    if (to < 0) return -1;
    s->pos = uint64_t(to);
    return to;
}

class Source {
  public:
    explicit Source(const Bytes& bytes) : state_{&bytes} {
        if (!ensure_vips()) return;
        custom_ = vips_source_custom_new();
        g_signal_connect(custom_, "read", G_CALLBACK(source_read), &state_);
        g_signal_connect(custom_, "seek", G_CALLBACK(source_seek), &state_);
    }
    ~Source() {
        if (!custom_) return;
        // A reference libvips keeps past this must not read through it.
        g_signal_handlers_disconnect_by_data(custom_, &state_);
        g_object_unref(custom_);
    }
    Source(const Source&) = delete;
    Source& operator=(const Source&) = delete;
    VipsSource* get() const { return custom_ ? VIPS_SOURCE(custom_) : nullptr; }

  private:
    SourceState state_;
    VipsSourceCustom* custom_ = nullptr;
};

template <class T>
T vips_failed(T none) {
    vips_error_clear();
    return none;
}

// The picture's size and whether it may be decoded here: a TIFF a strip at a
// time, anything else only within the budget.
struct Header {
    uint32_t width = 0, height = 0;
    bool decodable = false;
};

Header header_of(const Bytes& bytes) {
    Header h;
    Source source(bytes);
    if (!source.get()) return h;
    VImage head(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!head) return vips_failed(h);
    h.width = uint32_t(head.get()->Xsize);
    h.height = uint32_t(head.get()->Ysize);
    const uint64_t pixels = uint64_t(h.width) * h.height * uint64_t(VIPS_IMAGE_SIZEOF_PEL(head.get()));
    h.decodable = (bytes.headed && is_tiff(bytes.head)) || pixels <= kWholeDecodeBudget;
    return h;
}

// The digest of the decoded pixels, as stored: size, bands and sample format,
// then the rows a strip at a time.
std::optional<std::string> pixels_digest(const Bytes& bytes) {
    if (!header_of(bytes).decodable) return std::nullopt;
    Source source(bytes);
    VImage img(vips_image_new_from_source(source.get(), "", "access", VIPS_ACCESS_SEQUENTIAL, nullptr));
    if (!img) return vips_failed(std::nullopt);
    VipsImage* im = img.get();
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, 32);
    std::string head = "tavrin-pixels-1";
    for (int v : {im->Xsize, im->Ysize, im->Bands, int(im->BandFmt)})
        for (int k = 0; k < 4; ++k) head += char(uint8_t(uint32_t(v) >> (8 * k)));
    crypto_generichash_update(&state, reinterpret_cast<const unsigned char*>(head.data()), head.size());
    VipsRegion* region = vips_region_new(im);
    if (!region) return vips_failed(std::nullopt);
    const std::size_t line = std::size_t(VIPS_IMAGE_SIZEOF_LINE(im));
    bool ok = true;
    for (int y = 0; ok && y < im->Ysize; y += 16) {
        VipsRect r{0, y, im->Xsize, std::min(16, im->Ysize - y)};
        if (vips_region_prepare(region, &r) != 0) {
            ok = false;
            break;
        }
        for (int row = r.top; row < r.top + r.height; ++row)
            crypto_generichash_update(&state, static_cast<const unsigned char*>(VIPS_REGION_ADDR(region, 0, row)),
                                      line);
    }
    g_object_unref(region);
    if (!ok) return vips_failed(std::nullopt);
    unsigned char out[32];
    crypto_generichash_final(&state, out, sizeof out);
    return std::string(1, kPixelsKind) + std::string(reinterpret_cast<const char*>(out), sizeof out);
}

// A WebP coded losslessly: its first bitstream chunk, among the few chunks
// that may come before it, is VP8L.
bool lossless_webp(const Bytes& bytes) {
    uint8_t head[12];
    if (bytes.size < 20 || !bytes.read(0, head, 12) || std::memcmp(head + 8, "WEBP", 4) != 0) return false;
    uint64_t pos = 12;
    for (int n = 0; n < 16 && bytes.size - pos >= 8; ++n) {
        uint8_t chunk[8];
        if (!bytes.read(pos, chunk, 8)) return false;
        if (std::memcmp(chunk, "VP8L", 4) == 0) return true;
        if (std::memcmp(chunk, "VP8 ", 4) == 0) return false;
        const uint64_t len = uint64_t(chunk[4]) | uint64_t(chunk[5]) << 8 | uint64_t(chunk[6]) << 16 |
                             uint64_t(chunk[7]) << 24;
        pos += 8 + len + (len & 1);
        if (pos > bytes.size) return false;
    }
    return false;
}

// The formats whose pixels a lossless save keeps and the digest is taken of:
// a lossy WebP encoded again never has its pixels.
bool keeps_pixels(const Bytes& bytes) {
    if (!bytes.headed) return false;
    const uint8_t* h = bytes.head;
    if (is_tiff(h)) return true;
    if (h[0] == 0x89 && h[1] == 'P' && h[2] == 'N' && h[3] == 'G') return true;
    return h[0] == 'R' && h[1] == 'I' && h[2] == 'F' && h[3] == 'F' && lossless_webp(bytes);
}

PictureEvidence evidence_of(const Bytes& bytes) {
    PictureEvidence e;
    if (!bytes.headed) return e;
    if (is_jpeg(bytes.head)) {
        const auto b = read_jpeg_blocks(bytes.size, bytes.read, {.turns = 1});
        if (b && !b->digests.empty()) e.decoded = std::string(1, kCoefficientsKind) + b->digests.front();
        return e;
    }
    if (keeps_pixels(bytes) && ensure_vips()) e.decoded = pixels_digest(bytes);
    return e;
}

std::vector<std::string> found_of(const Bytes& bytes, const PictureEvidence& kept) {
    std::vector<std::string> found;
    if (!bytes.headed || !kept.decoded || kept.decoded->empty()) return found;
    if (is_jpeg(bytes.head)) {
        if (kept.decoded->front() != kCoefficientsKind) return found;
        if (const auto b = read_jpeg_blocks(bytes.size, bytes.read, {.turns = 4}))
            for (const std::string& d : b->digests) found.push_back(kCoefficientsKind + d);
    } else if (kept.decoded->front() == kPixelsKind && keeps_pixels(bytes) && ensure_vips()) {
        if (auto d = pixels_digest(bytes)) found.push_back(*d);
    }
    return found;
}

}  // namespace evidence_reads

PictureEvidence picture_evidence(int fd, uint64_t size) {
    return evidence_reads::evidence_of(evidence_reads::file_bytes(fd, size));
}

PictureEvidence picture_evidence(std::string_view file) {
    return evidence_reads::evidence_of(evidence_reads::memory_bytes(file));
}

std::vector<std::string> found_decoded(int fd, uint64_t size, const PictureEvidence& kept) {
    return evidence_reads::found_of(evidence_reads::file_bytes(fd, size), kept);
}

}  // namespace tavrin::media
