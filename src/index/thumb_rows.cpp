/*
 * Reads and writes the rows of `thumbs`, keyed by asset and variant. One upsert fills the rows,
 * and two lookups read them back through a shared column reader. Each row carries the modification
 * time and version of its source file, so a change to that file ends either in dropping the
 * asset's rows or in moving them to a new stamp. Only table rows are touched here; the cached
 * files that the paths name are left as they are.
 */
#include "index/thumb_rows.hpp"

#include <sqlite3.h>

namespace tavrin::index {

namespace {

// Reads six consecutive columns starting at `first`, so both SELECTs must list them in this order:
// path, width, height, bytes, source time, source version.
ThumbRow read_thumb_row(const Statement& st, int first) {
    ThumbRow row;
    row.cache_path = st.text(first);
    row.w = static_cast<uint32_t>(st.int64(first + 1));
    row.h = static_cast<uint32_t>(st.int64(first + 2));
    row.bytes = st.int64(first + 3);
    row.source_mtime = st.int64(first + 4);
    row.source_version = st.int64(first + 5);
    return row;
}

}  // namespace

// Has three outcomes: an error, an empty optional when this asset has no such variant, or the row.
Result<std::optional<ThumbRow>> lookup_thumb_row(Connection& conn, int64_t asset_id,
                                                 std::string_view variant) {
    auto st = conn.prepare_cached(
        "SELECT cache_path, w, h, bytes, source_mtime, source_version FROM thumbs WHERE asset_id = ?1 AND "
        "variant = ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(asset_id, variant); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<ThumbRow>{};
    return std::optional<ThumbRow>(read_thumb_row(*st, 0));
}

// An asset without thumbnails gives an empty vector, while a step that fails midway discards the
// rows already read.
Result<std::vector<VariantThumbRow>> thumb_rows_of_asset(Connection& conn, int64_t asset_id) {
    auto st = conn.prepare_cached(
        "SELECT variant, cache_path, w, h, bytes, source_mtime, source_version FROM thumbs WHERE asset_id = ?1 "
        "ORDER BY variant");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, asset_id); !b) return fail(b.error());
    std::vector<VariantThumbRow> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        // Column 0 is the variant here, so the shared columns begin at 1 rather than 0.
        rows.push_back(VariantThumbRow{st->text(0), read_thumb_row(*st, 1)});
    }
    return rows;
}

// A second write for the same asset and variant replaces every other column, including the source
// stamp, so a pair never holds two rows.
Result<ThumbRowWrite> upsert_thumb_row(Connection& conn, int64_t asset_id, std::string_view variant,
                                       std::string_view cache_path, uint32_t w, uint32_t h,
                                       int64_t bytes, int64_t generated_at, FileStamp source) {
    auto r = conn.execute(
        "INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, generated_at, "
        "source_mtime, source_version) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9) "
        "ON CONFLICT(asset_id, variant) DO "
        "UPDATE SET cache_path = excluded.cache_path, w = excluded.w, h = excluded.h, bytes = "
        "excluded.bytes, generated_at = excluded.generated_at, source_mtime = "
        "excluded.source_mtime, source_version = excluded.source_version",
        asset_id, variant, cache_path, int64_t(w), int64_t(h), bytes, generated_at, source.mtime,
        source.version);
    if (r) return ThumbRowWrite::Written;
    // The row's asset was deleted after it was read: the thumbnail belongs to nothing.
    if (r.error().kind() == ErrorKind::Database &&
        r.error().sqlite_code() == SQLITE_CONSTRAINT_FOREIGNKEY)
        return ThumbRowWrite::AssetGone;
    return fail(r.error());
}

Status delete_thumb_rows(Connection& conn, int64_t asset_id) {
    if (auto d = conn.execute("DELETE FROM thumbs WHERE asset_id = ?1", asset_id); !d) return fail(d.error());
    return {};
}

// Keeps only the rows stamped `from` and restamps them `to`. With `from` (100, 1) and `to` (200,
// 2), a row at (100, 1) becomes (200, 2), and one at (90, 1) is deleted.
Status rekey_thumb_rows(Connection& conn, int64_t asset_id, FileStamp from, FileStamp to) {
    // The delete must come first, because the update below restamps whatever is left and would
    // pass stale thumbnails off as current. IS NOT also matches a NULL stamp, which a plain
    // inequality would skip.
    if (auto d = conn.execute(
            "DELETE FROM thumbs WHERE asset_id = ?1 AND (source_mtime IS NOT ?2 OR source_version IS NOT ?3)",
            asset_id, from.mtime, from.version);
        !d)
        return fail(d.error());
    if (auto u = conn.execute("UPDATE thumbs SET source_mtime = ?2, source_version = ?3 WHERE asset_id = ?1",
                              asset_id, to.mtime, to.version);
        !u)
        return fail(u.error());
    return {};
}

}  // namespace tavrin::index
