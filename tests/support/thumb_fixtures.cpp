/*
 * Makes and checks the pictures and database rows that thumbnail tests run on. quadrant_pattern
 * paints an image that looks different in each of the eight orientations, stored_for_orientation
 * turns it into the pixels a file would hold, and save_image or write_linear_dng writes them;
 * load_image and shows_quadrant_pattern then tell whether a result is upright. gif_bomb and
 * png_of_size build files byte by byte whose headers can claim far more pixels than their data
 * hold. ThumbEnv holds a fresh database and cache folder, and its row and query methods each take
 * the database lock for the one call.
 */
#include "support/thumb_fixtures.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <unistd.h>
#include <vips/vips.h>

#include <stdexcept>

#include "index/migrations.hpp"
#include "media/edit_writeback.hpp"
#include "media/thumb.hpp"
#include "media/vips_init.hpp"

namespace tavrin::testkit {

// Names are compared exactly, case included, and the first match wins.
std::optional<std::string> response_header(const shell::MediaResponse& r, const std::string& name) {
    for (const auto& [k, v] : r.headers)
        if (k == name) return v;
    return std::nullopt;
}

std::string gif_bomb() {
    std::string g = "GIF89a";
    // The lengths are given because the literals hold zero bytes, at which a plain string
    // conversion would stop. Screen and image both claim 65535 by 65535 pixels in a file of 29
    // bytes.
    g += std::string("\xFF\xFF\xFF\xFF\x00\x00\x00", 7);                      // screen, no palette
    g += std::string("\x2C\x00\x00\x00\x00\xFF\xFF\xFF\xFF\x00", 10);      // image descriptor
    g += std::string("\x02\x02\x4C\x01\x00\x3B", 6);                          // LZW data, trailer
    return g;
}

// With `rows` the data holds every row of a black greyscale image; without it IDAT inflates to a
// single zero byte, whatever size the header claims.
std::string png_of_size(uint32_t width, uint32_t height, bool rows, bool interlaced) {
    auto be32 = [](uint32_t v) {
        return std::string{char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
    };
    auto chunk = [&](const std::string& type, const std::string& data) {
        // The checksum covers the type and the data but not the length, and the length counts the
        // data alone: IEND has length 0 and a checksum over its four letters.
        std::string body = type + data;
        uLong crc = crc32(0, reinterpret_cast<const Bytef*>(body.data()), uInt(body.size()));
        return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
    };
    std::string ihdr = be32(width) + be32(height) + std::string("\x08\x00\x00\x00", 4);
    // `interlaced` changes this header byte only; the image data below is the same either way.
    ihdr += interlaced ? '\x01' : '\x00';
    std::string idat;
    z_stream z{};
    deflateInit(&z, 9);
    // One filter byte (0, no filter) and then one byte per pixel. The same buffer is fed in once
    // per row, so a huge image never sits in memory uncompressed: width 4 and height 3 feed 5
    // bytes three times.
    std::vector<unsigned char> row(rows ? std::size_t(width) + 1 : 1, 0);
    std::vector<unsigned char> out(1 << 16);
    uint64_t left = rows ? height : 1;
    for (;;) {
        bool last = --left == 0;
        z.next_in = row.data();
        z.avail_in = uInt(row.size());
        // A full output buffer means deflate may have more to give, so it is called again until it
        // leaves room. Only then is the whole row consumed and next_in free to be reset.
        do {
            z.next_out = out.data();
            z.avail_out = uInt(out.size());
            deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
            idat.append(reinterpret_cast<char*>(out.data()), out.size() - z.avail_out);
        } while (z.avail_out == 0);
        if (last) break;
    }
    deflateEnd(&z);
    return std::string("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", ihdr) + chunk("IDAT", idat) +
           chunk("IEND", "");
}


namespace fs = std::filesystem;
using media::RgbImage;

RgbImage quadrant_pattern(uint32_t width, uint32_t height) {
    RgbImage img;
    img.width = width;
    img.height = height;
    img.pixels.resize(std::size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &img.pixels[(std::size_t(y) * width + x) * 3];
            // With an odd height the middle row belongs to the lower half: height 5 gives two red
            // rows and three green and blue ones.
            if (y < height / 2) {
                p[0] = 220, p[1] = 30, p[2] = 30;
            } else if (x < width / 2) {
                p[0] = 30, p[1] = 200, p[2] = 30;
            } else {
                p[0] = 30, p[1] = 30, p[2] = 220;
            }
        }
    }
    return img;
}

// Gives the pixels that turn back into `upright` when a reader applies `orientation`. For 6 the
// image is turned by 8 here, and the reader's 6 undoes it.
RgbImage stored_for_orientation(const RgbImage& upright, uint16_t orientation) {
    // 6 and 8 undo each other; the other values are their own inverse.
    uint16_t inverse = orientation == 6 ? 8 : orientation == 8 ? 6 : orientation;
    return media::apply_orientation(upright, inverse);
}

namespace {

// Uncompressed 24-bit BMP, rows bottom-up, padded to four bytes.
void save_bmp(const fs::path& path, const RgbImage& image) {
    // Rounds the row up to a multiple of four: 5 pixels take 15 bytes, and (15 + 3) & ~3 is 16.
    uint32_t stride = (image.width * 3 + 3) & ~3u;
    uint32_t data_size = stride * image.height;
    // The 54 bytes are the 14-byte file header and the 40-byte info header. Starting from zeros
    // also sets the row padding and the header fields not written below, such as compression
    // (none).
    std::string out(54 + data_size, '\0');
    auto put32 = [&](std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = char((v >> (8 * i)) & 0xFF);
    };
    out[0] = 'B', out[1] = 'M';
    put32(2, uint32_t(out.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, image.width);
    put32(22, image.height);
    out[26] = 1;
    out[28] = 24;
    put32(34, data_size);
    for (uint32_t y = 0; y < image.height; ++y)
        for (uint32_t x = 0; x < image.width; ++x) {
            const uint8_t* p = &image.pixels[(std::size_t(y) * image.width + x) * 3];
            // The top row goes last: with height 3, y = 0 lands two strides past the header. BMP
            // keeps each pixel as blue, green, red, hence the swapped indices below.
            std::size_t at = 54 + std::size_t(image.height - 1 - y) * stride + x * 3;
            out[at] = char(p[2]), out[at + 1] = char(p[1]), out[at + 2] = char(p[0]);
        }
    write_file(path, out);
}

}  // namespace

// The extension picks the format, and anything but .bmp, .png, .tif and .tiff becomes a JPEG. A
// BMP is written without vips, so the orientation and `colour` have no effect on it.
void save_image(const fs::path& path, const RgbImage& image, std::optional<int> exif_orientation,
                const std::string& colour) {
    if (path.extension() == ".bmp") return save_bmp(path, image);
    if (!media::ensure_vips()) throw std::runtime_error("vips");
    VipsImage* img =
        vips_image_new_from_memory_copy(image.pixels.data(), image.pixels.size(), int(image.width),
                                        int(image.height), 3, VIPS_FORMAT_UCHAR);
    if (!img) throw std::runtime_error("vips image");
    if (!colour.empty()) {
        VipsImage* converted = nullptr;
        // Any non-empty value other than "cmyk" means greyscale.
        auto space = colour == "cmyk" ? VIPS_INTERPRETATION_CMYK : VIPS_INTERPRETATION_B_W;
        if (vips_colourspace(img, &converted, space, nullptr) != 0)
            throw std::runtime_error("vips colourspace: " + std::string(vips_error_buffer()));
        g_object_unref(img);
        img = converted;
    }
    // Set after the conversion, on the image that is really saved. This is only a tag: the pixels
    // are not turned, so they must already be in stored order.
    if (exif_orientation) vips_image_set_int(img, VIPS_META_ORIENTATION, *exif_orientation);
    std::string ext = path.extension().string();
    int rc;
    if (ext == ".png")
        rc = vips_pngsave(img, path.c_str(), nullptr);
    else if (ext == ".tif" || ext == ".tiff")
        rc = vips_tiffsave(img, path.c_str(), nullptr);
    else
        rc = vips_jpegsave(img, path.c_str(), "Q", 95, nullptr);
    g_object_unref(img);
    if (rc != 0) throw std::runtime_error("vips save: " + std::string(vips_error_buffer()));
}

// Gives the pixels as stored, with no orientation applied. The file has to be 8-bit, as the bytes
// are taken over one per sample.
RgbImage load_image(const fs::path& path) {
    if (!media::ensure_vips()) throw std::runtime_error("vips");
    VipsImage* img = vips_image_new_from_file(path.c_str(), nullptr);
    if (!img) throw std::runtime_error("vips load: " + std::string(vips_error_buffer()));
    VipsImage* rgb = nullptr;
    // A greyscale image has its one band repeated three times; from others the first three bands
    // are taken, which drops an alpha channel.
    if (img->Bands == 1) {
        VipsImage* in[3] = {img, img, img};
        vips_bandjoin(in, &rgb, 3, nullptr);
    } else {
        vips_extract_band(img, &rgb, 0, "n", 3, nullptr);
    }
    // The new image keeps its own reference to its source, so ours can go before the pixels are
    // computed.
    g_object_unref(img);
    std::size_t size = 0;
    void* mem = vips_image_write_to_memory(rgb, &size);
    RgbImage out;
    out.width = uint32_t(rgb->Xsize);
    out.height = uint32_t(rgb->Ysize);
    out.pixels.assign(static_cast<uint8_t*>(mem), static_cast<uint8_t*>(mem) + size);
    g_free(mem);
    g_object_unref(rgb);
    return out;
}

Rgb region_mean(const RgbImage& image, double x0, double y0, double x1, double y1) {
    // The corners are fractions of the image, and the far edge is excluded: 0.25 to 0.75 of width
    // 8 is columns 2 to 5. The max keeps at least one column, so in an image one pixel wide 0.3 to
    // 0.7 still reads column 0.
    uint32_t ax = uint32_t(x0 * image.width), bx = std::max(ax + 1, uint32_t(x1 * image.width));
    uint32_t ay = uint32_t(y0 * image.height), by = std::max(ay + 1, uint32_t(y1 * image.height));
    int64_t sum[3] = {0, 0, 0}, n = 0;
    for (uint32_t y = ay; y < by && y < image.height; ++y)
        for (uint32_t x = ax; x < bx && x < image.width; ++x, ++n)
            for (int c = 0; c < 3; ++c)
                sum[c] += image.pixels[(std::size_t(y) * image.width + x) * 3 + c];
    // Reached with an empty image or a region that starts at or past the right or bottom edge.
    if (n == 0) return {};
    return Rgb{int(sum[0] / n), int(sum[1] / n), int(sum[2] / n)};
}

bool shows_quadrant_pattern(const RgbImage& image, int margin) {
    // A channel dominates when it beats both others by more than `margin`. Pure green (30, 200,
    // 30) passes any margin below 170. The '?' matches no expected colour, so a grey or mixed
    // region fails the check.
    auto dominant = [margin](Rgb c) {
        if (c.r > c.g + margin && c.r > c.b + margin) return 'r';
        if (c.g > c.r + margin && c.g > c.b + margin) return 'g';
        if (c.b > c.r + margin && c.b > c.g + margin) return 'b';
        return '?';
    };
    // Sample the middle of each region, away from the edges the scaling blurs.
    return dominant(region_mean(image, 0.3, 0.15, 0.7, 0.35)) == 'r' &&
           dominant(region_mean(image, 0.1, 0.6, 0.4, 0.9)) == 'g' &&
           dominant(region_mean(image, 0.6, 0.6, 0.9, 0.9)) == 'b';
}

// Writes two directories: the preview with the camera's tags and the orientation, then the raw
// pixels. `stored` and `preview` are both written as given, so both must already be in stored
// order.
void write_linear_dng(const fs::path& path, const RgbImage& stored, uint16_t orientation,
                      const RgbImage& preview) {
    TIFF* tif = TIFFOpen(path.c_str(), "w");
    if (!tif) throw std::runtime_error("TIFFOpen");
    // First IFD: the small embedded preview, pointing at the raw image in a sub-IFD.
    uint64_t subifd[1] = {0};
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, FILETYPE_REDUCEDIMAGE);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, preview.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, preview.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    // One strip holds the whole image, which is why a single write of strip 0 below is enough.
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, preview.height);
    TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
    TIFFSetField(tif, TIFFTAG_MAKE, "Tavrin");
    TIFFSetField(tif, TIFFTAG_MODEL, "Test Camera");
    static const uint8_t kVersion[4] = {1, 4, 0, 0};
    TIFFSetField(tif, TIFFTAG_DNGVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_DNGBACKWARDVERSION, kVersion);
    TIFFSetField(tif, TIFFTAG_UNIQUECAMERAMODEL, "Tavrin Test Camera");
    // XYZ (D65) to linear sRGB: the raw values are linear sRGB.
    static const float kMatrix[9] = {3.2406f, -1.5372f, -0.4986f, -0.9689f, 1.8758f,
                                     0.0415f, 0.0557f,  -0.2040f, 1.0570f};
    TIFFSetField(tif, TIFFTAG_COLORMATRIX1, 9, kMatrix);
    TIFFSetField(tif, TIFFTAG_CALIBRATIONILLUMINANT1, 21);
    static const float kNeutral[3] = {1.0f, 1.0f, 1.0f};
    TIFFSetField(tif, TIFFTAG_ASSHOTNEUTRAL, 3, kNeutral);
    // Announces one sub-directory: libtiff takes the next directory written as that one and fills
    // its offset in here. The raw image must therefore be the very next directory.
    TIFFSetField(tif, TIFFTAG_SUBIFD, 1, subifd);
    TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(preview.pixels.data()),
                          tmsize_t(preview.pixels.size()));
    TIFFWriteDirectory(tif);

    // The raw image: 16-bit linear RGB, values squared to undo the display gamma roughly.
    TIFFSetField(tif, TIFFTAG_SUBFILETYPE, 0);
    // TIFFWriteDirectory started an empty directory, so the size and layout tags are all set again
    // for the raw image.
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, stored.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, stored.height);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 16);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, 34892);  // LinearRaw
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_NONE);
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, stored.height);
    std::vector<uint16_t> raw(stored.pixels.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        double v = stored.pixels[i] / 255.0;
        // Scales 0..255 to 0..65535 along a square curve: 255 gives 65535, 220 gives 48779 and 30
        // gives 907.
        raw[i] = uint16_t(v * v * 65535.0);
    }
    // The size is in bytes, two for each sample.
    TIFFWriteEncodedStrip(tif, 0, raw.data(), tmsize_t(raw.size() * 2));
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

