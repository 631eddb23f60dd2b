/*
 * Turns a QuickTime-family video into the facts a probe result stores, reading container metadata
 * and streams through FFmpeg. probe_video_facts gates on the extension, opens the file, gathers
 * metadata items for the domain rules, then takes size, rotation, frame rate and codecs from the
 * first usable video and audio streams. Its result feeds video_date_facts, which narrows it to
 * dates, and apply_video_facts, which copies it into a ProbeResult and decides playability. No
 * state is kept between calls.
 */
#include "media/video.hpp"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

#include <cmath>
#include <cstring>
#include <vector>

#include "lib/utf8.hpp"
#include "media/system_decoders.hpp"

namespace tavrin::media {

namespace {

// FFmpeg names the QuickTime family demuxer "mov,mp4,m4a,3gp,3g2,mj2".
bool is_quicktime_family(const AVFormatContext* ctx) {
    // The character after "mov" must be a comma or the end, so a longer demuxer name that merely
    // starts with those letters does not match.
    return ctx->iformat && ctx->iformat->name && std::strncmp(ctx->iformat->name, "mov", 3) == 0 &&
           (ctx->iformat->name[3] == ',' || ctx->iformat->name[3] == '\0');
}

// The demuxer presents metadata under flat keys: reverse-DNS keys of the 'keys'
// atom as they are ("com.apple.quicktime.make"), user-data atoms under short names
// ("make", "location" for ©xyz). The identifiers given to the metadata rules keep
// that distinction, so that "udta/make" ends with "/make" as a key space would.
std::string metadata_identifier(const char* key) {
    std::string_view k(key);
    return std::string(k.find('.') != std::string_view::npos ? "mdta/" : "udta/") + std::string(k);
}

// The container's own creation time (mvhd), which FFmpeg writes as UTC text.
std::optional<int64_t> container_creation_instant(const AVDictionary* metadata) {
    const AVDictionaryEntry* e = av_dict_get(metadata, "creation_time", nullptr, 0);
    if (!e || !e->value) return std::nullopt;
    auto date = domain::parse_creation_date_text(e->value);
    if (!date) return std::nullopt;
    // The offset is in minutes and is subtracted to reach UTC: 12:00 local at +120 gives 10:00. A
    // text without an offset is taken as UTC already.
    return domain::civil_to_unix_secs(date->local) - int64_t{date->offset_min.value_or(0)} * 60;
}

// Zero or negative parts mean the rate or ratio is unknown, so the caller can fall back;
// 30000/1001 gives about 29.97.
std::optional<double> rational_value(AVRational r) {
    if (r.num <= 0 || r.den <= 0) return std::nullopt;
    double v = static_cast<double>(r.num) / static_cast<double>(r.den);
    if (!std::isfinite(v) || v <= 0.0) return std::nullopt;
    return v;
}

const AVStream* first_stream_of(const AVFormatContext* ctx, AVMediaType type) {
    for (unsigned i = 0; i < ctx->nb_streams; ++i) {
        const AVStream* st = ctx->streams[i];
        if (!st->codecpar || st->codecpar->codec_type != type) continue;
        // Cover art arrives as a one-picture video stream; it is no track.
        if (type == AVMEDIA_TYPE_VIDEO && (st->disposition & AV_DISPOSITION_ATTACHED_PIC)) continue;
        return st;
    }
    return nullptr;
}

// The clockwise rotation of the track's transform. The display matrix holds the
// track header's matrix [a b u; c d v; x y w] with a..d in 16.16 fixed point.
uint16_t stream_rotation(const AVStream* st) {
    size_t size = 0;
    const uint8_t* data =
        av_stream_get_side_data(const_cast<AVStream*>(st), AV_PKT_DATA_DISPLAYMATRIX, &size);
    // No matrix, or one shorter than nine 32-bit values (36 bytes), counts as unrotated.
    if (!data || size < 9 * sizeof(int32_t)) return 0;
    int32_t m[9];
    std::memcpy(m, data, sizeof m);
    auto fixed = [](int32_t v) { return static_cast<double>(v) / 65536.0; };
    // Indices 2 and 5 are the u and v column, which is not 16.16 and plays no part in rotation; a
    // stored 65536 becomes 1.0.
    return domain::rotation_from_transform(fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]));
}

}  // namespace

// The comparison is exact, so the caller must pass the extension in lower case and without its
// dot.
bool reads_video_facts(std::string_view lower_ext) {
    return lower_ext == "mp4" || lower_ext == "m4v" || lower_ext == "mov" || lower_ext == "3gp" ||
           lower_ext == "3g2";
}

