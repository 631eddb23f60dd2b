/*
 * Records each edit of a photo file as a database row that can be read back after a crash.
 * insert_edit_apply_intent creates the row and returns the id that the two setters and the delete
 * use; load_edit_apply_rows rebuilds the rows that are left. The description of the temporary file
 * is flattened by temp_columns on the way in and restored by read_temp_columns on the way out.
 */
#include "index/edit_journal.hpp"

#include "index/temp_columns.hpp"

namespace tavrin::index {

// The arguments are bound by position: ?1 to ?6 are the row's own values and the time, ?7 to ?23
// the columns of the temporary file. A new column has to be added at the same place in the column
// list and the arguments.
Result<int64_t> insert_edit_apply_intent(Connection& conn, const EditApplyRow& row, int64_t now) {
    const TempColumns c = temp_columns(row.temp);
    auto i = conn.execute(
        "INSERT INTO edit_apply_journal (asset_id, path, temp_path, sha_before, sha_after, created_at, "
        "temp_folder_dev, temp_folder_ino, temp_folder_birth, temp_file_ino, temp_swapped_ino, "
        "temp_swap_checked, temp_file_birth, temp_file_size, temp_file_mtime, temp_swapped_birth, "
        "temp_swapped_size, temp_swapped_mtime, temp_fill, temp_aside, temp_folder_volume, temp_folder_fs, "
        "temp_swapped_sha) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, ?17, ?18, ?19, ?20, ?21, ?22, "
        "?23)",
        row.asset_id, row.path, row.temp.path.string(), Blob{row.sha_before.data(), row.sha_before.size()},
        Blob{row.sha_after.data(), row.sha_after.size()}, now, c.folder_dev, c.folder_ino, c.folder_birth, c.file_ino,
        c.swapped_ino, c.swap_checked, c.file_birth, c.file_size, c.file_mtime, c.swapped_birth, c.swapped_size,
        c.swapped_mtime, c.fill_blob(), c.aside, c.folder_volume, c.folder_fs, c.swapped_sha_blob());
    if (!i) return fail(i.error());
    // Read straight after the insert, since another insert on this connection would change it.
    return conn.last_insert_rowid();
}

// An id with no row updates nothing and still succeeds, as in set_edit_apply_result.
Status set_edit_apply_temp(Connection& conn, int64_t id, const fsops::JournalledTemp& temp) {
    const TempColumns c = temp_columns(temp);
    auto u = conn.execute(
        "UPDATE edit_apply_journal SET temp_path = ?2, temp_folder_dev = ?3, temp_folder_ino = ?4, "
        "temp_folder_birth = ?5, temp_file_ino = ?6, temp_swapped_ino = ?7, temp_swap_checked = ?8, "
        "temp_file_birth = ?9, temp_file_size = ?10, temp_file_mtime = ?11, temp_swapped_birth = ?12, "
        "temp_swapped_size = ?13, temp_swapped_mtime = ?14, temp_fill = ?15, temp_aside = ?16, "
        "temp_folder_volume = ?17, temp_folder_fs = ?18, temp_swapped_sha = ?19 WHERE id = ?1",
        id, temp.path.string(), c.folder_dev, c.folder_ino, c.folder_birth, c.file_ino, c.swapped_ino,
        c.swap_checked, c.file_birth, c.file_size, c.file_mtime, c.swapped_birth, c.swapped_size, c.swapped_mtime,
        c.fill_blob(), c.aside, c.folder_volume, c.folder_fs, c.swapped_sha_blob());
    if (!u) return fail(u.error());
    return {};
}

// The digest is raw bytes, so it is bound as a blob with its length and may contain zero bytes.
Status set_edit_apply_result(Connection& conn, int64_t id, std::string_view sha_after) {
    auto u = conn.execute("UPDATE edit_apply_journal SET sha_after = ?2 WHERE id = ?1", id,
                          Blob{sha_after.data(), sha_after.size()});
    if (!u) return fail(u.error());
    return {};
}

Status delete_edit_apply_row(Connection& conn, int64_t id) {
    auto d = conn.execute("DELETE FROM edit_apply_journal WHERE id = ?1", id);
    if (!d) return fail(d.error());
    return {};
}

Result<std::vector<EditApplyRow>> load_edit_apply_rows(Connection& conn) {
    auto st = conn.prepare(
        "SELECT id, asset_id, path, temp_path, sha_before, sha_after, temp_folder_dev, temp_folder_ino, "
        "temp_folder_birth, temp_file_ino, temp_swapped_ino, temp_swap_checked, temp_file_birth, temp_file_size, "
        "temp_file_mtime, temp_swapped_birth, temp_swapped_size, temp_swapped_mtime, temp_fill, temp_aside, "
        "temp_folder_volume, temp_folder_fs, temp_swapped_sha FROM edit_apply_journal ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<EditApplyRow> out;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto before = st->blob(4), after = st->blob(5);
        EditApplyRow row;
        row.id = st->int64(0);
        row.asset_id = st->int64(1);
        row.path = st->text(2);
        row.temp.path = st->text(3);
        // Column 6 is the first of the 17 temp_ columns, 6 to 22, whose order in the SELECT must
        // match what read_temp_columns expects. temp_path is column 3 and is set separately above.
        read_temp_columns(*st, 6, row.temp);
        row.sha_before.assign(before.begin(), before.end());
        row.sha_after.assign(after.begin(), after.end());
        out.push_back(std::move(row));
    }
    return out;
}

}  // namespace tavrin::index
