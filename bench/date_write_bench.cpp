// Writing a corrected capture date into a large photo and taking it back: the
// peak resident memory of the process (the kernel's high-water mark) and the
// time of each step.
//
// A TIFF is written once, uncompressed, with its date in an Exif IFD (the date
// is overwritten where it lies) or, with "new", without one (the writer appends
// an Exif IFD); the pixels stream to the file in 4 MiB blocks, so what the
// process holds before the write is the program's own.
//
// A JPEG ("baseline" or "progressive", of `megapixels`) is made by a child
// process (an encoder holds a progressive picture whole) and kept for the next
// run, which measures the write alone: smooth shapes and a
// grain at quality 90, about 2.5 bits a pixel, with a camera's tags that name
// its shot (a unique image id). A HEIC ("heic") is that baseline JPEG coded
// by heif-enc at quality 80, its EXIF carried over.
//
//   date_write_bench <work-dir> [megabytes = 1024] [in-place | new]
//   date_write_bench <work-dir> <megapixels> baseline | progressive | heic
//
// The write keeps a small picture of what it wrote (for the undo's comparison,
// should another program save the photo again): its size is printed, and the
// time of making it once more on its own, after the undo, shows its share of
// the write.
//
// The photo is indexed as a scan indexes it, before the write is timed.
//
// Run it under /usr/bin/time -v for the whole process's peak as well.

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include <vips/vips.h>

#include <fcntl.h>
#include <sys/stat.h>

#include "commands/metadata.hpp"
#include "media/written_picture.hpp"
#include "index/migrations.hpp"
#include "index_like_scan.hpp"
#include "organize/batch_gate.hpp"

namespace fs = std::filesystem;
using namespace tavrin;

namespace {

double seconds_since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t).count();
}

