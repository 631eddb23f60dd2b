#pragma once
// Reads of `assets` rows for the file writers, the media routes and the folder
// rename. Every call runs under the caller's database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/db.hpp"

namespace tavrin::index {

struct AssetFileFacts {
    std::string path;
    std::string kind;
    std::optional<int64_t> tz_offset_min;
    std::optional<int64_t> width, height;  // the stored picture's, as indexed
};
// The file facts of asset `id`; nullopt when no such row.
Result<std::optional<AssetFileFacts>> asset_file_facts(Connection& conn, int64_t id);

struct AssetAtPath {
    int64_t id = 0;
    std::string status;
    int64_t created_at = 0;
};
// The row indexed at `path`, if any.
Result<std::optional<AssetAtPath>> asset_at_path(Connection& conn, const std::string& path);
// The paths of the other files indexed in the folder of `path` whose names
// begin with its name's stem and a dot ("IMG_1.CR2" beside "IMG_1.JPG").
Result<std::vector<std::string>> paths_of_same_stem(Connection& conn, const std::string& path);


// The file at a path as the index last saw it: its size and modification time
// (whole seconds, fsops::index_mtime), as the last scan, or the program's own
// last write into the file, left them; what it held then
// (fsops/file_fingerprint.hpp; rows from before it was kept have none); and the
// SHA-256 of its bytes then where duplicate hashing took one (hexadecimal; a
// change of size or time clears it).
struct IndexedFile {
    int64_t asset_id = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    std::optional<std::string> content_hash;
    std::optional<std::string> fingerprint;
};
Result<std::optional<IndexedFile>> indexed_file_at(Connection& conn, const std::string& path);

// What the last probe of asset `id`'s file found, as its row keeps it: what
// tells that file from another where nothing else is known of its bytes.
struct ProbedFacts {
    std::string kind, status, date_source;
    int64_t probe_version = 0;
    bool date_custom = false;  // the user's date stands in the capture times
    std::optional<int64_t> width, height, orientation, iso, captured_at_local, captured_at_utc, duration_ms;
    std::optional<double> f_number, exposure_time_s, focal_length_mm, gps_lat, gps_lon;
    std::optional<std::string> camera_make, camera_model, lens_model, body_serial, shot_id, video_codec;
};
Result<std::optional<ProbedFacts>> asset_probed_facts(Connection& conn, int64_t id);

// Whether asset `id` has a row.
Result<bool> asset_exists(Connection& conn, int64_t id);
// A file as the index knows it: its modification time, and its file version,
// which every change of the file the index sees (size or time) or makes (pixels
// written in) moves on. What a cached rendering was made of: a file given back
// with a time it had before still has a version of its own.
struct FileStamp {
    int64_t mtime = 0;
    int64_t version = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};
// The stamp of asset `id`'s file; nullopt when no such row.
Result<std::optional<FileStamp>> asset_file_stamp(Connection& conn, int64_t id);

// What a thumbnail is rendered from.
struct AssetThumbSource {
    std::string path;
    FileStamp stamp;
    std::optional<int64_t> orientation;
    std::string status;
    std::string kind;
};
Result<std::optional<AssetThumbSource>> asset_thumb_source(Connection& conn, int64_t id);

// What a video is served from.
struct AssetVideoFile {
    std::string path;
    std::string kind;
    std::string status;
    std::optional<std::string> mime;
};
Result<std::optional<AssetVideoFile>> asset_video_file(Connection& conn, int64_t id);

// Where a Live Photo's motion lies: a file of its own, or a range of the still.
struct AssetLiveMotion {
    std::optional<std::string> path;
    std::optional<int64_t> offset;
    std::optional<int64_t> length;
    std::string kind;
    std::string status;
};
Result<std::optional<AssetLiveMotion>> asset_live_motion(Connection& conn, int64_t id);

// The asset row as the edit write-back reads it.
struct AssetEditSource {
    std::string path;
    std::optional<int64_t> orientation;
    std::string kind;
    std::optional<int64_t> captured_at_local;
    std::optional<int64_t> tz_offset_min;
    std::optional<double> gps_lat;
    std::optional<double> gps_lon;
    std::optional<std::string> camera_make;
    std::optional<std::string> camera_model;
    // Where the date comes from: the user's correction's source, else the probe's.
    std::string date_source;
};
Result<std::optional<AssetEditSource>> asset_edit_source(Connection& conn, int64_t id);

// The indexed rows inside a folder (its text range, see folder_prefix_range).
Result<int64_t> count_assets_in_range(Connection& conn, std::string_view lo, std::string_view hi);
// At most `limit` (id, path) pairs of them, in no particular order.
Result<std::vector<std::pair<int64_t, std::string>>> assets_in_range(Connection& conn,
                                                                     std::string_view lo,
                                                                     std::string_view hi,
                                                                     int64_t limit);

}  // namespace tavrin::index
