/*
 * Opens a RAW file with LibRaw, without unpacking its pixels, and copies the size, orientation,
 * camera facts, position and time into a RawFacts. Small converters turn LibRaw's fixed buffers
 * and plain numbers into optionals, so a blank or unusable field becomes no value. The handle is
 * owned by a unique_ptr, which closes it on every return path.
 */
#include "media/raw_facts.hpp"

#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <utility>

#include <libraw/libraw.h>

#include "lib/utf8.hpp"

namespace tavrin::media {

namespace {

constexpr std::array<std::string_view, 21> kRawExtensions = {
    "dng", "cr2", "cr3", "crw", "nef", "nrw", "arw", "srf", "sr2", "raf", "rw2",
    "orf", "pef", "srw", "3fr", "fff", "mos", "mrw", "x3f", "iiq", "rwl"};

struct Closer {
    void operator()(libraw_data_t* d) const { libraw_close(d); }
};

template <std::size_t N>
std::optional<std::string> text_of(const char (&buf)[N]) {
    // The length is bounded by the buffer, so text that fills it without a terminator is not read
    // past its end.
    std::string_view v(buf, strnlen(buf, N));
    while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
    while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
    if (v.empty()) return std::nullopt;
    return to_utf8_lossy(v);
}

std::optional<double> positive(float v) {
    if (!std::isfinite(v) || v <= 0) return std::nullopt;
    return static_cast<double>(v);
}

// Degrees, minutes and seconds to signed decimal degrees: 48, 51, 30 with 'S' gives -48.8583. A
// reference letter that is neither of the two yields no value, since the sign would be unknown.
std::optional<double> coordinate(const float (&dms)[3], char ref, char pos, char neg) {
    for (float f : dms)
        if (!std::isfinite(f) || f < 0) return std::nullopt;
    if (!(dms[1] < 60) || !(dms[2] < 60)) return std::nullopt;
    double v = double(dms[0]) + double(dms[1]) / 60 + double(dms[2]) / 3600;
    if (ref == pos) return v;
    if (ref == neg) return -v;
    return std::nullopt;
}

}  // namespace

// The comparison is exact, so the caller must pass lower case without the dot.
bool is_raw_extension(std::string_view lower_ext) {
    for (auto e : kRawExtensions)
        if (e == lower_ext) return true;
    return false;
}

std::optional<RawFacts> read_raw_facts(const std::filesystem::path& path) {
    std::unique_ptr<libraw_data_t, Closer> raw(libraw_init(0));
    if (!raw) return std::nullopt;
    if (libraw_open_file(raw.get(), path.c_str()) != LIBRAW_SUCCESS) return std::nullopt;
    // A reference into the handle, so the sizes read after the adjusting call below are the
    // updated ones.
    const libraw_data_t& d = *raw;
    if (d.sizes.width == 0 || d.sizes.height == 0) return std::nullopt;
    RawFacts f;
    f.width = d.sizes.width;
    f.height = d.sizes.height;
    // The picture as LibRaw develops it, not the sensor's area: inside the
    // camera's margins, a Fuji sensor turned by its 45 degrees, non-square pixels
    // made square. The turn by the orientation stays the orientation's, as for
    // every other image.
    if (libraw_adjust_sizes_info_only(raw.get()) == LIBRAW_SUCCESS && d.sizes.iwidth > 0 &&
        d.sizes.iheight > 0) {
        f.width = d.sizes.iwidth;
        f.height = d.sizes.iheight;
        // Flip bit 4 marks a quarter turn, for which LibRaw has already exchanged the sides.
        // Swapping them back gives the unturned size: 4000x6000 with flip 6 becomes 6000x4000,
        // orientation 6.
        if (d.sizes.flip & 4) std::swap(f.width, f.height);
    }
    // LibRaw's flip codes become EXIF numbers; only 5, a quarter turn counterclockwise, changes
    // its number, to 8.
    switch (d.sizes.flip) {
        case 3:
            f.orientation = 3;
            break;
        case 5:
            f.orientation = 8;
            break;
        case 6:
            f.orientation = 6;
            break;
        default:
            f.orientation = 1;
            break;
    }
    f.make = text_of(d.idata.make);
    f.model = text_of(d.idata.model);
    f.software = text_of(d.idata.software);
    f.artist = text_of(d.other.artist);
    f.lens_make = text_of(d.lens.LensMake);
    f.lens_model = text_of(d.lens.Lens);
    f.body_serial = text_of(d.shootinginfo.BodySerial);
    f.f_number = positive(d.other.aperture);
    f.exposure_time_s = positive(d.other.shutter);
    f.focal_length_mm = positive(d.other.focal_len);
    // The cap keeps the rounded value within 32 bits.
    if (auto iso = positive(d.other.iso_speed); iso && *iso < 4294967295.0)
        f.iso = static_cast<uint32_t>(std::lround(*iso));
    if (d.lens.FocalLengthIn35mmFormat > 0) f.focal_length_35mm = d.lens.FocalLengthIn35mmFormat;
    if (d.other.parsed_gps.gpsparsed) {
        auto lat = coordinate(d.other.parsed_gps.latitude, d.other.parsed_gps.latref, 'N', 'S');
        auto lon = coordinate(d.other.parsed_gps.longitude, d.other.parsed_gps.longref, 'E', 'W');
        // Latitude and longitude are set together or not at all; exactly 0, 0 counts as no
        // position.
        if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 &&
            !(*lat == 0 && *lon == 0)) {
            f.gps_lat = lat;
            f.gps_lon = lon;
        }
    }
    if (d.other.timestamp > 0) f.timestamp = static_cast<int64_t>(d.other.timestamp);
    return f;
}

}  // namespace tavrin::media
