// The one translation unit of the edit write-back that includes exiv2.
#include "media/edit_exif.hpp"

// exiv2 0.27 still hands out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "domain/datetime.hpp"

namespace tavrin::media {

// std::call_once makes concurrent first callers wait until the setup has finished, so none goes on
// with a half-started toolkit.
void init_exiv2() {
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // HEIF and AVIF are read only when asked for; their writing is our own.
        Exiv2::enableBMFF(true);
        // The XMP toolkit's start is not thread-safe: do it once, before any reader needs it.
        Exiv2::XmpParser::initialize();
    });
}

namespace {

struct CarriedTag {
    const char* group;  // exiv2's group: "Image" (IFD0), "Photo" (Exif IFD), "GPSInfo"
    uint16_t tag;
};

// An allow-list: tags of the old file that are not named here are dropped. Orientation and pixel
// size are absent on purpose of build_tags, which adds its own; ExifData::add appends without
// replacing, so listing them here would leave two entries for one tag.
constexpr CarriedTag kCarried[] = {
    {"Image", 0x010E}, {"Image", 0x010F}, {"Image", 0x0110}, {"Image", 0x0131},
    {"Image", 0x013B}, {"Image", 0x8298},
    {"Photo", 0x829A}, {"Photo", 0x829D}, {"Photo", 0x8822}, {"Photo", 0x8827},
    {"Photo", 0x9000}, {"Photo", 0x9003}, {"Photo", 0x9010}, {"Photo", 0x9011},
    {"Photo", 0x9012}, {"Photo", 0x9201}, {"Photo", 0x9202}, {"Photo", 0x9203},
    {"Photo", 0x9204}, {"Photo", 0x9205}, {"Photo", 0x9206}, {"Photo", 0x9207},
    {"Photo", 0x9209}, {"Photo", 0x920A}, {"Photo", 0x9290}, {"Photo", 0x9291},
    {"Photo", 0x9292}, {"Photo", 0xA000}, {"Photo", 0xA403}, {"Photo", 0xA404},
    {"Photo", 0xA405}, {"Photo", 0xA406}, {"Photo", 0xA408}, {"Photo", 0xA409},
    {"Photo", 0xA40A}, {"Photo", 0xA433}, {"Photo", 0xA434},
    {"GPSInfo", 0x00}, {"GPSInfo", 0x01}, {"GPSInfo", 0x02}, {"GPSInfo", 0x03},
    {"GPSInfo", 0x04}, {"GPSInfo", 0x05}, {"GPSInfo", 0x06}, {"GPSInfo", 0x07},
    {"GPSInfo", 0x10}, {"GPSInfo", 0x11}, {"GPSInfo", 0x12}, {"GPSInfo", 0x1D},
};

// Both parts must match because a number has meaning only within its group: the embedded
// thumbnail's directory uses the same numbers as the main image's.
bool is_carried(const std::string& group, uint16_t tag) {
    for (const auto& c : kCarried)
        if (c.tag == tag && group == c.group) return true;
    return false;
}

// build_tags asks this before it fills a gap, so a value carried from the old file wins over the
// index.
bool has_tag(const Exiv2::ExifData& data, const char* group, uint16_t tag) {
    return data.findKey(Exiv2::ExifKey(tag, group)) != data.end();
}

// Appends a new entry even if the tag is present; exiv2 copies the value, so the local may go out
// of scope.
void set_ascii(Exiv2::ExifData& data, const char* group, uint16_t tag, const std::string& text) {
    Exiv2::AsciiValue value(text);
    data.add(Exiv2::ExifKey(tag, group), &value);
}

// The sign is taken before dividing, so that -30 gives "-00:30" although -30 / 60 is 0. An offset
// of -330 gives "-05:30".
std::string offset_text(int64_t minutes) {
    char sign = minutes < 0 ? '-' : '+';
    int64_t a = std::llabs(minutes);
    return fmt::format("{}{:02}:{:02}", sign, a / 60, a % 60);
}

// Whole degrees, whole minutes and the remaining seconds in ten-thousandths.
void set_coordinate(Exiv2::ExifData& data, uint16_t tag, double value) {
    // The sign is dropped here and must be stored by the caller as a hemisphere letter. For
    // -33.8568 the parts are 33 degrees, 51 minutes (from 51.408) and 24.48 seconds, stored as
    // 244800/10000.
    double a = std::fabs(value);
    double degrees = std::floor(a);
    double minutes_full = (a - degrees) * 60.0;
    double minutes = std::floor(minutes_full);
    double seconds = (minutes_full - minutes) * 60.0;
    Exiv2::URationalValue v;
    v.value_.push_back({uint32_t(degrees), 1});
    v.value_.push_back({uint32_t(minutes), 1});
    v.value_.push_back({uint32_t(std::llround(seconds * 10000.0)), 10000});
    data.add(Exiv2::ExifKey(tag, "GPSInfo"), &v);
}

// Works in three steps whose order matters: carry the listed tags, fill what is still missing from
// the index row, then add the values that describe the new pixels. An unreadable old file does not
// fail the call; it only leaves more gaps to fill.
Exiv2::ExifData build_tags(std::string_view old_file, uint32_t width, uint32_t height,
                           const AssetEditSource& src) {
    Exiv2::ExifData out;
    try {
        // From the bytes read through the photo's descriptor: the reader tells
        // the format by the content.
        auto old = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(old_file.data()),
                                             long(old_file.size()));
        old->readMetadata();
        for (const auto& d : old->exifData())
            if (is_carried(d.groupName(), d.tag())) out.add(d);
    } catch (...) {
        // Tags that cannot be read are not carried; the index fills what it knows.
        out.clear();
    }
    // Only a date the camera or the user gave becomes the file's capture date: one
    // read from the file's name or time stays a guess, and must not come back as
    // the camera's own.
    const bool trusted = src.date_source == "exif_original" || src.date_source == "exif_digitized" ||
                         src.date_source == "user_override";
    // The local time is split into calendar fields as it stands, with no zone offset added. If it
    // cannot be converted, the tag is left out.
    if (trusted && !has_tag(out, "Photo", 0x9003) && src.captured_at_local) {
        if (auto c = domain::civil_from_unix_secs(*src.captured_at_local))
            set_ascii(out, "Photo", 0x9003,
                      fmt::format("{:04}:{:02}:{:02} {:02}:{:02}:{:02}", c->year(), c->month(),
                                  c->day(), c->hour(), c->minute(), c->second()));
    }
    // Tested apart from the date, so a date carried from the old file can still gain an offset
    // known to the index.
    if (trusted && !has_tag(out, "Photo", 0x9011) && src.tz_offset_min)
        set_ascii(out, "Photo", 0x9011, offset_text(*src.tz_offset_min));
    if (!has_tag(out, "Image", 0x010F) && src.camera_make && !src.camera_make->empty())
        set_ascii(out, "Image", 0x010F, *src.camera_make);
    if (!has_tag(out, "Image", 0x0110) && src.camera_model && !src.camera_model->empty())
        set_ascii(out, "Image", 0x0110, *src.camera_model);
    // Both coordinates must be known. The letter tags carry the sign that set_coordinate drops: a
    // latitude below zero is "S", a longitude below zero is "W", and zero itself counts as "N" or
    // "E".
    if (!has_tag(out, "GPSInfo", 0x02) && src.gps_lat && src.gps_lon) {
        Exiv2::DataValue version(Exiv2::unsignedByte);
        const Exiv2::byte v[] = {2, 3, 0, 0};
        version.read(v, 4);
        out.add(Exiv2::ExifKey(0x00, "GPSInfo"), &version);
        set_ascii(out, "GPSInfo", 0x01, *src.gps_lat < 0 ? "S" : "N");
        set_coordinate(out, 0x02, *src.gps_lat);
        set_ascii(out, "GPSInfo", 0x03, *src.gps_lon < 0 ? "W" : "E");
        set_coordinate(out, 0x04, *src.gps_lon);
    }
    // From here on the values do not depend on the old file or the index: they belong to the newly
    // written picture.
    Exiv2::UShortValue orientation;
    orientation.value_.push_back(1);
    out.add(Exiv2::ExifKey(0x0112, "Image"), &orientation);
    Exiv2::ULongValue w, h;
    w.value_.push_back(width);
    h.value_.push_back(height);
    out.add(Exiv2::ExifKey(0xA002, "Photo"), &w);
    out.add(Exiv2::ExifKey(0xA003, "Photo"), &h);
    // Carried and filled tags were appended in the order they turned up; sorting gives the same
    // key order whatever their source.
    out.sortByKey();
    return out;
}

}  // namespace

