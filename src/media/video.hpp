#pragma once
// The facts of a video file read from its QuickTime/MP4 container through FFmpeg:
// duration, display size and rotation, frame rate, codecs, sound, and from the
// metadata the creation date, the place and the camera. Only the containers of the
// QuickTime family are read (mp4, m4v, mov, 3gp, 3g2); other videos get no facts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "domain/datetime.hpp"
#include "domain/video.hpp"
#include "domain/probe_types.hpp"

namespace tavrin::media {

using domain::ProbeInput;
using domain::ProbeResult;

struct VideoFacts {
    std::optional<int64_t> duration_ms;
    // The creation instant in Unix seconds: the container's creation time (mvhd),
    // overridden by a metadata creation date.
    std::optional<int64_t> creation_instant;
    // The first metadata creation date that carries a UTC offset; offset_min is set.
    std::optional<domain::CreationDate> creation_with_offset;
    std::optional<domain::GeoPoint> location;
    std::optional<std::string> make;   // untrimmed, never blank
    std::optional<std::string> model;  // untrimmed, never blank
    // Display size: the first video track's natural size, swapped for 90 and 270.
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<uint16_t> rotation;  // 0, 90, 180 or 270, clockwise
    std::optional<double> fps;
    std::optional<std::string> video_codec;  // FourCC, lower case: "avc1", "hvc1", "ap4h"
    std::optional<std::string> audio_codec;  // "mp4a", ...
    bool has_audio = false;
};

// True for the extensions whose containers are read: mp4, m4v, mov, 3gp, 3g2.
bool reads_video_facts(std::string_view lower_ext);

// The facts of one file. The value is empty (no facts, no failure) when `lower_ext` is
// not one of the containers read; a failure text means the file yielded no facts
// (not UTF-8, not a QuickTime/MP4 container, no readable video track). The failure
// text is for logs only. Safe to call from many threads at once.
std::expected<std::optional<VideoFacts>, std::string> probe_video_facts(
    const std::filesystem::path& path, std::string_view lower_ext);

// What the capture-date rule of videos (choose_video_capture) needs from the facts.
domain::VideoDateFacts video_date_facts(const VideoFacts& facts);

// The video road's own fields of a probe result: `mime` (the sniffed type, absent when
// the sniff found none), the facts (duration, display size, rotation, rate, codecs,
// sound, camera, place), `video_playable`, and `video_probe_version` (1 with facts, 0
// without). Dates are not touched.
void apply_video_facts(ProbeResult& out, const std::optional<VideoFacts>& facts,
                       std::optional<std::string> sniffed_mime, std::string_view lower_ext);

}  // namespace tavrin::media
