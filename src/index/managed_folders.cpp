/*
 * Stores folder paths with their creation time in one table and reads the paths back.
 */
#include "index/managed_folders.hpp"

namespace tavrin::index {

Status record_managed_folder(Connection& conn, std::string_view path, int64_t now) {
    // ON CONFLICT(path) needs a unique key on `path`. Recording a path again succeeds and leaves
    // its first created_at as it was.
    auto r = conn.execute(
        "INSERT INTO managed_folders (path, created_at) VALUES (?1, ?2)\n"
        "ON CONFLICT(path) DO NOTHING",
        path, now);
    if (!r) return fail(r.error());
    return {};
}

Result<std::vector<std::string>> list_managed_folders(Connection& conn) {
    auto st = conn.prepare("SELECT path FROM managed_folders");
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back(st->text(0));
    }
    return out;
}

}  // namespace tavrin::index