// Has three outcomes: an empty optional when the extension is not handled, an error when the file
// cannot be read as a video, and otherwise facts whose width and height are set.
std::expected<std::optional<VideoFacts>, std::string> probe_video_facts(
    const std::filesystem::path& path, std::string_view lower_ext) {
    if (!reads_video_facts(lower_ext)) return std::optional<VideoFacts>{};
    if (!is_valid_utf8(path.native()))
        return std::unexpected(std::string("视频路径不是合法 UTF-8"));

    auto asset = open_av_asset(path);
    if (!asset) return std::unexpected(asset.error());
    // ctx and the streams reached from it are borrowed from asset, which must stay alive until the
    // last read below.
    const AVFormatContext* ctx = asset->get();
    if (!is_quicktime_family(ctx)) {
        return std::unexpected(std::string("AVFoundation 无法打开这个文件"));
    }

    VideoFacts facts;
    if (ctx->duration != AV_NOPTS_VALUE && ctx->duration > 0) {
        // FFmpeg counts duration in AV_TIME_BASE units, so 1,500,000 becomes 1.5 seconds before
        // the conversion to milliseconds.
        facts.duration_ms =
            domain::duration_ms_from_seconds(static_cast<double>(ctx->duration) / AV_TIME_BASE);
    }

    std::vector<domain::MetadataItem> items;
    const AVDictionaryEntry* e = nullptr;
    // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, and passing the previous entry
    // back in resumes after it.
    while ((e = av_dict_get(ctx->metadata, "", e, AV_DICT_IGNORE_SUFFIX))) {
        // creation_time is left out here because it goes to the metadata rules separately, as an
        // instant.
        if (!e->key || std::strcmp(e->key, "creation_time") == 0) continue;
        items.push_back({metadata_identifier(e->key),
                         e->value ? std::optional<std::string>(e->value) : std::nullopt,
                         std::nullopt});
    }
    auto meta = domain::collect_metadata_facts(items, container_creation_instant(ctx->metadata));
    facts.location = meta.location;
    facts.creation_with_offset = meta.creation_with_offset;
    facts.creation_instant = meta.creation_instant;
    facts.fps = meta.capture_fps;
    facts.make = meta.make;
    facts.model = meta.model;

    if (const AVStream* video = first_stream_of(ctx, AVMEDIA_TYPE_VIDEO)) {
        const AVCodecParameters* par = video->codecpar;
        double natural_w = par->width;
        double natural_h = par->height;
        // The natural size is the presentation size: non-square pixels widen it.
        if (auto sar = rational_value(video->sample_aspect_ratio)) natural_w *= *sar;
        // Sizes are converted after the pixel ratio is applied: 1440 wide at 4:3 gives 1920.
        uint32_t w = domain::dimension_to_u32(natural_w);
        uint32_t h = domain::dimension_to_u32(natural_h);
        if (w > 0 && h > 0) {
            uint16_t rotation = stream_rotation(video);
            // Width and height are stored as displayed, so a quarter turn swaps them: 1920x1080 at
            // 90 becomes 1080x1920.
            if (rotation == 90 || rotation == 270) std::swap(w, h);
            facts.width = w;
            facts.height = h;
            facts.rotation = rotation;
        }
        auto rate = rational_value(video->avg_frame_rate);
        if (!rate) rate = rational_value(video->r_frame_rate);
        // The track's rate replaces the capture rate from the metadata, which remains only when
        // neither stream rate is usable.
        if (rate) facts.fps = rate;
        facts.video_codec = domain::fourcc_text(par->codec_tag);
    }
    if (const AVStream* audio = first_stream_of(ctx, AVMEDIA_TYPE_AUDIO)) {
        facts.has_audio = true;
        facts.audio_codec = domain::fourcc_text(audio->codecpar->codec_tag);
    }
    // A file with sound alone ends here as an error, even though its other facts were read.
    if (!facts.width || !facts.height) {
        return std::unexpected(std::string("视频没有可读的视频轨"));
    }
    return std::optional<VideoFacts>(std::move(facts));
}

domain::VideoDateFacts video_date_facts(const VideoFacts& facts) {
    domain::VideoDateFacts out;
    // Both the date and its offset must be present; a date without an offset is left out instead
    // of being given a guessed one.
    if (facts.creation_with_offset && facts.creation_with_offset->offset_min) {
        out.creation_with_offset = domain::VideoDateFacts::WithOffset{
            facts.creation_with_offset->local, *facts.creation_with_offset->offset_min};
    }
    out.creation_instant = facts.creation_instant;
    return out;
}

void apply_video_facts(ProbeResult& out, const std::optional<VideoFacts>& facts,
                       std::optional<std::string> sniffed_mime, std::string_view lower_ext) {
    out.mime = std::move(sniffed_mime);
    if (facts) {
        out.duration_ms = facts->duration_ms;
        out.width = facts->width;
        out.height = facts->height;
        out.video_rotation = facts->rotation;
        out.video_fps = facts->fps;
        out.video_codec = facts->video_codec;
        out.audio_codec = facts->audio_codec;
        out.has_audio = facts->has_audio;
        out.camera_make = facts->make;
        out.camera_model = facts->model;
        if (facts->location) {
            out.gps_lat = facts->location->lat;
            out.gps_lon = facts->location->lon;
        }
        out.video_probe_version = domain::VIDEO_PROBE_VERSION;
    } else {
        // Without facts only the version is reset; the size, codec and camera fields of out keep
        // what they held.
        out.video_probe_version = 0;
    }
    std::optional<std::string_view> mime;
    // Reads out.mime because sniffed_mime has been moved from. Both views borrow their text, so
    // out.mime and facts must not change before the playability call.
    if (out.mime) mime = *out.mime;
    std::optional<std::string_view> codec;
    if (facts && facts->video_codec) codec = *facts->video_codec;
    out.video_playable = domain::is_video_playable(mime, lower_ext, codec);
}

}  // namespace tavrin::media
