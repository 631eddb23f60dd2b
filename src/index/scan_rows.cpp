#include "index/scan_rows.hpp"

#include <sqlite3.h>

#include "index/roots.hpp"

namespace tavrin::index {

Result<KnownRows> load_known_rows(Connection& conn, std::string_view root_path) {
    auto [lower, upper] = folder_prefix_range(root_path);
    KnownRows rows;
    // Sized once: growing a table of a hundred thousand paths costs more than the query.
    auto n = conn.query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2", lower,
                              upper);
    if (!n) return fail(n.error());
    rows.reserve(static_cast<std::size_t>(n->value_or(0)));
    auto st = conn.prepare(
        "SELECT path, id, size, mtime, status, width, height, live_motion_path, "
        "probe_version, kind, video_probe_version FROM assets WHERE path >= ?1 AND path < ?2");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(lower, upper); !b) return fail(b.error());
    static constexpr int kTypes[11] = {SQLITE_TEXT,    SQLITE_INTEGER, SQLITE_INTEGER,
                                       SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_INTEGER,
                                       SQLITE_INTEGER, SQLITE_TEXT,    SQLITE_INTEGER,
                                       SQLITE_TEXT,    SQLITE_INTEGER};
    static constexpr bool kNullable[11] = {false, false, false, false, false, true,
                                           true,  true,  false, false, false};
    sqlite3_stmt* raw = st->raw();
    auto view = [raw](int col) {
        auto p = reinterpret_cast<const char*>(sqlite3_column_text(raw, col));
        return std::string_view(p ? p : "",
                                static_cast<std::size_t>(sqlite3_column_bytes(raw, col)));
    };
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        int types[11];
        for (int col = 0; col < 11; ++col) {
            types[col] = sqlite3_column_type(raw, col);
            if (types[col] != kTypes[col] && !(kNullable[col] && types[col] == SQLITE_NULL))
                return fail(
                    AppError::database(0, "Invalid column type at index: " + std::to_string(col)));
        }
        KnownRow r;
        r.id = sqlite3_column_int64(raw, 1);
        r.size = sqlite3_column_int64(raw, 2);
        r.mtime = sqlite3_column_int64(raw, 3);
        r.status = domain::parse_asset_status(view(4));
        if (types[5] != SQLITE_NULL) r.width = sqlite3_column_int64(raw, 5);
        if (types[6] != SQLITE_NULL) r.height = sqlite3_column_int64(raw, 6);
        if (types[7] != SQLITE_NULL) r.live_motion_path = std::string(view(7));
        r.probe_version = sqlite3_column_int64(raw, 8);
        r.kind = domain::parse_asset_kind(view(9));
        r.video_probe_version = sqlite3_column_int64(raw, 10);
        rows.insert_or_assign(std::string(view(0)), std::move(r));
    }
    return rows;
}

Status delete_rows_by_path(Connection& conn, std::span<const std::string> paths) {
    std::string sql = "DELETE FROM assets WHERE path IN (";
    for (std::size_t i = 0; i < paths.size(); ++i) {
        if (i) sql += ", ";
        sql += '?';
        sql += std::to_string(i + 1);
    }
    sql += ")";
    return with_transaction(conn, [&]() -> Status {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < paths.size(); ++i)
            if (auto b = st->bind(static_cast<int>(i + 1), paths[i]); !b) return b;
        return st->run();
    });
}

Result<int64_t> mark_rows_missing(Connection& conn,
                                  std::span<const std::pair<int64_t, const std::string*>> rows,
                                  int64_t now) {
    if (rows.empty()) return 0;
    return with_transaction(conn, [&]() -> Result<int64_t> {
        auto st = conn.prepare_cached(
            "UPDATE assets SET status = 'missing', error_note = NULL, error_code = NULL, "
            "error_detail = NULL, updated_at = ?3 WHERE id = ?1 AND path = ?2 "
            "AND status <> 'missing'");
        if (!st) return fail(st.error());
        int64_t marked = 0;
        for (const auto& [id, path] : rows) {
            if (auto b = st->bind_all(id, *path, now); !b) return fail(b.error());
            if (auto r = st->run(); !r) return fail(r.error());
            marked += conn.changes();
        }
        return marked;
    });
}

}  // namespace tavrin::index
