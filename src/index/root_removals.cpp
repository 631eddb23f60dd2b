/*
 * Takes a library folder out of the database in steps that can stop and resume. begin_root_removal
 * swaps the root row for a record, and remove_root_batch is then called with that record until it
 * reports done. No position is kept between calls: each batch starts again at the lower end of the
 * folder's path range, where the rows deleted before are gone. While the record exists,
 * root_removal_overlapping still finds the folder, which lets add_root refuse it.
 */
#include "index/root_removals.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "index/detached_marks.hpp"

namespace tavrin::index {

namespace {

bool has_prefix(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

Result<RootRemoval> begin_root_removal(Connection& conn, const RootRow& root, int64_t now) {
    return with_transaction(conn, [&]() -> Result<RootRemoval> {
        if (auto r = conn.execute(
                "INSERT INTO root_removals (root_id, path, detached_at) VALUES (?1, ?2, ?3)",
                root.id, root.path, now);
            !r)
            return fail(r.error());
        // Read right after the INSERT, since a later insert on this connection would replace the
        // value.
        const int64_t id = conn.last_insert_rowid();
        if (auto r = conn.execute("DELETE FROM roots WHERE id = ?1", root.id); !r)
            return fail(r.error());
        return RootRemoval{id, root.id, root.path, now};
    });
}

Result<int64_t> count_removal_rows(Connection& conn, const RootRemoval& removal) {
    const auto [lower, upper] = folder_prefix_range(removal.path);
    auto rows =
        conn.query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2", lower, upper);
    if (!rows) return fail(rows.error());
    return rows->value_or(0);
}

Result<std::vector<RootRemoval>> open_root_removals(Connection& conn) {
    auto st =
        conn.prepare_cached("SELECT id, root_id, path, detached_at FROM root_removals ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<RootRemoval> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto path = st->opt_text(2);
        if (!path) return fail(AppError::database(SQLITE_MISMATCH, "removal path is not text"));
        out.push_back({st->int64(0), st->int64(1), std::move(*path), st->int64(3)});
    }
    return out;
}

// With "/a/b" being removed, "/a/b", "/a/b/c" and "/a" all overlap, but "/a/bc" does not, because
// folder_prefix ends the compared text with a slash. The first match in id order is returned.
Result<std::optional<std::string>> root_removal_overlapping(Connection& conn,
                                                            std::string_view path) {
    auto open = open_root_removals(conn);
    if (!open) return fail(open.error());
    for (const auto& r : *open)
        if (r.path == path || has_prefix(path, folder_prefix(r.path)) ||
            has_prefix(r.path, folder_prefix(path)))
            return std::optional<std::string>(r.path);
    return std::optional<std::string>{};
}

Result<RemovalBatch> remove_root_batch(Connection& conn, const RootRemoval& removal, int64_t rows) {
    const auto [lower, upper] = folder_prefix_range(removal.path);
    RemovalBatch out;
    // The batch is the rows from the lower bound through the `rows`-th path, or
    // through the last one when fewer are left.
    std::optional<std::string> last;
    {
        auto nth = conn.prepare_cached(
            "SELECT path FROM assets WHERE path >= ?1 AND path < ?2 ORDER BY path LIMIT 1 "
            "OFFSET ?3");
        if (!nth) return fail(nth.error());
        // The offset counts from zero: for `rows` 500 it is 499, the 500th path. A `rows` of 0 or
        // less counts as 1, so a call still makes progress.
        if (auto b = nth->bind_all(lower, upper, std::max<int64_t>(rows, 1) - 1); !b)
            return fail(b.error());
        auto row = nth->step();
        if (!row) return fail(row.error());
        if (*row) last = nth->opt_text(0);
    }
    if (!last) {
        // Fewer than `rows` paths are left, so the batch runs to the highest one. MAX over an
        // empty range still yields a row, holding NULL, which leaves `last` empty.
        auto st = conn.prepare_cached("SELECT MAX(path) FROM assets WHERE path >= ?1 AND path < ?2");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(lower, upper); !b) return fail(b.error());
        auto row = st->step();
        if (!row) return fail(row.error());
        if (*row) last = st->opt_text(0);
    }
    if (!last) {
        // Reached only by a call that finds no rows: 1200 rows in batches of 500 take four calls,
        // deleting 500, 500, 200 and 0, and only the fourth sets `done`.
        if (auto r = conn.execute("DELETE FROM root_removals WHERE id = ?1", removal.id); !r)
            return fail(r.error());
        out.done = true;
        return out;
    }
    {
        // Collected before the DELETE, whose cascade takes the thumbs rows and with them the file
        // names.
        auto st = conn.prepare_cached(
            "SELECT t.cache_path FROM assets a JOIN thumbs t ON t.asset_id = a.id "
            "WHERE a.path >= ?1 AND a.path <= ?2");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(lower, *last); !b) return fail(b.error());
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT) continue;
            out.cache_paths.push_back(st->text(0));
        }
    }
    // Has to run before the DELETE, after which this path range holds no assets to archive marks
    // from.
    if (auto a = archive_detached_marks(conn, lower, *last, removal.detached_at); !a)
        return fail(a.error());
    auto deleted = conn.execute("DELETE FROM assets WHERE path >= ?1 AND path <= ?2", lower, *last);
    if (!deleted) return fail(deleted.error());
    out.deleted = *deleted;
    return out;
}

}  // namespace tavrin::index
