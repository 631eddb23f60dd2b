#pragma once
// The probe's input and result. ProbeResult carries one field per `assets` column
// that upsert_batch writes, under the column's name and in the statement's order;
// the image probe version is not here, the upsert writes it as a constant.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "domain/asset_enums.hpp"

namespace tavrin::domain {

struct ProbeInput {
    std::filesystem::path path;
    std::string volume_id;  // the volume's device number, in decimal
    std::string ext;        // ASCII lower-cased, empty when there is none
    int64_t size = 0;
    int64_t mtime = 0;  // Unix seconds
    // Where the bytes are read when the name cannot be trusted to hold the file
    // meant (the re-probe right after a rewrite): a path that reaches the very
    // file whatever its name holds now, such as /proc/self/fd/N, and one that
    // reaches its folder, for the companions beside it. Empty: `path` itself and
    // its folder. The result names `path` either way.
    std::filesystem::path read_path;
    std::filesystem::path read_dir;
};

struct ProbeResult {
    std::string path;
    std::string filename;
    std::string volume_id;
    int64_t size = 0;
    int64_t mtime = 0;
    std::optional<int64_t> captured_at_local;
    std::optional<int32_t> tz_offset_min;
    std::optional<int64_t> captured_at_utc;
    domain::DateSource date_source = domain::DateSource::FileModified;
    std::optional<double> gps_lat;
    std::optional<double> gps_lon;
    std::optional<uint32_t> width;
    std::optional<uint32_t> height;
    std::optional<uint16_t> orientation;
    domain::AssetKind kind = domain::AssetKind::Image;
    std::optional<std::string> live_motion_path;
    std::optional<int64_t> live_motion_offset;
    std::optional<int64_t> live_motion_length;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> lens_make;
    std::optional<std::string> lens_model;
    std::optional<double> f_number;
    std::optional<double> exposure_time_s;
    std::optional<uint32_t> iso;
    std::optional<double> focal_length_mm;
    std::optional<uint32_t> focal_length_35mm;
    std::optional<double> exposure_bias_ev;
    std::optional<uint32_t> exposure_program;
    std::optional<uint32_t> metering_mode;
    std::optional<uint32_t> white_balance;
    std::optional<uint32_t> flash;
    std::optional<uint32_t> color_space;
    std::optional<std::string> software;
    std::optional<std::string> artist;
    std::optional<std::string> copyright;
    std::optional<std::string> body_serial;
    std::optional<std::string> mime;
    std::optional<int64_t> duration_ms;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::optional<double> video_fps;
    std::optional<uint16_t> video_rotation;
    bool has_audio = false;
    bool video_playable = false;
    std::optional<domain::TzSource> tz_source;
    int64_t video_probe_version = 0;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    std::optional<std::string> error_note;
    std::optional<std::string> error_code;
    std::optional<std::string> error_detail;
    // The shot's id of a photo whose tags name its shot (media/photo_evidence.hpp).
    std::optional<std::string> shot_id;
    // What the file holds, as read (fsops/file_fingerprint.hpp): the photo's
    // identity; absent where the file could not be read.
    std::optional<std::string> fingerprint;
};

}  // namespace tavrin::domain
