/*
 * Gathers the paths named by journal rows still open in three tables into one set, which is then
 * asked path by path. Files match by equality and folders by prefix. If one of the reads fails the
 * whole call fails, so a caller is not handed a partial set in which a held path looks free.
 */
#include "index/open_journals.hpp"

#include "index/roots.hpp"

namespace tavrin::index {

bool HeldPaths::holds(const std::string& path) const {
    if (files.contains(path)) return true;
    // The prefixes end in a slash, so "/a/b/" holds "/a/b/c.jpg" but not "/a/bc.jpg".
    for (const auto& f : folders)
        if (path.starts_with(f)) return true;
    return false;
}

Result<HeldPaths> paths_held_by_open_journals(Connection& conn) {
    HeldPaths out;
    auto collect = [&](std::string_view sql, bool folders) -> Status {
        auto st = conn.prepare(sql);
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            for (int c = 0; c < st->column_count(); ++c) {
                // A row may lack one of its places; the other one is still held.
                if (st->is_null(c)) continue;
                if (folders) out.folders.push_back(folder_prefix(st->text(c)));
                else out.files.insert(st->text(c));
            }
        }
        return {};
    };
    // Organize runs and their undo: both places of the file in flight.
    if (auto s = collect("SELECT src, dst FROM journal WHERE undone_at IS NULL AND "
                         "(undo_started_at IS NOT NULL OR (ok = 0 AND error IS NULL))",
                         false);
        !s)
        return fail(s.error());
    if (auto s = collect("SELECT original_path FROM trash_journal WHERE restored_at IS NULL AND "
                         "(restore_started_at IS NOT NULL OR (ok = 0 AND error IS NULL))",
                         false);
        !s)
        return fail(s.error());
    if (auto s = collect("SELECT old_path, new_path FROM folder_journal WHERE undone_at IS NULL "
                         "AND (undo_started_at IS NOT NULL OR (ok = 0 AND error IS NULL))",
                         true);
        !s)
        return fail(s.error());
    return out;
}

}  // namespace tavrin::index