long peak_rss_mib() {
    rusage u {};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

void put16(std::string& s, uint16_t v) {
    s += char(v & 0xFF);
    s += char(v >> 8);
}
void put32(std::string& s, uint32_t v) {
    for (int k = 0; k < 4; ++k) s += char((v >> (8 * k)) & 0xFF);
}
void entry(std::string& s, uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    put16(s, tag);
    put16(s, type);
    put32(s, count);
    put32(s, value);
}

// A little-endian RGB TIFF of one strip, about `megabytes` of pixels.
bool generate(const fs::path& path, uint64_t megabytes, bool with_exif) {
    const uint32_t width = 8000;
    const uint32_t height = uint32_t((megabytes << 20) / (uint64_t(width) * 3));
    const uint32_t strip = width * 3 * height;
    const std::string date = "2015:05:05 10:00:00";
    std::string head = "II*";
    head += '\0';
    put32(head, 8);
    const uint16_t count = with_exif ? 11 : 10;
    const uint32_t ifd_end = 8 + 2 + 12 * count + 4;
    const uint32_t bits_at = ifd_end, exif_at = bits_at + 6, date_at = exif_at + 2 + 12 + 4;
    const uint32_t data_at = (with_exif ? date_at + 20 : bits_at + 6) + 16;
    put16(head, count);
    entry(head, 0x0100, 4, 1, width);
    entry(head, 0x0101, 4, 1, height);
    entry(head, 0x0102, 3, 3, bits_at);
    entry(head, 0x0103, 3, 1, 1);
    entry(head, 0x0106, 3, 1, 2);
    entry(head, 0x0111, 4, 1, data_at);
    entry(head, 0x0115, 3, 1, 3);
    entry(head, 0x0116, 4, 1, height);
    entry(head, 0x0117, 4, 1, strip);
    entry(head, 0x011C, 3, 1, 1);
    if (with_exif) entry(head, 0x8769, 4, 1, exif_at);
    put32(head, 0);
    put16(head, 8);
    put16(head, 8);
    put16(head, 8);
    if (with_exif) {
        put16(head, 1);
        entry(head, 0x9003, 2, 20, date_at);
        put32(head, 0);
        head += date;
        head += '\0';
    }
    head.resize(data_at, '\0');
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(head.data(), std::streamsize(head.size()));
    std::string block(4 << 20, '\0');
    for (std::size_t i = 0; i < block.size(); ++i) block[i] = char((i * 7) & 0xFF);
    for (uint64_t left = strip; left > 0;) {
        const std::size_t n = std::size_t(std::min<uint64_t>(left, block.size()));
        out.write(block.data(), std::streamsize(n));
        left -= n;
    }
    return bool(out);
}

// The APP1 segment of a little-endian EXIF block: make, model, the Exif IFD
// with a DateTimeOriginal and a unique image id.
std::string exif_segment() {
    const std::string make = "Benchcam", model = "BC-150", date = "2015:05:05 10:00:00",
                      unique = "3b8f0c1d2e4a59687a9bacbdcedf0011";
    std::string t = "II*";
    t += '\0';
    put32(t, 8);
    // IFD0: make, model, Exif IFD pointer.
    const uint32_t ifd0_end = 8 + 2 + 3 * 12 + 4;
    const uint32_t make_at = ifd0_end, model_at = make_at + uint32_t(make.size() + 1);
    const uint32_t exif_at = model_at + uint32_t(model.size() + 1) + 1;
    put16(t, 3);
    entry(t, 0x010F, 2, uint32_t(make.size() + 1), make_at);
    entry(t, 0x0110, 2, uint32_t(model.size() + 1), model_at);
    entry(t, 0x8769, 4, 1, exif_at);
    put32(t, 0);
    t += make;
    t += '\0';
    t += model;
    t += '\0';
    t.resize(exif_at, '\0');
    const uint32_t exif_end = exif_at + 2 + 2 * 12 + 4;
    const uint32_t date_at = exif_end, unique_at = date_at + 20;
    put16(t, 2);
    entry(t, 0x9003, 2, 20, date_at);
    entry(t, 0xA420, 2, 33, unique_at);
    put32(t, 0);
    t += date;
    t += '\0';
    t += unique;
    t += '\0';
    std::string seg = "\xFF\xE1";
    const std::size_t len = 2 + 6 + t.size();
    seg += char(len >> 8);
    seg += char(len & 0xFF);
    seg += std::string("Exif\0\0", 6);
    seg += t;
    return seg;
}

// The JPEG, made by a child so that the encoder's memory is not the process's.
bool generate_jpeg(const fs::path& path, uint64_t megapixels, bool progressive) {
    const pid_t child = fork();
    if (child < 0) return false;
    if (child == 0) {
        if (VIPS_INIT("date_write_bench") != 0) _exit(1);
        const int width = int(std::sqrt(double(megapixels) * 1e6 * 3.0 / 2.0));
        const int height = int(double(megapixels) * 1e6 / width);
        VipsImage *smooth = nullptr, *grain = nullptr, *noise = nullptr, *colour = nullptr, *srgb = nullptr;
        VipsImage* bands[3] = {};
        // Shapes and a grain, so that the picture codes at about the bits a
        // pixel of a photo.
        if (vips_perlin(&smooth, width, height, "cell_size", 64, "uchar", TRUE, nullptr) != 0) _exit(1);
        if (vips_gaussnoise(&grain, width, height, "sigma", 10.0, "mean", 0.0, nullptr) != 0) _exit(1);
        if (vips_add(smooth, grain, &noise, nullptr) != 0) _exit(1);
        double a[3] = {1.0, 0.7, 0.4}, b[3] = {0, 40, 90};
        bands[0] = bands[1] = bands[2] = noise;
        VipsImage* joined = nullptr;
        if (vips_bandjoin(bands, &joined, 3, nullptr) != 0) _exit(1);
        if (vips_linear(joined, &colour, a, b, 3, "uchar", TRUE, nullptr) != 0) _exit(1);
        if (vips_copy(colour, &srgb, "interpretation", VIPS_INTERPRETATION_sRGB, nullptr) != 0) _exit(1);
        const fs::path raw = path.string() + ".raw.jpg";
        if (vips_jpegsave(srgb, raw.c_str(), "Q", 90, "interlace", progressive ? TRUE : FALSE, "strip", TRUE,
                          nullptr) != 0)
            _exit(1);
        std::ifstream in(raw, std::ios::binary);
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        char soi[2];
        in.read(soi, 2);
        out.write(soi, 2);
        const std::string app1 = exif_segment();
        out.write(app1.data(), std::streamsize(app1.size()));
        out << in.rdbuf();
        out.close();
        fs::remove(raw);
        _exit(out ? 0 : 1);
    }
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: date_write_bench <work-dir> [megabytes] [in-place | new]\n"
                             "       date_write_bench <work-dir> <megapixels> baseline | progressive\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const uint64_t amount = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const std::string kind = argc > 3 ? argv[3] : "in-place";
    fs::create_directories(dir);
    fs::path photo;
    const bool made = kind == "baseline" || kind == "progressive" || kind == "heic";
    if (made) {
        const fs::path jpeg = dir / (std::to_string(amount) + "mp-" + (kind == "heic" ? "baseline" : kind) + ".jpg");
        photo = kind == "heic" ? dir / (std::to_string(amount) + "mp.heic") : jpeg;
        // Kept from a run before (the undo gives it back byte for byte): the
        // process that made it is then no part of this one's peak.
        if (!fs::exists(jpeg) && !generate_jpeg(jpeg, amount, kind == "progressive")) {
            std::fprintf(stderr, "could not write %s\n", jpeg.c_str());
            return 1;
        }
        if (kind == "heic" && !fs::exists(photo)) {
            const std::string command = "heif-enc -q 80 -o '" + photo.string() + "' '" + jpeg.string() + "' >/dev/null";
            if (std::system(command.c_str()) != 0 || !fs::exists(photo)) {
                std::fprintf(stderr, "could not write %s (heif-enc)\n", photo.c_str());
                return 1;
            }
        }
    } else {
        const bool with_exif = kind != "new";
        photo = dir / (with_exif ? "large.tif" : "large-new.tif");
        if (!generate(photo, amount, with_exif)) {
            std::fprintf(stderr, "could not write %s\n", photo.c_str());
            return 1;
        }
    }
    fs::remove(dir / "library.sqlite");
    auto conn = index::open_library_db(dir / "library.sqlite");
    if (!conn) return 1;
    AppState state(std::move(*conn), dir / "library.sqlite", dir / "thumbs");
    bench::index_like_scan(state, {photo});
    organize::BatchGate gate;
    std::printf("%s: %.0f MiB, %s; peak before: %ld MiB\n", photo.filename().c_str(),
                double(fs::file_size(photo)) / (1 << 20), kind.c_str(), peak_rss_mib());
    auto t0 = std::chrono::steady_clock::now();
    auto applied = commands::apply_capture_dates(state, gate, {{1, 1562265005, "user_override"}});
    if (!applied || applied->written != 1) {
        std::fprintf(stderr, "write: %s\n",
                     applied ? (applied->failures.empty() ? "not written" : applied->failures[0].message.c_str())
                             : applied.error().display().c_str());
        return 1;
    }
    std::printf("date write: %.2f s, peak %ld MiB\n", seconds_since(t0), peak_rss_mib());
    {
        auto guard = state.db.lock();
        auto kept = (*guard)->query_int64("SELECT length(written_thumb) FROM meta_journal");
        std::printf("small picture kept: %lld bytes\n", (long long)(kept && *kept ? **kept : -1));
    }
    t0 = std::chrono::steady_clock::now();
    auto undone = commands::undo_metadata_batch(state, gate, applied->batch_id);
    if (!undone || undone->written != 1) {
        std::fprintf(stderr, "undo failed\n");
        return 1;
    }
    std::printf("undo: %.2f s, peak %ld MiB\n", seconds_since(t0), peak_rss_mib());
    {
        const int fd = ::open(photo.c_str(), O_RDONLY | O_CLOEXEC);
        t0 = std::chrono::steady_clock::now();
        const auto picture = media::render_written_picture(fd, uint64_t(fs::file_size(photo)));
        std::printf("the small picture alone: %.3f s, %zu bytes, peak %ld MiB\n", seconds_since(t0),
                    picture ? picture->size() : 0, peak_rss_mib());
        ::close(fd);
    }
    if (!made) fs::remove(photo);
    return 0;
}
