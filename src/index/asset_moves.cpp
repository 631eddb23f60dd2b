/*
 * Keeps asset rows in step with files that were moved or copied. A move and a copy both look first
 * at who holds the destination path, delete a row that may give way or refuse, and only then
 * write, since the path is unique in the table. A copy builds its INSERT from the table's actual
 * columns and then duplicates the source's edit. None of these functions opens a transaction, so a
 * caller that needs the delete and the write to stand or fall together must hold one.
 */
#include "index/asset_moves.hpp"

#include <set>
#include <vector>

#include <fmt/format.h>

namespace tavrin::index {

namespace {

// Columns of a copy's row that start afresh instead of following the source.
const std::set<std::string>& fresh_copy_columns() {
    // Every other column of the table is copied, including one added to the schema later, so a new
    // column that must not follow the source belongs here. Those listed but not set by the INSERT,
    // such as face_state and error_code, get the table's defaults.
    static const std::set<std::string> s = {
        "id", "path", "filename", "sort_name", "volume_id", "mtime", "created_at", "updated_at",
        "live_motion_path", "live_pair_id", "status", "error_note", "error_code", "error_detail",
        "sort_key", "sort_offset_min", "face_state", "face_probe_version", "theme_state",
        "theme_probe_version"};
    return s;
}

// Drops the row count, so a statement that matched no row still counts as success.
Status moved_or(Result<int64_t> r) {
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

Status move_asset_path(Connection& conn, int64_t asset_id, std::string_view path,
                       std::string_view filename, int64_t now, int64_t displaced_since,
                       std::optional<std::string_view> motion) {
    {
        // The row being moved is excluded, so moving it to the path it already has is no conflict.
        auto st = conn.prepare_cached(
            "SELECT id, status, created_at FROM assets WHERE path = ?1 AND id <> ?2");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(path, asset_id); !b) return b;
        auto has = st->step();
        if (!has) return fail(has.error());
        if (*has) {
            int64_t other = st->int64(0);
            // With displaced_since 1000, a row created at 1000 gives way and one created at 999
            // refuses, unless it is 'missing'.
            bool gives_way = st->text(1) == "missing" || st->int64(2) >= displaced_since;
            (void)st->reset();
            if (!gives_way)
                return fail(AppError::invalid_argument(
                    fmt::format("那个位置已经有另一张照片的索引记录：{}", path)));
            if (auto d = conn.execute("DELETE FROM assets WHERE id = ?1", other); !d)
                return fail(d.error());
        }
    }
    // No motion means the stored motion path stays as it is, not that it is cleared.
    if (motion)
        return moved_or(conn.execute(
            "UPDATE assets SET path = ?2, filename = ?3, sort_name = natural_key(?3), "
            "live_motion_path = ?4, updated_at = ?5 WHERE id = ?1",
            asset_id, path, filename, *motion, now));
    // A move that keeps the name leaves the name's indexes alone: every page a
    // file's own transaction need not write is time the run keeps.
    auto same_name = conn.execute(
        "UPDATE assets SET path = ?2, updated_at = ?4 WHERE id = ?1 AND filename = ?3", asset_id,
        path, filename, now);
    if (!same_name) return fail(same_name.error());
    // Zero rows means another filename or no such asset; the full update below then runs and
    // treats both as success.
    if (*same_name == 1) return {};
    return moved_or(conn.execute(
        "UPDATE assets SET path = ?2, filename = ?3, sort_name = natural_key(?3), "
        "updated_at = ?4 WHERE id = ?1",
        asset_id, path, filename, now));
}

Status set_asset_live_motion_path(Connection& conn, int64_t asset_id,
                                  std::optional<std::string_view> path, int64_t now) {
    return moved_or(conn.execute(
        "UPDATE assets SET live_motion_path = ?2, updated_at = ?3 WHERE id = ?1", asset_id, path,
        now));
}

Result<int64_t> clone_asset_for_copy(Connection& conn, std::string_view path,
                                     std::string_view filename, std::string_view volume,
                                     int64_t source_id, int64_t mtime,
                                     std::optional<std::string_view> motion, int64_t now) {
    {
        auto st = conn.prepare_cached("SELECT id, status FROM assets WHERE path = ?1");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, path); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (*has) {
            int64_t id = st->int64(0);
            std::string status = st->text(1);
            (void)st->reset();
            if (status != "missing")
                return fail(AppError::invalid_argument(fmt::format("目标位置已经有索引记录：{}", path)));
            if (auto d = conn.execute("DELETE FROM assets WHERE id = ?1", id); !d)
                return fail(d.error());
        }
    }
    std::vector<std::string> copied;
    {
        auto cols = conn.prepare_cached("SELECT name FROM pragma_table_info('assets')");
        if (!cols) return fail(cols.error());
        while (true) {
            auto more = cols->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            std::string name = cols->text(0);
            // Names come from the table itself, so they can be joined into the SQL text, where a
            // parameter could not stand for a column.
            if (!fresh_copy_columns().contains(name)) copied.push_back(name);
        }
    }
    std::string names, values;
    for (const auto& c : copied) {
        names += ", " + c;
        values += ", s." + c;
    }
    // The sort key prefers UTC and otherwise shifts the local time by the offset in minutes: local
    // 36000 with offset 480 gives 36000 - 28800 = 7200. The LEFT JOIN keeps the source row when
    // sort_state has none; the key is then the plain local time.
    std::string sql = fmt::format(
        "INSERT INTO assets (path, filename, sort_name, volume_id, mtime, created_at, updated_at, "
        "live_motion_path, live_pair_id, status, error_note, sort_key, sort_offset_min{}) "
        "SELECT ?1, ?2, natural_key(?2), ?3, ?4, ?5, ?5, ?6, NULL, 'ok', NULL, "
        "CASE WHEN st.offset_min IS NULL THEN COALESCE(s.captured_at_utc, s.captured_at_local) "
        "ELSE COALESCE(s.captured_at_utc, s.captured_at_local - st.offset_min * 60) END, "
        "CASE WHEN s.captured_at_utc IS NULL AND s.captured_at_local IS NOT NULL "
        "THEN st.offset_min ELSE NULL END{} "
        "FROM assets s LEFT JOIN sort_state st ON st.id = 1 WHERE s.id = ?7",
        names, values);
    auto ins = conn.execute(sql, path, filename, volume, mtime, now, motion, source_id);
    if (!ins) return fail(ins.error());
    // The INSERT selects from the source row, so no change means that the source id does not
    // exist.
    if (conn.changes() != 1) return fail(AppError::not_found("索引里找不到这张照片"));
    // Taken before the sidecar INSERT, which may move the last rowid on.
    int64_t id = conn.last_insert_rowid();
    // A source without a sidecar inserts nothing here, which is no error. The copy starts without
    // a previous edit.
    auto side = conn.execute(
        "INSERT INTO sidecars (asset_id, edit_json, has_edit, previous_edit_json, updated_at) "
        "SELECT ?1, edit_json, has_edit, NULL, ?2 FROM sidecars WHERE asset_id = ?3",
        id, now, source_id);
    if (!side) return fail(side.error());
    return id;
}

Status delete_copied_asset(Connection& conn, std::string_view path, int64_t created_at) {
    return moved_or(conn.execute("DELETE FROM assets WHERE path = ?1 AND created_at = ?2", path,
                                 created_at));
}

Result<std::optional<int64_t>> asset_id_at_path(Connection& conn, std::string_view path) {
    return conn.query_int64("SELECT id FROM assets WHERE path = ?1", path);
}

}  // namespace tavrin::index
