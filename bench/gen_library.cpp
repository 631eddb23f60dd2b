/*
 * Fills a directory tree with a varied photo library for benchmarks. ffmpeg and heif-enc make a
 * few small templates once, and each library file is then a plain write of one of them. JPEGs also
 * get their own metadata: the Exif block is built once with the offsets of its changeable fields,
 * spliced into a plain JPEG, and patched in place for each copy without changing its length. All
 * random choices come from one generator seeded by the caller, so adding, removing or moving a
 * draw changes everything generated after it.
 */
#include "gen_library.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <vector>

extern char** environ;

namespace tavrin::bench {

namespace fs = std::filesystem;

namespace {

// Starts the tool, found through PATH, and waits for it. Throws if it can't be started, is ended
// by a signal or returns a non-zero status.
void run_tool(const std::vector<std::string>& argv) {
    std::vector<char*> args;
    // The spawn call wants non-const pointers but does not write to the strings. They point into
    // argv, which must outlive the call; the null entry marks the end of the list.
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
        throw std::runtime_error("cannot start " + argv[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        throw std::runtime_error(argv[0] + " failed");
}

// A file that can't be opened gives an empty string, not an error.
std::string read_all(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// A big-endian TIFF block for an APP1 Exif segment, with the offsets of the fields
// that every copy patches.
struct ExifTemplate {
    // The offsets below count from the start of this block, so they need tiff_at added to reach a
    // byte of the JPEG.
    std::string tiff;
    std::size_t orientation = 0;                             // SHORT value
    std::size_t model = 0;                                   // 16 bytes of text
    std::size_t date = 0;                                    // "YYYY:MM:DD HH:MM:SS"
    std::size_t offset_time = 0;                             // "+HH:MM"
    // These stay 0 in a template without GPS. A real field can't be at 0, where the TIFF header
    // is, so 0 serves as the sign for "no GPS".
    std::size_t lat_ref = 0, lat = 0, lon_ref = 0, lon = 0;  // refs and 3 rationals each
};

// Appends numbers with the high byte first, whatever the byte order of the machine.
struct TiffWriter {
    std::string out;
    void u16(uint16_t v) {
        out.push_back(static_cast<char>(v >> 8));
        out.push_back(static_cast<char>(v));
    }
    void u32(uint32_t v) {
        u16(static_cast<uint16_t>(v >> 16));
        u16(static_cast<uint16_t>(v));
    }
    // Overwrites four bytes that must already exist; used to fill in pointers once their target
    // has been placed.
    void put_u32(std::size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>(v >> (24 - 8 * i));
    }
};

// The count is in values, not bytes: three RATIONALs are 24 bytes of data, and an ASCII count
// includes the closing NUL.
struct Entry {
    uint16_t tag;
    uint16_t type;  // 2 ASCII, 3 SHORT, 4 LONG, 5 RATIONAL
    uint32_t count;
    std::string data;              // external data, or the inline value (<= 4 bytes)
    std::size_t* where = nullptr;  // receives the offset of the data in the TIFF block
};

// Lays out one IFD at the end of `w`, its external data right after it.
std::size_t write_ifd(TiffWriter& w, std::vector<Entry>& entries) {
    std::size_t start = w.out.size();
    // A directory is a 2-byte entry count, 12 bytes per entry and a 4-byte link. Five entries
    // starting at 8 put the external data at 8 + 2 + 60 + 4 = 74.
    std::size_t data_at = start + 2 + entries.size() * 12 + 4;
    w.u16(static_cast<uint16_t>(entries.size()));
    std::string data;
    // Entries are written in the order given. TIFF wants them in ascending tag order, so the
    // caller has to list them that way.
    for (auto& e : entries) {
        w.u16(e.tag);
        w.u16(e.type);
        w.u32(e.count);
        // A value of up to four bytes sits in the entry itself, at the left and padded with zeros.
        // Its recorded offset is then that of the value field, which is how the pointers to other
        // directories get patched later.
        if (e.data.size() <= 4) {
            if (e.where) *e.where = w.out.size();
            std::string v = e.data;
            v.resize(4, '\0');
            w.out += v;
        } else {
            std::size_t off = data_at + data.size();
            if (e.where) *e.where = off;
            w.u32(static_cast<uint32_t>(off));
            data += e.data;
            // Keeps the next value on an even offset, as TIFF requires. A 9-byte text at 74 is
            // followed by a pad byte, so the next value starts at 84.
            if (data.size() % 2) data.push_back('\0');
        }
    }
    // A zero link says that no further directory follows in this chain.
    w.u32(0);
    w.out += data;
    return start;
}

std::string be16(uint16_t v) {
    return {static_cast<char>(v >> 8), static_cast<char>(v)};
}
std::string be32(uint32_t v) {
    return be16(static_cast<uint16_t>(v >> 16)) + be16(static_cast<uint16_t>(v));
}

ExifTemplate make_exif(bool gps) {
    ExifTemplate t;
    TiffWriter w;
    // The 8-byte TIFF header: MM for big-endian, the fixed number 42, and the offset of the first
    // directory, which comes right after it.
    w.out = "MM";
    w.u16(42);
    w.u32(8);
    // IFD0 first with placeholders for the sub-IFD pointers, patched once they exist.
    std::size_t exif_ptr = 0, gps_ptr = 0;
    // The model is 15 spaces and a NUL, so a patch of 15 characters leaves the terminator alone.
    std::vector<Entry> ifd0 = {
        {0x010F, 2, 9, std::string("Tavrinic\0", 9)},
        {0x0110, 2, 16, std::string(15, ' ') + '\0', &t.model},
        {0x0112, 3, 1, be16(1), &t.orientation},
        {0x8769, 4, 1, be32(0), &exif_ptr},
    };
    // Added last because its tag is the highest, which keeps the entries in order.
    if (gps) ifd0.push_back({0x8825, 4, 1, be32(0), &gps_ptr});
    write_ifd(w, ifd0);
    std::size_t exif_ifd = w.out.size();
    std::vector<Entry> exif = {
        {0x9003, 2, 20, std::string("2020:01:01 00:00:00\0", 20), &t.date},
        {0x9011, 2, 7, std::string("+00:00\0", 7), &t.offset_time},
    };
    write_ifd(w, exif);
    // The position of this directory was known only after IFD0 and its external data had been
    // written, so the pointer is filled in now.
    w.put_u32(exif_ptr, static_cast<uint32_t>(exif_ifd));
    if (gps) {
        std::size_t gps_ifd = w.out.size();
        // Room for degrees, minutes and seconds at 8 bytes each; every copy made from a GPS
        // template overwrites it.
        std::string rationals(24, '\0');
        std::vector<Entry> g = {
            {0x0001, 2, 2, std::string("N\0", 2), &t.lat_ref},
            {0x0002, 5, 3, rationals, &t.lat},
            {0x0003, 2, 2, std::string("E\0", 2), &t.lon_ref},
            {0x0004, 5, 3, rationals, &t.lon},
        };
        write_ifd(w, g);
        w.put_u32(gps_ptr, static_cast<uint32_t>(gps_ifd));
    }
    t.tiff = std::move(w.out);
    return t;
}

// SOI, APP1 Exif, a COM segment holding an 8-byte counter, then the body of a
// plain JPEG (everything after its own SOI and APP0).
struct JpegTemplate {
    std::string bytes;
    ExifTemplate exif;
    std::size_t tiff_at = 0;
    // Where each copy gets its own number, so that no two JPEGs of a run have the same bytes.
    std::size_t counter_at = 0;
};

JpegTemplate make_jpeg(const std::string& plain, bool gps) {
    JpegTemplate j;
    j.exif = make_exif(gps);
    // Skips SOI, then each APPn segment at the front. The stored length includes its own two bytes
    // but not the marker, hence 2 + len: an APP0 of length 16 moves body from 2 to 20.
    std::size_t body = 2;
    while (body + 4 <= plain.size() && static_cast<unsigned char>(plain[body]) == 0xFF &&
           (static_cast<unsigned char>(plain[body + 1]) & 0xF0) == 0xE0) {
        std::size_t len = (static_cast<unsigned char>(plain[body + 2]) << 8) |
                          static_cast<unsigned char>(plain[body + 3]);
        body += 2 + len;
    }
    std::string app1 = "Exif";
    // Built with an explicit length, because a plain literal would end at its first NUL.
    app1 += std::string("\0\0", 2);
    app1 += j.exif.tiff;
    // The length field counts itself, hence the + 2. With GPS the TIFF block is 260 bytes, so app1
    // is 266 and the field holds 268. The field has 16 bits, so the segment can't grow past 65535.
    j.bytes = "\xFF\xD8\xFF\xE1" + be16(static_cast<uint16_t>(app1.size() + 2));
    // Past the 6 bytes of the Exif identifier, where the TIFF block starts: 6 + 6 = 12.
    j.tiff_at = j.bytes.size() + 6;
    j.bytes += app1;
    // The comment segment's length is 10: two bytes for the field itself and eight for the
    // counter.
    j.bytes += "\xFF\xFE" + be16(10);
    j.counter_at = j.bytes.size();
    j.bytes += std::string(8, '\0');
    j.bytes += plain.substr(body);
    return j;
}

// Overwrites without growing the buffer or checking its size, so the text must fit the field. No
// NUL is written; the one in the template stays.
void put_text(std::string& buf, std::size_t at, const std::string& text) {
    std::memcpy(buf.data() + at, text.data(), text.size());
}

// Splits degrees into whole degrees, whole minutes and hundredths of a second, cutting off the
// remainder. 48.75 becomes 48/1, 45/1 and 0/100. The value must not be negative; the hemisphere
// goes into the separate ref field.
void put_rationals(std::string& buf, std::size_t at, double deg) {
    uint32_t d = static_cast<uint32_t>(deg);
    double minutes = (deg - d) * 60;
    uint32_t m = static_cast<uint32_t>(minutes);
    uint32_t s100 = static_cast<uint32_t>((minutes - m) * 60 * 100);
    std::string v = be32(d) + be32(1) + be32(m) + be32(1) + be32(s100) + be32(100);
    put_text(buf, at, v);
}

void write_file(const fs::path& p, const std::string& bytes, int64_t mtime) {
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) throw std::runtime_error("cannot write " + p.string());
    std::size_t done = 0;
    // A write may take fewer bytes than asked, so the loop goes on from where the last one
    // stopped.
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0) {
            ::close(fd);
            throw std::runtime_error("cannot write " + p.string());
        }
        done += static_cast<std::size_t>(n);
    }
    // Set after the last write, which would otherwise replace the modification time with the
    // current one. The first entry is the access time.
    timespec times[2] = {{mtime, 0}, {mtime, 0}};
    ::futimens(fd, times);
    ::close(fd);
}

std::string two(int v) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

}  // namespace

// The photos argument limits the main files, sidecars and videos included. Movies that accompany a
// HEIC come on top, so stats.files can end up larger than photos.
LibraryStats generate_library(const fs::path& root, uint64_t photos, uint32_t seed) {
    fs::path tpl = root / ".templates";
    fs::create_directories(tpl);
    auto lavfi = [](const std::string& size) { return "testsrc=size=" + size; };
    auto make = [&](const std::string& name, std::vector<std::string> argv) {
        // Templates stay in the root, so another run there skips the tools.
        if (!fs::exists(tpl / name)) run_tool(argv);
    };
    std::string t = tpl.string();
    make("plain.jpg", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi("96x64"),
                       "-frames:v", "1", t + "/plain.jpg"});
    make("plain.png", {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi("96x64"),
                       "-frames:v", "1", t + "/plain.png"});
    make("clip.mp4",
         {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi("96x64") + ":rate=10", "-t",
          "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", t + "/clip.mp4"});
    make("clip.mov",
         {"ffmpeg", "-v", "error", "-y", "-f", "lavfi", "-i", lavfi("96x64") + ":rate=10", "-t",
          "1", "-c:v", "libx264", "-pix_fmt", "yuv420p", t + "/clip.mov"});
    // Converts plain.png, so it has to come after the step that makes that file.
    make("still.heic", {"heif-enc", "-q", "50", t + "/plain.png", "-o", t + "/still.heic"});

