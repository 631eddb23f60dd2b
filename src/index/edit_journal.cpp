#include "index/edit_journal.hpp"

namespace tavrin::index {

Result<int64_t> insert_edit_apply_intent(Connection& conn, const EditApplyRow& row, int64_t now) {
    auto i = conn.execute(
        "INSERT INTO edit_apply_journal (asset_id, path, temp_path, sha_before, sha_after, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        row.asset_id, row.path, row.temp_path, Blob{row.sha_before.data(), row.sha_before.size()},
        Blob{row.sha_after.data(), row.sha_after.size()}, now);
    if (!i) return fail(i.error());
    return conn.last_insert_rowid();
}

Status set_edit_apply_temp(Connection& conn, int64_t id, std::string_view temp_path) {
    auto u = conn.execute("UPDATE edit_apply_journal SET temp_path = ?2 WHERE id = ?1", id, temp_path);
    if (!u) return fail(u.error());
    return {};
}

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
        "SELECT id, asset_id, path, temp_path, sha_before, sha_after FROM edit_apply_journal ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<EditApplyRow> out;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto before = st->blob(4), after = st->blob(5);
        out.push_back({st->int64(0), st->int64(1), st->text(2), st->text(3),
                       std::string(before.begin(), before.end()), std::string(after.begin(), after.end())});
    }
    return out;
}

}  // namespace tavrin::index
