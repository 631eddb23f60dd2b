#include "index/organize_targets.hpp"

#include "index/roots.hpp"

namespace tavrin::index {

Result<bool> is_inside_kept_destination(Connection& conn, std::string_view path) {
    auto st = conn.prepare_cached(
        "SELECT path FROM organize_targets "
        "WHERE (pinned = 1 OR use_count > 0 OR last_used_at IS NOT NULL) AND path <> '/'");
    if (!st) return fail(st.error());
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return false;
        std::string kept = st->text(0);
        if (kept.empty() || kept.front() != '/') continue;
        if (path == kept || path.starts_with(folder_prefix(kept))) return true;
    }
}

}  // namespace tavrin::index