bool tool_available(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    std::size_t start = 0;
    // `<=` lets an empty last entry have its turn. An empty entry leaves the bare name, which is
    // looked up in the current folder; after the last one start is size + 1 and the loop ends.
    while (start <= dirs.size()) {
        std::size_t end = dirs.find(':', start);
        if (end == std::string::npos) end = dirs.size();
        fs::path candidate = fs::path(dirs.substr(start, end - start)) / name;
        if (::access(candidate.c_str(), X_OK) == 0) return true;
        start = end + 1;
    }
    return false;
}

ThumbEnv::ThumbEnv() {
    // Asset ids start at 1 again in every fresh database; the process-wide memo must not
    // carry a failure of an earlier test's asset over to this one.
    media::clear_thumb_failures_for_tests();
    fs::create_directories(dir_ / "xdg-cache");
    ::setenv("XDG_CACHE_HOME", (dir_ / "xdg-cache").c_str(), 1);
    // The database and the thumbnail folder both lie under dir_, so every ThumbEnv starts with no
    // rows and no cached thumbnails.
    auto conn = index::open_library_db(dir_ / "library.sqlite");
    if (!conn) throw std::runtime_error(conn.error().display());
    state_ = std::make_shared<AppState>(std::move(*conn), dir_ / "library.sqlite",
                                        dir_ / "xdg-cache" / "com.tavrin.app" / "thumbs");
}

