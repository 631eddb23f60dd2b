#include "index/anchors.hpp"

namespace tavrin::index {

Result<std::vector<std::string>> write_anchor_paths(Connection& conn) {
    auto st = conn.prepare("SELECT path FROM roots UNION SELECT path FROM organize_targets");
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        if (!st->is_null(0)) out.push_back(st->text(0));
    }
    return out;
}

void record_organize_target(Connection& conn, const std::string& path, int64_t now) {
    if (path.find_first_not_of(" \t\r\n") == std::string::npos) return;
    (void)conn.execute(
        "INSERT INTO organize_targets (path, last_used_at, use_count) VALUES (?1, ?2, 1) "
        "ON CONFLICT(path) DO UPDATE SET last_used_at = excluded.last_used_at, "
        "use_count = use_count + 1",
        path, now);
}

}  // namespace tavrin::index