    JpegTemplate with_gps = make_jpeg(read_all(tpl / "plain.jpg"), true);
    JpegTemplate without_gps = make_jpeg(read_all(tpl / "plain.jpg"), false);
    const std::string png = read_all(tpl / "plain.png");
    const std::string mp4 = read_all(tpl / "clip.mp4");
    const std::string mov = read_all(tpl / "clip.mov");
    const std::string heic = read_all(tpl / "still.heic");

    static const std::array<const char*, 5> kModels = {"Alpha 7 IV", "EOS R6", "X-T5", "Pixel 8",
                                                       "iPhone 15 Pro"};
    static const std::array<const char*, 5> kOffsets = {"+08:00", "+01:00", "-05:00", "+09:00",
                                                        "+00:00"};
    std::mt19937 rng(seed);
    LibraryStats stats;
    uint64_t made = 0;
    uint64_t folder = 0;
    while (made < photos) {
        // One event folder per 40–80 files: year / month / day-event, some deeper.
        int year = 2005 + static_cast<int>(rng() % 20);
        int month = 1 + static_cast<int>(rng() % 12);
        // Stops at 28 so that the day exists in every month.
        int day = 1 + static_cast<int>(rng() % 28);
        // The running folder number keeps two events on the same date apart. A path looks like
        // 2012/2012-07/14-event-3.
        fs::path dir = root / std::to_string(year) / (std::to_string(year) + "-" + two(month)) /
                       (two(day) + "-event-" + std::to_string(folder++));
        if (rng() % 5 == 0) dir /= "selects";
        fs::create_directories(dir);
        uint64_t in_folder = 40 + rng() % 41;
        // The second condition ends the last folder early once enough files are made.
        for (uint64_t i = 0; i < in_folder && made < photos; ++i, ++made) {
            int hour = static_cast<int>(rng() % 24), minute = static_cast<int>(rng() % 60),
                second = static_cast<int>(rng() % 60);
            // Wall-clock time as if UTC: good enough for a varied modification time.
            int64_t mtime =
                (static_cast<int64_t>(year - 1970) * 365 + (month - 1) * 30 + day) * 86400 +
                hour * 3600 + minute * 60 + second;
            // The number comes from the overall count, so a stem is not repeated in any folder of
            // the run; file 5 is IMG_100005.
            std::string stem = "IMG_" + std::to_string(100000 + made);
            // One draw picks the type: 80 in 100 are JPEG, 8 PNG, 6 HEIC, 4 video and 2 sidecar
            // files.
            unsigned kind = rng() % 100;
            if (kind < 80) {
                // About seven in ten JPEGs carry a position.
                JpegTemplate& j = rng() % 10 < 7 ? with_gps : without_gps;
                // The patches go into this copy, so the shared template keeps its placeholders.
                std::string bytes = j.bytes;
                std::size_t base = j.tiff_at;
                std::string model = kModels[rng() % kModels.size()];
                // Padded to exactly 15 characters to fill the field up to its NUL.
                model.resize(15, ' ');
                put_text(bytes, base + j.exif.model, model);
                // Repeats set the weights: five in nine are upright, two have orientation 6, and 3
                // and 8 have one each.
                static const uint16_t kOrient[] = {1, 1, 1, 1, 1, 6, 6, 3, 8};
                put_text(bytes, base + j.exif.orientation, be16(kOrient[rng() % 9]));
                // Always 19 characters, since two() pads each part to two digits; the twentieth
                // byte of the field stays NUL.
                put_text(bytes, base + j.exif.date,
                         std::to_string(year) + ":" + two(month) + ":" + two(day) + " " +
                             two(hour) + ":" + two(minute) + ":" + two(second));
                put_text(bytes, base + j.exif.offset_time, kOffsets[rng() % kOffsets.size()]);
                if (j.exif.lat) {
                    // Gives 0 to 69.99 and 0 to 169.99 degrees, never negative; the letters
                    // patched beside them choose the hemisphere.
                    double lat = (rng() % 7000) / 100.0, lon = (rng() % 17000) / 100.0;
                    put_text(bytes, base + j.exif.lat_ref, rng() % 4 ? "N" : "S");
                    put_rationals(bytes, base + j.exif.lat, lat);
                    put_text(bytes, base + j.exif.lon_ref, rng() % 3 ? "E" : "W");
                    put_rationals(bytes, base + j.exif.lon, lon);
                }
                // The file number as eight big-endian bytes, high half first. PNG, HEIC and video
                // files have no such mark, so files made from the same template are identical.
                put_text(
                    bytes, j.counter_at,
                    be32(static_cast<uint32_t>(made >> 32)) + be32(static_cast<uint32_t>(made)));
                write_file(dir / (stem + (rng() % 4 ? ".JPG" : ".jpg")), bytes, mtime);
                ++stats.jpeg;
                stats.bytes += bytes.size();
            } else if (kind < 88) {
                write_file(dir / (stem + ".png"), png, mtime);
                ++stats.png;
                stats.bytes += png.size();
            } else if (kind < 94) {
                write_file(dir / (stem + ".HEIC"), heic, mtime);
                ++stats.heic;
                stats.bytes += heic.size();
                // About a third of the HEIC files get a movie with the same stem and time beside
                // them, like a live photo.
                if (rng() % 3 == 0) {
                    write_file(dir / (stem + ".MOV"), mov, mtime);
                    ++stats.live_movies;
                    ++stats.files;
                    stats.bytes += mov.size();
                }
            } else if (kind < 98) {
                bool as_mov = rng() % 2;
                write_file(dir / (stem + (as_mov ? ".mov" : ".mp4")), as_mov ? mov : mp4, mtime);
                ++stats.videos;
                stats.bytes += mp4.size();
            } else {
                std::string note = "sidecar " + std::to_string(made) + "\n";
                // Only 98 and 99 reach this branch: 99 gives .xmp and 98 gives .txt.
                write_file(dir / (stem + (kind % 2 ? ".xmp" : ".txt")), note, mtime);
                ++stats.other;
                stats.bytes += note.size();
            }
            // Counts the main file of this round; an accompanying movie was already counted above.
            ++stats.files;
        }
    }
    return stats;
}

}  // namespace tavrin::bench
