#pragma once
// Asset rows written straight into the library table, for tests of the reads
// over it: every column a view filters, sorts or groups by, with plain defaults.

#include <cstdint>
#include <optional>
#include <string>

#include "index/db.hpp"

namespace tavrin::testkit {

struct AssetRow {
    std::optional<int64_t> id;  // absent: the next rowid
    std::string path = "/lib/a.jpg";
    std::optional<std::string> filename;  // absent: the last component of `path`
    int64_t size = 100;
    int64_t mtime = 1'700'000'000;
    std::optional<int64_t> captured_at_local;
    std::optional<int64_t> captured_at_utc;
    std::string date_source = "file_modified";
    std::optional<std::string> date_source_custom;
    std::optional<std::string> tz_source;
    std::string kind = "image";
    std::string status = "ok";
    std::optional<std::string> place_city;
    std::optional<std::string> place_override;
    std::optional<std::string> camera_model;
    std::optional<std::string> camera_make;
    std::optional<int64_t> width = 4000;
    std::optional<int64_t> height = 3000;
    std::optional<int64_t> orientation;
    std::optional<int64_t> duration_ms;
    int64_t video_playable = 0;
    int64_t favorite = 0;
    int64_t cull_state = 0;
    std::string tags;
    int64_t theme_state = 0;
    int64_t theme_probe_version = 0;
};

// Inserts the row (sort_name from the file name, sort_key left NULL); returns its id.
int64_t insert_asset(index::Connection& conn, const AssetRow& row);

}  // namespace tavrin::testkit
