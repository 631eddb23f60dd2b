#include "index/asset_lookup.hpp"

namespace tavrin::index {

Result<std::optional<AssetFileFacts>> asset_file_facts(Connection& conn, int64_t id) {
    auto st = conn.prepare_cached("SELECT path, kind, tz_offset_min FROM assets WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<AssetFileFacts>();
    AssetFileFacts f{st->text(0), st->text(1), st->opt_int64(2)};
    (void)st->reset();
    return std::optional<AssetFileFacts>(std::move(f));
}

Result<std::optional<AssetAtPath>> asset_at_path(Connection& conn, const std::string& path) {
    auto st = conn.prepare_cached("SELECT id, status, created_at FROM assets WHERE path = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, path); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<AssetAtPath>();
    AssetAtPath a{st->int64(0), st->text(1), st->int64(2)};
    (void)st->reset();
    return std::optional<AssetAtPath>(std::move(a));
}

Result<std::optional<int64_t>> asset_mtime(Connection& conn, int64_t id) {
    return conn.query_int64("SELECT mtime FROM assets WHERE id = ?1", id);
}

Status delete_thumb_rows(Connection& conn, int64_t asset_id) {
    if (auto d = conn.execute("DELETE FROM thumbs WHERE asset_id = ?1", asset_id); !d) return fail(d.error());
    return {};
}

Status set_thumb_source_mtime(Connection& conn, int64_t asset_id, int64_t mtime) {
    if (auto u = conn.execute("UPDATE thumbs SET source_mtime = ?2 WHERE asset_id = ?1", asset_id, mtime); !u)
        return fail(u.error());
    return {};
}

}  // namespace tavrin::index
