#pragma once
// A synthetic photo library for benchmarks: nested year/day folders of small but
// real files (JPEG with varied EXIF dates, camera models, orientations and GPS;
// PNG; HEIC, some with a Live Photo movie; MP4 and MOV videos; a few side files).
// A handful of template files is made once with ffmpeg and heif-enc; every other
// file is a template copy with its EXIF fields and a counter patched in place, so
// a hundred thousand files take seconds.

#include <cstdint>
#include <filesystem>
#include <string>

namespace tavrin::bench {

struct LibraryStats {
    uint64_t files = 0;  // every file written
    uint64_t jpeg = 0;
    uint64_t png = 0;
    uint64_t heic = 0;
    uint64_t live_movies = 0;
    uint64_t videos = 0;
    uint64_t other = 0;
    uint64_t bytes = 0;
};

// Writes about `photos` media files under `root` (created). Deterministic for a
// given count and seed. Throws std::runtime_error when a template cannot be made.
LibraryStats generate_library(const std::filesystem::path& root, uint64_t photos,
                              uint32_t seed = 1);

}  // namespace tavrin::bench
