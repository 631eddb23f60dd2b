// Scaled JPEG decoding straight through libjpeg-turbo for the thumbnails: the DCT
// scaling (1/2, 1/4, 1/8) happens inside the decoder. The file is read through one
// reused 1 MiB buffer per thread: long enough for the decoder's fast Huffman path,
// and no fresh multi-megabyte allocation per photo (whose page faults and unmapping
// cost more than the copy).
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>

#include <jpeglib.h>

#include "media/jpeg_errors.hpp"
#include "lib/fd.hpp"

#include "media/jpeg_read.hpp"

namespace tavrin::media {

namespace {

constexpr std::size_t kChunk = 1 << 20;
constexpr long kMaxDecoderMemory = 512L << 20;

struct FileSource {
    jpeg_source_mgr pub;
    int fd;
    uint8_t* buffer;
};

extern "C" void source_init(j_decompress_ptr) {}
extern "C" void source_term(j_decompress_ptr) {}

extern "C" boolean source_fill(j_decompress_ptr cinfo) {
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    ssize_t n = retry_eintr([&] { return ::read(src->fd, src->buffer, kChunk); });
    if (n <= 0) {
        // End of a truncated file: a fake end-of-image marker lets libjpeg finish the
        // picture with what it has.
        src->buffer[0] = 0xFF;
        src->buffer[1] = JPEG_EOI;
        n = 2;
    }
    src->pub.next_input_byte = src->buffer;
    src->pub.bytes_in_buffer = std::size_t(n);
    return TRUE;
}

extern "C" void source_skip(j_decompress_ptr cinfo, long count) {
    auto* src = reinterpret_cast<FileSource*>(cinfo->src);
    if (count <= 0) return;
    while (count > long(src->pub.bytes_in_buffer)) {
        count -= long(src->pub.bytes_in_buffer);
        source_fill(cinfo);
    }
    src->pub.next_input_byte += count;
    src->pub.bytes_in_buffer -= std::size_t(count);
}

// Plain C-style body: nothing with a destructor may live across the longjmp. The
// output buffer is allocated by `alloc` (called once, after the header).
using Alloc = uint8_t* (*)(void* ctx, uint32_t w, uint32_t h);
int decode(int fd, uint8_t* chunk, int denom, Alloc alloc, void* ctx, char* message,
           int* unsupported) {
    jpeg_decompress_struct cinfo;
    JpegErrorManager err;
    FileSource src;
    std::memset(&cinfo, 0, sizeof cinfo);
    std::memset(&src, 0, sizeof src);
    cinfo.err = install_jpeg_errors(err);
    *unsupported = 0;
    if (setjmp(err.jump)) {
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
        cinfo.src = nullptr;  // ours, on the stack
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    jpeg_create_decompress(&cinfo);
    // A progressive file keeps every coefficient of the picture until its last
    // scan; beyond this the decoder fails instead of taking the machine's memory.
    cinfo.mem->max_memory_to_use = kMaxDecoderMemory;
    src.fd = fd;
    src.buffer = chunk;
    src.pub.init_source = source_init;
    src.pub.fill_input_buffer = source_fill;
    src.pub.skip_input_data = source_skip;
    src.pub.resync_to_restart = jpeg_resync_to_restart;
    src.pub.term_source = source_term;
    cinfo.src = &src.pub;
    jpeg_read_header(&cinfo, TRUE);
    if (cinfo.jpeg_color_space != JCS_YCbCr && cinfo.jpeg_color_space != JCS_GRAYSCALE &&
        cinfo.jpeg_color_space != JCS_RGB) {
        *unsupported = 1;  // CMYK and YCCK need colour management: vips does that
        cinfo.src = nullptr;
        jpeg_destroy_decompress(&cinfo);
        return 1;
    }
    cinfo.scale_num = 1;
    cinfo.scale_denom = static_cast<unsigned>(denom);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    uint8_t* out = alloc(ctx, cinfo.output_width, cinfo.output_height);
    const std::size_t stride = std::size_t(cinfo.output_width) * 3;
    while (cinfo.output_scanline < cinfo.output_height) {
        if ((cinfo.output_scanline & 63) == 0 && render_stopped()) {
            std::strncpy(message, "stopped", JMSG_LENGTH_MAX);
            jpeg_abort_decompress(&cinfo);
            cinfo.src = nullptr;
            jpeg_destroy_decompress(&cinfo);
            return 1;
        }
        JSAMPROW row = out + std::size_t(cinfo.output_scanline) * stride;
        if (jpeg_read_scanlines(&cinfo, &row, 1) != 1) break;
    }
    // A truncated file still delivers every row (libjpeg pads it); rows missing for
    // any other reason stay as allocated (grey).
    jpeg_abort_decompress(&cinfo);
    cinfo.src = nullptr;
    jpeg_destroy_decompress(&cinfo);
    return 0;
}

uint8_t* alloc_rgb(void* ctx, uint32_t w, uint32_t h) {
    auto* img = static_cast<RgbImage*>(ctx);
    img->width = w;
    img->height = h;
    img->pixels.assign(std::size_t(w) * h * 3, 128);
    return img->pixels.data();
}

}  // namespace

std::expected<RgbImage, JpegReadFailure> read_jpeg_scaled(const std::filesystem::path& path,
                                                          int denom) {
    thread_local std::unique_ptr<uint8_t[]> chunk(new uint8_t[kChunk]);
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(JpegReadFailure{false, std::strerror(errno)});
    RgbImage img;
    char message[JMSG_LENGTH_MAX] = {};
    int unsupported = 0;
    int rc = decode(fd, chunk.get(), denom, alloc_rgb, &img, message, &unsupported);
    ::close(fd);
    if (rc != 0) return std::unexpected(JpegReadFailure{unsupported != 0, message});
    return img;
}

}  // namespace tavrin::media