fs::path ThumbEnv::thumbs_root() const {
    return state_->thumb_cache_dir;
}

int64_t ThumbEnv::add_asset(const Asset& a) {
    // The row describes the file at its path, when there is one, as a scan
    // would: its size, and its time (the row's, given to the file).
    int64_t size = 0;
    struct stat file {};
    if (::stat(a.path.c_str(), &file) == 0 && S_ISREG(file.st_mode)) {
        size = int64_t(file.st_size);
        // Access and modification time both get the row's whole second with no fraction, so the
        // file and its row agree exactly. Without a regular file at the path nothing is touched
        // and the size stays 0.
        const struct timespec times[2] = {{a.mtime, 0}, {a.mtime, 0}};
        if (::utimensat(AT_FDCWD, a.path.c_str(), times, 0) != 0) throw std::runtime_error("utimensat " + a.path);
    }
    return insert_asset_row(a, size);
}

int64_t ThumbEnv::insert_asset_row(const Asset& a, int64_t size) {
    // The lock is held until the row id is read: another insert on this connection in between
    // would change what last_insert_rowid answers.
    auto guard = state_->db.lock();
    auto st = (*guard)->prepare(
        "INSERT INTO assets (path, filename, size, mtime, kind, status, orientation, mime, "
        "live_motion_path, live_motion_offset, live_motion_length, created_at, updated_at) "
        "VALUES (?1, ?2, ?11, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, 0, 0)");
    if (!st) throw std::runtime_error(st.error().display());
    // Values are bound by number, not by column order: `size` comes last as ?11 although its
    // column is the third.
    auto b = st->bind_all(a.path, fs::path(a.path).filename().string(), a.mtime, a.kind, a.status,
                          a.orientation, a.mime, a.motion_path, a.motion_offset, a.motion_length, size);
    if (!b) throw std::runtime_error(b.error().display());
    if (auto r = st->run(); !r) throw std::runtime_error(r.error().display());
    return (*guard)->last_insert_rowid();
}

