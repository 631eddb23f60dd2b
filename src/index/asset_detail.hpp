#pragma once
// The full record of one asset, as the inspector shows it: every stored fact of
// the file, its dates, place, camera and exposure, video facts, edit state and
// the user's marks, and whether its volume is disconnected.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <optional>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Where the shown place name comes from: the user's own text or the place look-up.
enum class PlaceSource { Override, Geocode };

// The record in the order the inspector's answer lists it.
struct AssetDetail {
    int64_t id = 0;
    std::string path;
    std::string filename;
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t file_version = 0;  // moves on with every change of the file (pictures' addresses)
    std::optional<int64_t> captured_at_local;
    std::optional<int32_t> tz_offset_min;
    std::optional<int64_t> captured_at_utc;
    domain::DateSource date_source = domain::DateSource::FileModified;
    bool date_custom = false;
    // Floating values as stored; infinities and NaN have no answer form and read as absent.
    std::optional<double> gps_lat;
    std::optional<double> gps_lon;
    std::optional<std::string> place_city;
    std::optional<std::string> place_country;
    std::optional<std::string> place_override;
    std::optional<std::string> place;
    std::optional<PlaceSource> place_source;
    std::optional<int64_t> width;
    std::optional<int64_t> height;
    std::optional<int64_t> orientation;
    domain::AssetKind kind = domain::AssetKind::Image;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera;
    std::optional<std::string> content_hash;
    std::optional<std::string> error_note;
    std::optional<std::string> error_code;
    std::optional<std::string> error_detail;
    int64_t created_at = 0;
    int64_t updated_at = 0;
    bool has_live_motion = false;
    bool offline = false;
    int64_t edit_revision = 0;
    bool has_edit = false;
    std::optional<std::string> mime;
    std::optional<int64_t> duration_ms;
    std::optional<std::string> video_codec;
    std::optional<std::string> audio_codec;
    std::optional<double> video_fps;
    std::optional<int64_t> video_rotation;
    bool has_audio = false;
    bool video_playable = false;
    std::optional<domain::TzSource> tz_source;
    bool favorite = false;
    domain::CullState cull_state = domain::CullState::Unreviewed;
    std::optional<std::string> lens_make;
    std::optional<std::string> lens_model;
    std::optional<double> f_number;
    std::optional<double> exposure_time_s;
    std::optional<int64_t> iso;
    std::optional<double> focal_length_mm;
    std::optional<int64_t> focal_length_35mm;
    std::optional<double> exposure_bias_ev;
    std::optional<int64_t> exposure_program;
    std::optional<int64_t> metering_mode;
    std::optional<int64_t> white_balance;
    std::optional<int64_t> flash;
    std::optional<int64_t> color_space;
    std::optional<std::string> software;
    std::optional<std::string> artist;
    std::optional<std::string> copyright;
    std::optional<std::string> body_serial;
};

// The select list of the 61 columns the record reader takes by position.
extern const std::string_view DETAIL_COLUMNS;

// Most ids one selection may ask records for.
inline constexpr std::size_t kMaxDetailIds = 5000;

// One row of a statement selecting DETAIL_COLUMNS, with `offline` false; a
// database error naming the first unreadable column.
Result<AssetDetail> read_asset_detail(const Statement& st);

// The record of one asset, whatever its status; NotFound "照片不存在".
// `offline_prefixes` end in "/". The caller holds the database lock.
Result<AssetDetail> load_asset_detail(Connection& conn, int64_t id,
                                      std::span<const std::string> offline_prefixes);
// The records of the ids in ascending id order (an id given twice answers once,
// an unknown id not at all); at most 5000 ids. Unreadable rows are left out.
Result<std::vector<AssetDetail>> load_asset_details(Connection& conn,
                                                    std::span<const int64_t> ids,
                                                    std::span<const std::string> offline_prefixes);

// The path of an asset to hand to the system opener: NotFound "视频不存在" when the
// row cannot be read, "视频已经不在硬盘上了" when it is marked missing, and
// "视频已经不在这个位置了" when no regular file lies at its path.
Result<std::string> openable_asset_path(Connection& conn, int64_t id);

}  // namespace tavrin::index
