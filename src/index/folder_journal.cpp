/*
 * Keeps a rename's progress in one journal row and moves the indexed paths to match. A row starts
 * with ok = 0 and no error, finish_folder_journal records the outcome, and an undo first sets
 * undo_started_at and at the end undone_at. Those columns alone tell which step was cut short, so
 * each intent has to be written before the folder moves. The path rewrite touches no journal row;
 * the caller pairs the two.
 */
#include "index/folder_journal.hpp"

#include "index/roots.hpp"

namespace tavrin::index {

namespace {

// read_folder_row reads these columns by position, so the order here and the indexes there must
// change together. The trailing space lets callers append their WHERE directly.
constexpr const char* kFolderJournalColumns =
    "SELECT id, old_path, new_path, assets, created_at, undone_at, ok, error, undo_started_at\n"
    "               FROM folder_journal ";

FolderJournalRow read_folder_row(const Statement& st) {
    FolderJournalRow r;
    r.id = st.int64(0);
    r.old_path = st.text(1);
    r.new_path = st.text(2);
    r.assets = st.int64(3);
    r.created_at = st.int64(4);
    r.undone_at = st.opt_int64(5);
    r.ok = st.int64(6) != 0;
    r.error = st.opt_text(7);
    r.undo_started_at = st.opt_int64(8);
    return r;
}

// Drops trailing slashes but keeps a lone one: "/p/a//" gives "/p/a", and "/" stays "/".
std::string folder_text(std::string_view p) {
    std::string s(p);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Drops the row count, so an UPDATE that matches no id still counts as success.
Status folder_done(Result<int64_t> r) {
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

Result<int64_t> insert_folder_journal(Connection& conn, std::string_view old_path,
                                      std::string_view new_path, int64_t assets,
                                      int64_t created_at) {
    auto done = conn.execute(
        "INSERT INTO folder_journal (kind, old_path, new_path, assets, created_at, ok)\n"
        "         VALUES ('rename', ?1, ?2, ?3, ?4, 0)",
        old_path, new_path, assets, created_at);
    if (!done) return fail(done.error());
    // The id belongs to the connection's latest insert, so it has to be read before any other
    // insert runs on it.
    return conn.last_insert_rowid();
}

// A failed rename needs an error text: ok = 0 with a NULL error still reads as a rename under way.
Status finish_folder_journal(Connection& conn, int64_t id, bool ok,
                             std::optional<std::string_view> error) {
    return folder_done(conn.execute("UPDATE folder_journal SET ok = ?2, error = ?3 WHERE id = ?1",
                                    id, static_cast<int64_t>(ok ? 1 : 0), error));
}

Result<FolderJournalRow> load_folder_journal_row(Connection& conn, int64_t id) {
    auto st = conn.prepare(std::string(kFolderJournalColumns) + "WHERE id = ?1 AND kind = 'rename'");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return fail(AppError::not_found("找不到这次文件夹重命名记录"));
    return read_folder_row(*st);
}

// An empty `at` withdraws the intent, and the row no longer counts as an undo in flight.
Status set_folder_undo_started(Connection& conn, int64_t id, std::optional<int64_t> at) {
    return folder_done(
        conn.execute("UPDATE folder_journal SET undo_started_at = ?2 WHERE id = ?1", id, at));
}

Status mark_folder_rename_undone(Connection& conn, int64_t id, int64_t now) {
    return folder_done(conn.execute("UPDATE folder_journal SET undone_at = ?2 WHERE id = ?1", id, now));
}

// Selects the rows for which rename_in_flight() or undo_in_flight() holds, so the three conditions
// must stay in step. A rename that failed with an error is settled and left out.
Result<std::vector<FolderJournalRow>> unsettled_folder_journal_rows(Connection& conn) {
    auto st = conn.prepare(std::string(kFolderJournalColumns) +
                           "WHERE undone_at IS NULL AND (undo_started_at IS NOT NULL OR "
                           "(ok = 0 AND error IS NULL)) ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<FolderJournalRow> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back(read_folder_row(*st));
    }
    return out;
}

// The first failing UPDATE returns at once with the earlier ones already applied, so the caller
// must roll back its transaction on error.
Result<int64_t> rewrite_folder_paths_in(Connection& conn, std::string_view from,
                                        std::string_view to, int64_t now) {
    std::string f = folder_prefix(from);
    std::string t = folder_prefix(to);
    // Comparing against a half-open range, unlike LIKE, gives "%" and "_" in folder names no
    // special meaning.
    std::string u = folder_prefix_range(from).second;
    std::string from_dir = folder_text(from);
    std::string to_dir = folder_text(to);
    // With ?1 = "/p/a/" and ?3 = "/p/b/", substr starts at character 6, so "/p/a/x.jpg" becomes
    // "/p/b/x.jpg". A motion path outside the old folder keeps its value. The SQL never uses ?2;
    // Null{} only fills that position so the later values line up.
    auto assets = conn.execute(
        "UPDATE assets\n"
        "            SET path = ?3 || substr(path, length(?1) + 1),\n"
        "                live_motion_path = CASE\n"
        "                  WHEN live_motion_path IS NULL THEN NULL\n"
        "                  WHEN live_motion_path >= ?1 AND live_motion_path < ?4\n"
        "                    THEN ?3 || substr(live_motion_path, length(?1) + 1)\n"
        "                  ELSE live_motion_path\n"
        "                END,\n"
        "                updated_at = ?5\n"
        "          WHERE path >= ?1 AND path < ?4",
        f, Null{}, t, u, now);
    if (!assets) return fail(assets.error());
    // A row naming the folder itself, such as "/p/a", sorts before the prefix "/p/a/" and falls
    // outside the range, so it needs this exact match.
    for (const char* sql : {"UPDATE organize_targets SET path = ?2 WHERE path = ?1",
                            "UPDATE managed_folders SET path = ?2 WHERE path = ?1"}) {
        if (auto r = conn.execute(sql, from_dir, to_dir); !r) return fail(r.error());
    }
    for (const char* sql : {"UPDATE organize_targets\n"
                            "            SET path = ?2 || substr(path, length(?1) + 1)\n"
                            "          WHERE path >= ?1 AND path < ?3",
                            "UPDATE managed_folders\n"
                            "            SET path = ?2 || substr(path, length(?1) + 1)\n"
                            "          WHERE path >= ?1 AND path < ?3"}) {
        if (auto r = conn.execute(sql, f, t, u); !r) return fail(r.error());
    }
    // A Trash batch still open puts its files back where their folder is now,
    // not into a recreated folder under the old name.
    if (auto r = conn.execute(
            "UPDATE trash_journal\n"
            "            SET original_path = ?2 || substr(original_path, length(?1) + 1)\n"
            "          WHERE restored_at IS NULL AND original_path >= ?1 AND original_path < ?3",
            f, t, u);
        !r)
        return fail(r.error());
    return *assets;
}

}  // namespace tavrin::index
