// Writing a corrected capture date into a large TIFF and taking it back: the
// peak resident memory of the process (the kernel's high-water mark) and the
// time of each step. The TIFF is written once, uncompressed, with its date in an
// Exif IFD (the date is overwritten where it lies) or, with "new", without one
// (the writer appends an Exif IFD); the pixels stream to the file in 4 MiB
// blocks, so what the process holds before the write is the program's own.
//
//   date_write_bench <work-dir> [megabytes = 1024] [in-place | new]
//
// Run it under /usr/bin/time -v for the whole process's peak as well.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "commands/metadata.hpp"
#include "index/migrations.hpp"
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

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: date_write_bench <work-dir> [megabytes] [in-place | new]\n");
        return 2;
    }
    const fs::path dir = argv[1];
    const uint64_t megabytes = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1024;
    const bool with_exif = !(argc > 3 && std::strcmp(argv[3], "new") == 0);
    fs::create_directories(dir);
    const fs::path photo = dir / (with_exif ? "large.tif" : "large-new.tif");
    if (!generate(photo, megabytes, with_exif)) {
        std::fprintf(stderr, "could not write %s\n", photo.c_str());
        return 1;
    }
    fs::remove(dir / "library.sqlite");
    auto conn = index::open_library_db(dir / "library.sqlite");
    if (!conn) return 1;
    AppState state(std::move(*conn), dir / "library.sqlite", dir / "thumbs");
    {
        auto guard = state.db.lock();
        (void)(*guard)->execute(
            "INSERT INTO assets (path, filename, size, mtime, created_at, updated_at) VALUES (?1, ?2, ?3, 0, 0, 0)",
            photo.string(), photo.filename().string(), int64_t(fs::file_size(photo)));
    }
    organize::BatchGate gate;
    std::printf("%s: %.0f MiB, %s; peak before: %ld MiB\n", photo.filename().c_str(),
                double(fs::file_size(photo)) / (1 << 20), with_exif ? "date in place" : "new Exif IFD",
                peak_rss_mib());
    auto t0 = std::chrono::steady_clock::now();
    auto applied = commands::apply_capture_dates(state, gate, {{1, 1562265005, "user_override"}});
    if (!applied || applied->written != 1) {
        std::fprintf(stderr, "write: %s\n",
                     applied ? (applied->failures.empty() ? "not written" : applied->failures[0].message.c_str())
                             : applied.error().display().c_str());
        return 1;
    }
    std::printf("date write: %.2f s, peak %ld MiB\n", seconds_since(t0), peak_rss_mib());
    t0 = std::chrono::steady_clock::now();
    auto undone = commands::undo_metadata_batch(state, gate, applied->batch_id);
    if (!undone || undone->written != 1) {
        std::fprintf(stderr, "undo failed\n");
        return 1;
    }
    std::printf("undo: %.2f s, peak %ld MiB\n", seconds_since(t0), peak_rss_mib());
    fs::remove(photo);
    return 0;
}
