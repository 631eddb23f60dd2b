#pragma once
// Reads over the `assets` table as a whole: the library statistics and the simple
// gallery listing in keyset pages.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"

namespace tavrin::index {

// "The local capture time is 0 or later and the effective source is EXIF
// original or user override", shared with the browse and home views.
const std::string& trusted_date_condition();

// What the Videos list shows: the videos whose file has not gone (to the Trash
// or elsewhere), their bytes and how many of them the page cannot play.
struct ListedVideos {
    int64_t count = 0, bytes = 0, unplayable = 0;
    bool operator==(const ListedVideos&) const = default;
};

// Every count over every asset row, missing ones included, except `favorites`,
// `by_date_source` and `listed_videos`, which leave missing rows out; `missing`
// counts the files that are gone, not those this program moved to the Trash.
struct LibraryStats {
    int64_t total = 0, ok = 0, error = 0, missing = 0, images = 0, videos = 0, live_pairs = 0,
            video_bytes = 0, unplayable_videos = 0, with_gps = 0, trusted_date = 0, favorites = 0;
    // Trusted sources of rows that are not missing, by source, counts above 0.
    std::vector<std::pair<domain::DateSource, int64_t>> by_date_source;
    ListedVideos listed_videos;
    bool operator==(const LibraryStats&) const = default;
};
// From the counters the writers keep (a few rows, whatever the size of the library).
Result<LibraryStats> query_library_stats(Connection& conn);
// The same by one pass over the whole table: the reference the counters answer to.
Result<LibraryStats> query_library_stats_by_scan(Connection& conn);
// Assets that are not missing, from the same counters.
Result<int64_t> count_present_assets(Connection& conn);

// A group of present assets: how many, their bytes and the smallest id.
struct AssetGroup {
    int64_t day = 0;    // day groups: the day's number since the epoch (local capture time)
    std::string place;  // place groups: the shown place, '' for none
    int64_t count = 0;
    int64_t bytes = 0;
    int64_t min_id = 0;
    bool operator==(const AssetGroup&) const = default;
};
struct DayGroups {
    std::vector<AssetGroup> days;     // the latest `limit` days with a capture time, newest first
    std::optional<AssetGroup> undated;  // present assets without one, when there are any
    bool operator==(const DayGroups&) const = default;
};
// Reads the capture-time index from the newest end and stops after `limit` days.
Result<DayGroups> day_groups(Connection& conn, int64_t limit);
// The `limit` places with the most present assets (ties by place), from their index.
// With `offline_prefixes`, the missing assets under those offline roots count
// too, as the lists show them.
Result<std::vector<AssetGroup>> place_groups(Connection& conn, int64_t limit,
                                             std::span<const std::string> offline_prefixes = {});
// Both as the plain aggregates over the table: the reference the two above answer to.
Result<DayGroups> day_groups_by_scan(Connection& conn, int64_t limit);
Result<std::vector<AssetGroup>> place_groups_by_scan(Connection& conn, int64_t limit);

// The keyset cursor of the gallery: the last row's local capture time and id.
struct GalleryCursor {
    std::optional<int64_t> captured_at_local;
    int64_t id = 0;
    bool operator==(const GalleryCursor&) const = default;
};

struct GalleryRow {
    int64_t id = 0;
    std::string filename;
    std::string path;
    std::optional<int64_t> captured_at_local;
    domain::DateSource date_source = domain::DateSource::FileModified;
    domain::AssetKind kind = domain::AssetKind::Image;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    int64_t mtime = 0;
};

struct GalleryPage {
    std::vector<GalleryRow> rows;
    std::optional<GalleryCursor> next_cursor;
    std::optional<int64_t> total;  // only on the first page
};

// Every asset that is not missing, newest capture first, undated ones last (by id
// descending). `page_size` is already clamped by the caller.
Result<GalleryPage> gallery_page(Connection& conn, const std::optional<GalleryCursor>& cursor,
                                 int64_t page_size);

}  // namespace tavrin::index
