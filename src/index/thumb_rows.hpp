#pragma once
// The `thumbs` table: one row per cached rendering of an asset (its variant, the
// file in the cache, its size and the stamp of the source file it was made from).
// Every call runs under the caller's database lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/asset_lookup.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct ThumbRow {
    std::string cache_path;
    uint32_t w = 0;
    uint32_t h = 0;
    int64_t bytes = 0;
    int64_t source_mtime = 0;
    int64_t source_version = 0;
    FileStamp source() const { return {source_mtime, source_version}; }
};

struct VariantThumbRow {
    std::string variant;
    ThumbRow row;
};

Result<std::optional<ThumbRow>> lookup_thumb_row(Connection& conn, int64_t asset_id,
                                                 std::string_view variant);
// Every cached rendering of the asset, in variant order.
Result<std::vector<VariantThumbRow>> thumb_rows_of_asset(Connection& conn, int64_t asset_id);

// What became of a thumbnail row's write: the asset it belongs to may have left
// the index between the render and the write.
enum class ThumbRowWrite { Written, AssetGone };
Result<ThumbRowWrite> upsert_thumb_row(Connection& conn, int64_t asset_id, std::string_view variant,
                                       std::string_view cache_path, uint32_t w, uint32_t h,
                                       int64_t bytes, int64_t generated_at, FileStamp source);

// Drops the cached thumbnails' rows of an asset whose pixels changed.
Status delete_thumb_rows(Connection& conn, int64_t asset_id);
// A file replaced by one with the same pixels: the thumbnails made of the file
// as it was (`from`) are keyed to the new file (`to`); the asset's other
// thumbnails were made of pixels no longer there, and go.
Status rekey_thumb_rows(Connection& conn, int64_t asset_id, FileStamp from, FileStamp to);

}  // namespace tavrin::index
