#include "media/probe.hpp"

#include <cmath>
#include <cstring>
#include <system_error>

#include "domain/datetime.hpp"
#include "fsops/file_fingerprint.hpp"
#include "lib/utf8.hpp"
#include "media/dimensions.hpp"
#include "media/exif.hpp"
#include "media/extensions.hpp"
#include "media/file_bytes.hpp"
#include "media/file_io.hpp"
#include "media/heif_exif.hpp"
#include "media/live_photo.hpp"
#include "media/motion_photo.hpp"
#include "media/photo_evidence.hpp"
#include "media/raw_facts.hpp"
#include "media/raw_size.hpp"
#include "media/sniff.hpp"
#include "media/system_decoders.hpp"
#include "media/video.hpp"

namespace tavrin::media {

namespace {

using domain::AssetKind;
using domain::AssetStatus;
using exif::Ifd;

// What a HEIF's meta box may take to read (its item tables grow with the tiles
// of a grid picture: a few kilobytes in a camera's file).
constexpr std::size_t kHeifMetaBudget = std::size_t(4) << 20;

// The movie that goes with a still, as the three companion columns hold it.
struct Companion {
    std::string path;
    int64_t offset = 0;
    std::optional<int64_t> length;
    std::optional<MotionPhotoLocation> motion;  // set for a motion photo
};

// The file's bytes are read here; its name and its record are `in.path`'s.
const std::filesystem::path& source_of(const ProbeInput& in) {
    return in.read_path.empty() ? in.path : in.read_path;
}

std::optional<Companion> find_companion(const ProbeInput& in, const std::string& path_text) {
    auto own_ext = lowercase_extension(in.path);
    if (own_ext && (*own_ext == "jpg" || *own_ext == "jpeg" || *own_ext == "jpe")) {
        if (auto m = find_motion_photo(source_of(in), *own_ext)) {
            return Companion{path_text, static_cast<int64_t>(m->offset),
                             static_cast<int64_t>(m->length), m};
        }
    }
    // The movie is looked for beside the still in the folder the still was read
    // from, and recorded beside the still's own path.
    const std::filesystem::path still = in.read_dir.empty() ? in.path : in.read_dir / in.path.filename();
    if (auto movie = find_live_companion(still)) {
        const std::filesystem::path named =
            in.read_dir.empty() ? *movie : in.path.parent_path() / movie->filename();
        Companion c{to_utf8_lossy(named.native()), 0, std::nullopt, std::nullopt};
        std::error_code ec;
        auto size = std::filesystem::file_size(*movie, ec);
        if (!ec) c.length = static_cast<int64_t>(size);
        return c;
    }
    return std::nullopt;
}

// The motion photo's still must end with FF D9 somewhere in the 64 KiB before
// the video starts.
bool still_end_missing(File& f, uint64_t video_start) {
    if (video_start < 2) return true;
    std::size_t n = static_cast<std::size_t>(std::min<uint64_t>(video_start, 65536));
    std::vector<uint8_t> buf(n);
    if (!f.read_exact(video_start - n, buf)) return true;
    for (std::size_t i = 0; i + 1 < n; ++i)
        if (buf[i] == 0xFF && buf[i + 1] == 0xD9) return false;
    return true;
}

struct ImageFacts {
    std::optional<std::string> exif_error;
    std::optional<domain::ExifCaptureDate> date;
};

void read_exif_facts(ProbeResult& r, const exif::Exif& e, ImageFacts& facts) {
    r.camera_make = exif_text_field(e, Ifd::Primary, 0x010F);
    r.camera_model = exif_text_field(e, Ifd::Primary, 0x0110);
    if (auto o = exif_uint_field(e, Ifd::Primary, 0x0112))
        r.orientation = static_cast<uint16_t>(*o);
    auto w = exif_uint_field(e, Ifd::Exif, 0xA002);
    if (!w) w = exif_uint_field(e, Ifd::Primary, 0x0100);
    auto h = exif_uint_field(e, Ifd::Exif, 0xA003);
    if (!h) h = exif_uint_field(e, Ifd::Primary, 0x0101);
    if (w && h) {
        r.width = w;
        r.height = h;
    }
    r.lens_make = exif_text_field(e, Ifd::Exif, 0xA433);
    r.lens_model = exif_text_field(e, Ifd::Exif, 0xA434);
    r.f_number = exif_rational_field(e, Ifd::Exif, 0x829D);
    r.exposure_time_s = exif_rational_field(e, Ifd::Exif, 0x829A);
    r.iso = exif_uint_field(e, Ifd::Exif, 0x8827);
    r.focal_length_mm = exif_rational_field(e, Ifd::Exif, 0x920A);
    r.focal_length_35mm = exif_uint_field(e, Ifd::Exif, 0xA405);
    r.exposure_bias_ev = exif_rational_field(e, Ifd::Exif, 0x9204);
    r.exposure_program = exif_uint_field(e, Ifd::Exif, 0x8822);
    r.metering_mode = exif_uint_field(e, Ifd::Exif, 0x9207);
    r.white_balance = exif_uint_field(e, Ifd::Exif, 0xA403);
    r.flash = exif_uint_field(e, Ifd::Exif, 0x9209);
    r.color_space = exif_uint_field(e, Ifd::Exif, 0xA001);
    r.software = exif_text_field(e, Ifd::Primary, 0x0131);
    r.artist = exif_text_field(e, Ifd::Primary, 0x013B);
    r.copyright = exif_text_field(e, Ifd::Primary, 0x8298);
    r.body_serial = exif_text_field(e, Ifd::Exif, 0xA431);

    auto lat_parts = exif_rational_list(e, Ifd::Gps, 2);
    auto lat_ref = exif_text_field(e, Ifd::Gps, 1);
    auto lon_parts = exif_rational_list(e, Ifd::Gps, 4);
    auto lon_ref = exif_text_field(e, Ifd::Gps, 3);
    if (lat_parts && lat_ref && lon_parts && lon_ref) {
        auto lat = gps_coordinate(*lat_parts, *lat_ref);
        auto lon = gps_coordinate(*lon_parts, *lon_ref);
        // 0/0 is what cameras write when they had no fix.
        if (lat && lon && std::fabs(*lat) <= 90 && std::fabs(*lon) <= 180 &&
            !(*lat == 0.0 && *lon == 0.0)) {
            r.gps_lat = lat;
            r.gps_lon = lon;
        }
    }

    domain::ExifDateTexts dates;
    dates.date_time_original = exif_text_field(e, Ifd::Exif, 0x9003);
    dates.date_time_digitized = exif_text_field(e, Ifd::Exif, 0x9004);
    dates.date_time = exif_text_field(e, Ifd::Primary, 0x0132);
    dates.offset_time_original = exif_text_field(e, Ifd::Exif, 0x9011);
    dates.offset_time = exif_text_field(e, Ifd::Exif, 0x9010);
    facts.date = domain::read_exif_capture_date(dates);
}

// RAW containers the EXIF reader does not know still carry the camera's facts;
// LibRaw reads them. Its size is the developed picture's, which TIFF-based RAW
// files often do not put in IFD0 (that holds a small preview there).
void apply_raw_facts(ProbeResult& r, const RawFacts& raw, bool exif_read, ImageFacts& facts) {
    r.width = raw.width;
    r.height = raw.height;
    if (exif_read) return;
    r.orientation = raw.orientation;
    r.camera_make = raw.make;
    r.camera_model = raw.model;
    r.lens_make = raw.lens_make;
    r.lens_model = raw.lens_model;
    r.body_serial = raw.body_serial;
    r.software = raw.software;
    r.artist = raw.artist;
    r.f_number = raw.f_number;
    r.exposure_time_s = raw.exposure_time_s;
    r.focal_length_mm = raw.focal_length_mm;
    r.iso = raw.iso;
    r.focal_length_35mm = raw.focal_length_35mm;
    r.gps_lat = raw.gps_lat;
    r.gps_lon = raw.gps_lon;
    if (raw.timestamp) {
        // LibRaw turned the camera's wall-clock text into an instant with the
        // machine's zone; the same zone gives the wall clock back.
        if (auto local = domain::local_time_of(*raw.timestamp))
            facts.date = domain::ExifCaptureDate{domain::DateSource::ExifOriginal, local->civil,
                                                 std::nullopt};
    }
    facts.exif_error.reset();
}

void image_road(ProbeResult& r, File& f, const ProbeInput& in, const SniffResult& sniff,
                const std::optional<Companion>& companion) {
    ImageFacts facts;
    bool exif_read = false;
    auto size = f.size();
    if (!size) {
        facts.exif_error = io_error_text(f.error());
    } else {
        exif::ReadOutcome o = exif::read_exif(f, *size);
        switch (o.status) {
            case exif::ReadStatus::Ok:
                read_exif_facts(r, o.exif, facts);
                exif_read = true;
                break;
            case exif::ReadStatus::NotFound:
                break;
            case exif::ReadStatus::Malformed:
                facts.exif_error = kExifMalformedText;
                break;
            case exif::ReadStatus::Failed:
                // One odd entry must not cost the photo the dates, place and camera
                // that were read around it; the note still says the read was partial.
                if (o.partial) read_exif_facts(r, o.exif, facts);
                facts.exif_error = std::move(o.message);
                break;
        }
        // The library keeps every photo's shot id: a date undo counts it only
        // where no other photo carries it.
        if (std::string id = shot_id(o).id; !id.empty()) r.shot_id = std::move(id);
    }

    if (is_raw_extension(in.ext)) {
        if (auto raw = read_raw_facts(source_of(in))) apply_raw_facts(r, *raw, exif_read, facts);
        // LibRaw's area keeps rows and columns the camera crops away; where the
        // file records the camera's own picture size, that is the photo's size.
        if (auto d = recorded_raw_size(f)) {
            r.width = d->width;
            r.height = d->height;
        }
    }

    // The size is the picture's own: what the coded picture's header declares,
    // or for a HEIF the primary item as its decoder shows it. The EXIF's is a
    // copy another program may have left behind when it cropped, resized or
    // turned the picture, so it stands only where the picture's cannot be read.
    // RAW files keep the sizes their own rules gave them above.
    const bool heif = sniff.mime == "image/heif" || sniff.mime == "image/avif";
    if (heif && size) {
        // Turned by the container's own rotation (and cut, mirrored): HEIF
        // decoders show it so and leave the EXIF orientation aside, so the
        // size needs no further turn whatever that tag says.
        const FileBytes bytes(f.fd(), *size, kHeifMetaBudget);
        if (auto d = heif_picture_size(bytes); d && !bytes.failed()) {
            r.width = d->width;
            r.height = d->height;
            if (r.orientation) r.orientation = 1;
        }
    } else if (!heif && !is_raw_extension(in.ext) && !needs_system_decoder(in.ext)) {
        if (auto d = header_dimensions(f)) {
            r.width = d->width;
            r.height = d->height;
        }
    }

    bool truncated = false;
    if (sniff.jpeg_suspect) {
        if (companion && companion->motion)
            truncated = still_end_missing(f, companion->motion->offset);
        else
            truncated = jpeg_decode_fails(f);
    }
    if (truncated) {
        r.status = AssetStatus::Error;
        r = set_probe_note(std::move(r), "jpeg_truncated", std::nullopt);
    } else if (facts.exif_error) {
        r = set_probe_note(std::move(r), "exif_unreadable", std::move(facts.exif_error));
    }

    auto dates = domain::choose_photo_capture(facts.date, r.filename, in.mtime);
    r.captured_at_local = dates.captured_at_local;
    r.tz_offset_min = dates.tz_offset_min;
    r.captured_at_utc = dates.captured_at_utc;
    r.date_source = dates.date_source;
    r.tz_source.reset();

    if (companion) {
        r.live_motion_path = companion->path;
        r.live_motion_offset = companion->offset;
        r.live_motion_length = companion->length;
    }
}

// Video facts (absent when the container is not read or yields nothing) and the
// capture time chosen from them, the file name and the file time.
void video_road_facts(ProbeResult& r, const ProbeInput& in, std::optional<std::string> mime) {
    std::optional<VideoFacts> facts;
    if (auto read = probe_video_facts(source_of(in), in.ext); read && *read) facts = std::move(**read);
    apply_video_facts(r, facts, std::move(mime), in.ext);
    domain::VideoDateFacts date_facts;
    if (facts) date_facts = video_date_facts(*facts);
    auto dates = domain::choose_video_capture(date_facts, r.filename, in.mtime);
    r.captured_at_local = dates.captured_at_local;
    r.tz_offset_min = dates.tz_offset_min;
    r.captured_at_utc = dates.captured_at_utc;
    r.date_source = dates.date_source;
    r.tz_source = dates.tz_source;
}

}  // namespace

ProbeResult base_probe_result(const ProbeInput& input, std::string filename, AssetKind kind) {
    ProbeResult r;
    r.path = to_utf8_lossy(input.path.native());
    r.filename = std::move(filename);
    r.volume_id = input.volume_id;
    r.size = input.size;
    r.mtime = input.mtime;
    r.kind = kind;
    r.status = AssetStatus::Ok;
    r.date_source = domain::DateSource::FileModified;
    r.video_probe_version = 0;
    r.has_audio = false;
    r.video_playable = false;
    return r;
}

ProbeResult set_probe_note(ProbeResult r, std::string code, std::optional<std::string> detail) {
    r.error_code = std::move(code);
    r.error_detail = std::move(detail);
    return r;
}

ProbeResult probe_media_file(const ProbeInput& in) {
    std::string filename = to_utf8_lossy(in.path.filename().native());

    File f = File::open(source_of(in));
    SniffResult sniff;
    std::optional<std::string> fingerprint;
    if (!f.is_open()) {
        sniff.outcome = SniffOutcome::Unreadable;
        sniff.io_error = io_error_text(f.error());
    } else {
        sniff = sniff_open_file(f);
        // Of the bytes the sniff and the JPEG end check have just read.
        if (sniff.outcome != SniffOutcome::Unreadable) fingerprint = fsops::file_fingerprint(f.fd());
    }

    bool video_road;
    switch (sniff.outcome) {
        case SniffOutcome::Image:
            video_road = false;
            break;
        case SniffOutcome::Video:
            video_road = true;
            break;
        default:
            video_road = !is_image_extension(in.ext) && is_video_extension(in.ext);
            break;
    }

    AssetKind kind = video_road ? AssetKind::Video : AssetKind::Image;
    std::optional<Companion> companion;
    if (!video_road) {
        companion = find_companion(in, to_utf8_lossy(in.path.native()));
        if (companion) kind = AssetKind::LivePair;
    }

    if (sniff.outcome == SniffOutcome::Unreadable) {
        ProbeResult r = base_probe_result(in, std::move(filename), kind);
        r.status = AssetStatus::Error;
        return set_probe_note(std::move(r), "unreadable", std::move(sniff.io_error));
    }
    if (sniff.outcome == SniffOutcome::OtherType) {
        ProbeResult r = base_probe_result(in, std::move(filename), kind);
        r.status = AssetStatus::Error;
        r.fingerprint = std::move(fingerprint);
        return set_probe_note(std::move(r), "not_media", std::move(sniff.mime));
    }

    ProbeResult r = base_probe_result(in, std::move(filename), kind);
    r.fingerprint = std::move(fingerprint);
    if (video_road) {
        std::optional<std::string> mime;
        if (sniff.outcome == SniffOutcome::Video) mime = sniff.mime;
        f = File();  // the container reader opens the file itself
        video_road_facts(r, in, std::move(mime));
        return r;
    }
    image_road(r, f, in, sniff, companion);
    return r;
}

}  // namespace tavrin::media
