#pragma once
// Camera RAW files read through LibRaw's metadata parser (no pixel data): the
// sensor image's size, and the camera facts for RAW containers that the EXIF
// reader does not know (CR3, ORF, RW2, RAF, X3F, ...).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tavrin::media {

// The RAW extensions among the image extensions (the RAW part of the system
// decoder list).
bool is_raw_extension(std::string_view lower_ext);

struct RawFacts {
    uint32_t width = 0;  // the developed picture before its orientation is applied
    uint32_t height = 0;
    uint16_t orientation = 1;  // EXIF numbering
    std::optional<std::string> make, model, lens_make, lens_model, body_serial, software, artist;
    std::optional<double> f_number, exposure_time_s, focal_length_mm;
    std::optional<uint32_t> iso, focal_length_35mm;
    std::optional<double> gps_lat, gps_lon;
    std::optional<int64_t> timestamp;  // LibRaw's reading of the capture date (local time)
};

// Nullopt when LibRaw does not open the file as a RAW image.
std::optional<RawFacts> read_raw_facts(const std::filesystem::path& path);

}  // namespace tavrin::media
