#include "media/thumb_upkeep.hpp"

#include <filesystem>
#include <string>
#include <vector>

#include "index/asset_lookup.hpp"
#include "index/thumb_rows.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/thumb.hpp"
#include "media/file_io.hpp"

namespace tavrin::media {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUpkeepTarget = "tavrin_lib::media::thumb";

using index::VariantThumbRow;

Result<std::vector<VariantThumbRow>> read_rows(AppState& state, int64_t asset_id) {
    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    return index::thumb_rows_of_asset(**guard, asset_id);
}

// A thumbnail row written for the asset; a row whose asset left the index in the
// meantime is refused.
Status write_row(index::Connection& conn, int64_t asset_id, const VariantThumbRow& r, int64_t now,
                 index::FileStamp source) {
    auto up = index::upsert_thumb_row(conn, asset_id, r.variant, r.row.cache_path, r.row.w,
                                      r.row.h, r.row.bytes, now, source);
    if (!up) return fail(up.error());
    if (*up == index::ThumbRowWrite::AssetGone)
        return fail(AppError::not_found("照片已经不在索引里了"));
    return {};
}

bool is_hex(std::string_view s) {
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// The file a row names is moved or copied only when it is one of the cache's own
// files: a plain file (not a link) named "<16 hex>-<variant>.jpg" in a "v2/<2 hex>"
// folder. A damaged row can then never make upkeep move a photo or read through a
// link into the cache.
bool is_own_cache_file(const fs::path& p, std::string_view variant) {
    std::string name = p.filename().string();
    std::string suffix = "-" + std::string(variant) + ".jpg";
    if (name.size() != 16 + suffix.size() || !name.ends_with(suffix) ||
        !is_hex(std::string_view(name).substr(0, 16)))
        return false;
    std::string folder = p.parent_path().filename().string();
    if (folder.size() != 2 || !is_hex(folder)) return false;
    if (p.parent_path().parent_path().filename() != "v2") return false;
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::regular;
}

bool make_parent(const fs::path& p) {
    std::error_code ec;
    fs::create_directories(p.parent_path(), ec);
    if (ec) {
        log::debug(kUpkeepTarget, "缩略图缓存目录创建失败：{}", ec.message());
        return false;
    }
    return true;
}

// Copies through a temporary name in the target folder, so the target is either
// the old file or a complete copy.
bool copy_atomically(const fs::path& from, const fs::path& to) {
    fs::path temp = thumb_temp_path(to);
    std::error_code ec;
    fs::copy_file(from, temp, fs::copy_options::overwrite_existing, ec);
    if (!ec) fs::rename(temp, to, ec);
    if (ec) {
        std::error_code ignored;
        fs::remove(temp, ignored);
        log::debug(kUpkeepTarget, "缩略图缓存复制失败：{}", ec.message());
        return false;
    }
    return true;
}

}  // namespace

Status migrate_thumb_cache(AppState& state, int64_t asset_id, std::string_view old_path,
                           std::string_view new_path) {
    if (old_path == new_path) return {};
    auto rows = read_rows(state, asset_id);
    if (!rows) return fail(rows.error());

    std::vector<VariantThumbRow> moved;
    for (auto& r : *rows) {
        fs::path target = thumb_cache_path(state.thumb_cache_dir, new_path, r.variant);
        fs::path current = r.row.cache_path;
        if (same_path(current, target) && is_regular(target)) continue;
        if (!is_own_cache_file(current, r.variant)) continue;  // rendered anew when asked
        if (!make_parent(target)) continue;
        // A file already at the new cache path belongs to whatever photo once lay at
        // the new path, not to this one: this photo's own file replaces it.
        std::error_code ec;
        fs::rename(current, target, ec);
        if (ec) {
            log::debug(kUpkeepTarget, "缩略图缓存迁移失败：{}", ec.message());
            continue;
        }
        r.row.cache_path = target.string();
        moved.push_back(std::move(r));
    }
    if (moved.empty()) return {};

    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    int64_t now = now_unix_secs();
    for (const auto& r : moved) {
        if (auto up = write_row(**guard, asset_id, r, now, r.row.source()); !up) return up;
    }
    return {};
}

Status copy_thumb_cache(AppState& state, int64_t source_id, int64_t new_id,
                        std::string_view new_path) {
    auto rows = read_rows(state, source_id);
    if (!rows) return fail(rows.error());
    std::optional<index::FileStamp> copy_stamp;
    {
        auto guard = lock_db(state);
        if (!guard) return fail(guard.error());
        auto v = index::asset_file_stamp(**guard, new_id);
        if (!v) return fail(v.error());
        copy_stamp = *v;
    }

    std::vector<VariantThumbRow> copied;
    for (auto& r : *rows) {
        fs::path target = thumb_cache_path(state.thumb_cache_dir, new_path, r.variant);
        fs::path source = r.row.cache_path;
        // Only the source photo's own file may stand for the copy; a file that already
        // lies at the copy's cache path is a leftover of an earlier photo there.
        if (!is_own_cache_file(source, r.variant)) continue;
        if (same_path(source, target)) continue;
        if (!make_parent(target)) continue;
        if (!copy_atomically(source, target)) continue;
        r.row.cache_path = target.string();
        copied.push_back(std::move(r));
    }
    if (copied.empty()) return {};

    auto guard = lock_db(state);
    if (!guard) return fail(guard.error());
    int64_t now = now_unix_secs();
    for (const auto& r : copied) {
        // The copy holds the source's pixels: their thumbnails stand for the copy's file as indexed.
        index::FileStamp source = copy_stamp && copy_stamp->mtime != 0 ? *copy_stamp : r.row.source();
        if (auto up = write_row(**guard, new_id, r, now, source); !up) return up;
    }
    return {};
}

}  // namespace tavrin::media