// Exceptions end here and become the error text, so callers need no exiv2 types. Trouble reading
// the old file's tags is already absorbed in build_tags; what arrives here comes from building the
// list or encoding it.
std::expected<std::string, std::string> edit_exif_block(std::string_view old_file, uint32_t width,
                                                         uint32_t height, const AssetEditSource& source) {
    init_exiv2();
    try {
        Exiv2::ExifData tags = build_tags(old_file, width, height, source);
        Exiv2::Blob blob;
        Exiv2::ExifParser::encode(blob, Exiv2::littleEndian, tags);
        return std::string(blob.begin(), blob.end());
    } catch (const std::exception& e) {
        return std::unexpected(std::string(e.what()));
    } catch (...) {
        return std::unexpected(std::string("unknown exiv2 failure"));
    }
}

// Returns nullopt on success and an error text otherwise. The image is opened over new_file's
// bytes, rewritten in exiv2's own memory and read back; new_file is assigned only after that has
// succeeded, so the failures reported before then leave it as it was.
std::optional<std::string> rewrite_exif_after_edit(std::string_view old_file, std::string& new_file,
                                                   uint32_t width, uint32_t height,
                                                   const AssetEditSource& source,
                                                   const std::string& icc_profile) {
    init_exiv2();
    try {
        Exiv2::ExifData tags = build_tags(old_file, width, height, source);
        auto image = Exiv2::ImageFactory::open(reinterpret_cast<const Exiv2::byte*>(new_file.data()),
                                               long(new_file.size()));
        bool tiff = image->imageType() == Exiv2::ImageType::tiff;
        image->setExifData(tags);
        if (tiff && !icc_profile.empty()) {
            Exiv2::DataBuf buf(reinterpret_cast<const Exiv2::byte*>(icc_profile.data()),
                               long(icc_profile.size()));
            // The false turns off exiv2's own check of the profile, so the bytes are embedded as
            // given.
            image->setIccProfile(buf, false);
        }
        image->writeMetadata();
        Exiv2::BasicIo& io = image->io();
        // Opening the memory buffer again puts its read position back at the start, so the read
        // below covers the whole result.
        if (io.open() != 0) return std::string("写入元数据失败：无法读回写好的数据");
        const long size = long(io.size());
        Exiv2::DataBuf written = io.read(size);
        io.close();
        // A short read would otherwise replace the picture with a cut-off copy.
        if (written.size_ != size) return std::string("写入元数据失败：无法读回写好的数据");
        new_file.assign(reinterpret_cast<const char*>(written.pData_), std::size_t(written.size_));
        return std::nullopt;
    } catch (const std::exception& e) {
        return fmt::format("写入元数据失败：{}", e.what());
    } catch (...) {
        return std::string("写入元数据失败：unknown exiv2 failure");
    }
}

}  // namespace tavrin::media

#pragma GCC diagnostic pop
