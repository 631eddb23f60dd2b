// The JPEG encoder of the thumbnails and the face and person images.
#include <fcntl.h>
#include <unistd.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <jpeglib.h>

#include "media/jpeg_errors.hpp"
#include "lib/fd.hpp"

#include "media/thumb_render.hpp"

namespace tavrin::media {

namespace {

// Records how far the encoder got, so that after a jump the caller can word the failure; it moves
// forward only.
enum Stage { kInit = 0, kScanlines = 1, kFinish = 2 };

// Plain C-style body: nothing with a destructor may live across the longjmp.
// Returns 0 on success, else 1 with `*stage` and `message` describing the failure.
int encode_to_memory(const uint8_t* pixels, uint32_t width, uint32_t height, int quality,
                     bool full_chroma, unsigned char** out, unsigned long* out_size,
                     volatile int* stage, char* message) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    // Zeroed so that jpeg_destroy_compress in the error branch finds null pointers even if
    // jpeg_create_compress itself fails.
    std::memset(&cinfo, 0, sizeof cinfo);
    cinfo.err = install_jpeg_errors(err);
    *stage = kInit;
    // Must be set before the first libjpeg call that can fail, since a fatal error lands here with
    // a nonzero result.
    if (setjmp(err.jump)) {
        std::strncpy(message, err.message, JMSG_LENGTH_MAX);
        jpeg_destroy_compress(&cinfo);
        return 1;
    }
    jpeg_create_compress(&cinfo);
    // With `*out` null and `*out_size` zero, libjpeg allocates the buffer with malloc and the
    // caller releases it with free.
    jpeg_mem_dest(&cinfo, out, out_size);
    cinfo.image_width = width;
    cinfo.image_height = height;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    // Needs the input colour space set above, and resets sampling and coding options, so any
    // override has to follow it.
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, FALSE);
    if (full_chroma) {
        // Edited renderings keep every chroma sample and the standard Huffman tables.
        for (int c = 0; c < cinfo.num_components; ++c) {
            // The defaults give luma factors of 2×2 against 1×1 for chroma, which halves chroma
            // both ways; 1×1 throughout stores all three components at full size.
            cinfo.comp_info[c].h_samp_factor = 1;
            cinfo.comp_info[c].v_samp_factor = 1;
        }
    } else {
        // Huffman tables fitted to this image make the file smaller at the cost of an extra pass,
        // without changing the pixels.
        cinfo.optimize_coding = TRUE;
    }
    jpeg_start_compress(&cinfo, TRUE);
    *stage = kScanlines;
    const std::size_t stride = static_cast<std::size_t>(width) * 3;
    // jpeg_write_scanlines advances next_scanline, which is both the loop counter and the row
    // index; rows are packed with no padding, so row 2 of a 100-pixel-wide image starts at byte
    // 600.
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + cinfo.next_scanline * stride);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    *stage = kFinish;
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return 0;
}

// Creates the file or empties an existing one before writing, so the old content is gone even when
// the write then fails.
Status write_whole_file(const std::filesystem::path& path, const unsigned char* data,
                        std::size_t size) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return fail(AppError::io_errno(errno));
    if (!write_all(fd, std::string_view(reinterpret_cast<const char*>(data), size))) {
        // Saved first because close may overwrite errno.
        int e = errno;
        ::close(fd);
        return fail(AppError::io_errno(e));
    }
    // Some file systems report a failed write only at close, so its result counts too.
    if (::close(fd) != 0) return fail(AppError::io_errno(errno));
    return {};
}

}  // namespace

// Encodes fully in memory before opening the destination, so an encoding failure leaves an
// existing file untouched.
Status write_mozjpeg_file(const std::filesystem::path& destination, const RgbImage& image,
                          double quality) {
    // The encoder reads rows by raw pointer and would run past a short buffer. Widening before
    // multiplying matters: 40000 × 40000 × 3 does not fit in 32 bits.
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return fail(AppError::internal("初始化 JPEG 编码失败：像素缓冲区大小不符"));
    // `quality` is a fraction and the cast drops decimals: 0.855 becomes 85.
    int q = static_cast<int>(quality * 100.0);
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    volatile int stage = kInit;
    char message[JMSG_LENGTH_MAX] = {};
    int rc = encode_to_memory(image.pixels.data(), image.width, image.height, q, false, &out,
                              &out_size, &stage, message);
    if (rc != 0) {
        std::free(out);
        switch (stage) {
            case kInit:
                return fail(AppError::internal(std::string("初始化 JPEG 编码失败：") + message));
            case kScanlines:
                return fail(AppError::internal(std::string("编码像素失败：") + message));
            default:
                return fail(AppError::internal(std::string("完成 JPEG 编码失败：") + message));
        }
    }
    // The result is held so that the buffer is released whether or not the write succeeded.
    auto written = write_whole_file(destination, out, out_size);
    std::free(out);
    return written;
}

// Same settings as write_mozjpeg_file, with subsampled chroma and fitted Huffman tables, but hands
// back the bytes instead of writing a file.
Result<std::string> encode_jpeg_bytes(const RgbImage& image, double quality) {
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return fail(AppError::internal("初始化 JPEG 编码失败：像素缓冲区大小不符"));
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    volatile int stage = kInit;
    char message[JMSG_LENGTH_MAX] = {};
    int rc = encode_to_memory(image.pixels.data(), image.width, image.height,
                              static_cast<int>(quality * 100.0), false, &out, &out_size, &stage,
                              message);
    if (rc != 0) {
        std::free(out);
        const char* head = stage == kInit        ? "初始化 JPEG 编码失败："
                           : stage == kScanlines ? "编码像素失败："
                                                 : "完成 JPEG 编码失败：";
        return fail(AppError::internal(std::string(head) + message));
    }
    // Copied by explicit length, since JPEG data contains zero bytes.
    std::string bytes(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    return bytes;
}

// Unlike the other two encoders, takes `quality` directly on libjpeg's 0 to 100 scale, so 90 and
// not 0.9.
Result<std::string> encode_jpeg_full_chroma(const RgbImage& image, int quality) {
    // JPEG stores each side in 16 bits, hence 65535. Zero needs its own test because an empty
    // pixel buffer would match a 0 × 0 image in the size check below.
    if (image.width == 0 || image.height == 0 || image.width > 65535 || image.height > 65535)
        return fail(AppError::internal("图片尺寸超出 JPEG 的范围"));
    if (image.pixels.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        return fail(AppError::internal("初始化 JPEG 编码失败：像素缓冲区大小不符"));
    unsigned char* out = nullptr;
    unsigned long out_size = 0;
    volatile int stage = kInit;
    char message[JMSG_LENGTH_MAX] = {};
    int rc = encode_to_memory(image.pixels.data(), image.width, image.height, quality, true, &out,
                              &out_size, &stage, message);
    if (rc != 0) {
        std::free(out);
        return fail(AppError::internal(std::string("JPEG 编码失败：") + message));
    }
    std::string bytes(reinterpret_cast<const char*>(out), out_size);
    std::free(out);
    return bytes;
}

}  // namespace tavrin::media
