/*
 * Keeps the table of remembered destination folders and answers questions from it. Pinning and
 * unpinning change the `pinned` flag and the place in the order while the row itself stays, so its
 * label and use history survive. The listing and the single lookup share one column list and one
 * row reader. The containment test works on the stored text of the paths and does not look at the
 * disk.
 */
#include "index/organize_targets.hpp"

#include <fmt/format.h>

#include "index/anchors.hpp"
#include "index/roots.hpp"

namespace tavrin::index {

namespace {

constexpr const char* kTargetColumns =
    "path, label, pinned, sort_order, last_used_at, use_count";

// Reads by position, so the order here must match kTargetColumns; a column added there goes at the
// end or moves these indexes.
OrganizeTarget read_target(const Statement& st) {
    OrganizeTarget t;
    t.path = st.text(0);
    t.label = st.opt_text(1);
    t.pinned = st.int64(2) != 0;
    t.sort_order = st.int64(3);
    t.last_used_at = st.opt_int64(4);
    t.use_count = st.int64(5);
    return t;
}

}  // namespace

Result<std::vector<OrganizeTarget>> list_organize_targets(Connection& conn, std::size_t unpinned) {
    auto st = conn.prepare(fmt::format(
        "SELECT {} FROM organize_targets ORDER BY pinned DESC, sort_order ASC, last_used_at DESC",
        kTargetColumns));
    if (!st) return fail(st.error());
    std::vector<OrganizeTarget> pinned, others;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto t = read_target(*st);
        // Pinned rows are taken without limit, and the limit applies to the others alone; 0 lists
        // just the pinned ones.
        if (t.pinned)
            pinned.push_back(std::move(t));
        else if (others.size() < unpinned)
            others.push_back(std::move(t));
    }
    for (auto& t : others) pinned.push_back(std::move(t));
    return pinned;
}

Result<std::optional<OrganizeTarget>> find_organize_target(Connection& conn, std::string_view path) {
    auto st = conn.prepare(fmt::format("SELECT {} FROM organize_targets WHERE path = ?1", kTargetColumns));
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(path); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<OrganizeTarget>();
    return std::optional<OrganizeTarget>(read_target(*st));
}

Status pin_organize_target(Connection& conn, std::string_view path,
                           const std::optional<std::string>& label) {
    // With pinned rows at 1, 2 and 5 the next place is 6; with none pinned it is 1.
    auto next = conn.query_int64(
        "SELECT COALESCE(MAX(sort_order), 0) + 1 FROM organize_targets WHERE pinned = 1");
    if (!next) return fail(next.error());
    // A row that exists but is not pinned takes the new place at the end, whatever its old
    // sort_order was. Its use_count and last_used_at are left as they are.
    auto up = conn.execute(
        "INSERT INTO organize_targets (path, label, pinned, sort_order, last_used_at, use_count)\n"
        "VALUES (?1, ?2, 1, ?3, NULL, 0)\n"
        "ON CONFLICT(path) DO UPDATE SET\n"
        "  pinned = 1,\n"
        "  sort_order = CASE WHEN organize_targets.pinned = 1\n"
        "                    THEN organize_targets.sort_order ELSE ?3 END,\n"
        "  label = COALESCE(?2, organize_targets.label)",
        path, label, next->value_or(1));
    if (!up) return fail(up.error());
    pin_organize_target_identity(conn, path);
    return {};
}

Status unpin_organize_target(Connection& conn, std::string_view path) {
    auto r = conn.execute("UPDATE organize_targets SET pinned = 0 WHERE path = ?1", path);
    if (!r) return fail(r.error());
    return {};
}

Result<bool> is_inside_kept_destination(Connection& conn, std::string_view path) {
    // "/" is left out because, taken as a folder, it would contain every absolute path.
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