void ThumbEnv::exec(const std::string& sql) {
    auto guard = state_->db.lock();
    if (auto r = (*guard)->execute_batch(sql); !r) throw std::runtime_error(r.error().display());
}

int64_t ThumbEnv::query_int(const std::string& sql) {
    auto guard = state_->db.lock();
    auto v = (*guard)->query_int64(sql);
    if (!v) throw std::runtime_error(v.error().display());
    // -1 stands for a query that gave no value, so it suits counts and ids but not columns that
    // may hold -1 themselves.
    return v->value_or(-1);
}

std::string ThumbEnv::query_text(const std::string& sql) {
    auto guard = state_->db.lock();
    auto st = (*guard)->prepare(sql);
    if (!st) throw std::runtime_error(st.error().display());
    auto has = st->step();
    // No row, a failed step and a NULL all come back as an empty string; only a statement that
    // can't be prepared throws.
    if (!has || !*has) return {};
    return st->is_null(0) ? std::string() : st->text(0);
}

int64_t ThumbEnv::add_indexed(const std::filesystem::path& path, const std::string& kind) {
    // Goes straight to the row insert, not through add_asset, so the file keeps its own times and
    // the row starts with size 0.
    int64_t id = insert_asset_row({.path = path.string(), .kind = kind}, 0);
    if (kind != "video") {
        // A failed expectation marks the test as failed but goes on, so the caller gets the id in
        // any case. Videos keep the bare row.
        EXPECT_TRUE(media::reindex_after_write(*state_, id, path));
    }
    return id;
}

}  // namespace tavrin::testkit
