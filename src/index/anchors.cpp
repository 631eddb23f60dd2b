#include "index/anchors.hpp"

namespace tavrin::index {

namespace {

int64_t as_column(uint64_t v) {
    return static_cast<int64_t>(v);
}

fsops::FileId id_from(int64_t dev, int64_t ino) {
    return {static_cast<uint64_t>(dev), static_cast<uint64_t>(ino)};
}

bool blank(std::string_view path) {
    return path.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<std::vector<fsops::Anchor>> write_anchors(Connection& conn) {
    struct Row {
        std::string path;
        std::optional<int64_t> dev, ino;
        bool root = false;
    };
    std::vector<Row> rows;
    {
        auto st = conn.prepare(
            "SELECT path, pin_dev, pin_ino, 1 FROM roots "
            "UNION ALL SELECT path, pin_dev, pin_ino, 0 FROM organize_targets");
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            if (st->is_null(0)) continue;
            rows.push_back({st->text(0), st->opt_int64(1), st->opt_int64(2), st->int64(3) != 0});
        }
    }
    std::vector<fsops::Anchor> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        if (r.dev && r.ino) {
            out.push_back(fsops::Anchor::pinned(r.path, id_from(*r.dev, *r.ino)));
            continue;
        }
        auto id = fsops::pin_folder(r.path);
        if (!id) {
            out.push_back(fsops::Anchor::link_free(r.path));
            continue;
        }
        // Best effort: the anchor is used pinned in any case, and recorded next time.
        (void)conn.execute(r.root ? "UPDATE roots SET pin_dev = ?2, pin_ino = ?3 "
                                    "WHERE path = ?1 AND pin_dev IS NULL"
                                  : "UPDATE organize_targets SET pin_dev = ?2, pin_ino = ?3 "
                                    "WHERE path = ?1 AND pin_dev IS NULL",
                           r.path, as_column(id->dev), as_column(id->ino));
        out.push_back(fsops::Anchor::pinned(r.path, *id));
    }
    return out;
}

Status set_root_pin(Connection& conn, std::string_view path, const fsops::FileId& id) {
    // The user points at the folder now at this path: the plans and the
    // destinations that name the same path mean it too from now on.
    for (const char* sql : {"UPDATE roots SET pin_dev = ?2, pin_ino = ?3 WHERE path = ?1",
                            "UPDATE plan_anchors SET pin_dev = ?2, pin_ino = ?3 WHERE path = ?1",
                            "UPDATE organize_targets SET pin_dev = ?2, pin_ino = ?3 WHERE path = ?1"})
        if (auto r = conn.execute(sql, path, as_column(id.dev), as_column(id.ino)); !r)
            return fail(r.error());
    return {};
}

void record_organize_target(Connection& conn, const std::string& path, int64_t now,
                            const std::optional<fsops::FileId>& pin) {
    if (blank(path)) return;
    (void)conn.execute(
        "INSERT INTO organize_targets (path, last_used_at, use_count) VALUES (?1, ?2, 1) "
        "ON CONFLICT(path) DO UPDATE SET last_used_at = excluded.last_used_at, "
        "use_count = use_count + 1",
        path, now);
    if (pin) {
        (void)conn.execute(
            "UPDATE organize_targets SET pin_dev = ?2, pin_ino = ?3 WHERE path = ?1", path,
            as_column(pin->dev), as_column(pin->ino));
        return;
    }
    pin_organize_target_identity(conn, path);
}

void pin_organize_target_identity(Connection& conn, std::string_view path) {
    if (blank(path)) return;
    auto have = conn.query_int64(
        "SELECT 1 FROM organize_targets WHERE path = ?1 AND pin_dev IS NULL", path);
    if (!have || !*have) return;
    auto id = fsops::pin_folder(std::string(path));
    if (!id) return;
    (void)conn.execute("UPDATE organize_targets SET pin_dev = ?2, pin_ino = ?3 WHERE path = ?1",
                       path, as_column(id->dev), as_column(id->ino));
}

Status record_plan_anchor(Connection& conn, int64_t plan_id, std::string_view path,
                          const fsops::FileId& id) {
    auto r = conn.execute(
        "INSERT INTO plan_anchors (plan_id, path, pin_dev, pin_ino) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(plan_id, path) DO UPDATE SET pin_dev = excluded.pin_dev, "
        "pin_ino = excluded.pin_ino",
        plan_id, path, as_column(id.dev), as_column(id.ino));
    if (!r) return fail(r.error());
    return {};
}

Result<std::vector<fsops::Anchor>> plan_anchors(Connection& conn, int64_t plan_id) {
    auto st = conn.prepare(
        "SELECT path, pin_dev, pin_ino FROM plan_anchors WHERE plan_id = ?1 ORDER BY path");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(plan_id); !b) return fail(b.error());
    std::vector<fsops::Anchor> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back(fsops::Anchor::pinned(st->text(0), id_from(st->int64(1), st->int64(2))));
    }
    return out;
}

Status record_plan_made_folder(Connection& conn, int64_t plan_id, std::string_view path,
                               const fsops::FileId& id) {
    auto r = conn.execute(
        "INSERT INTO plan_made_folders (plan_id, path, dev, ino) VALUES (?1, ?2, ?3, ?4) "
        "ON CONFLICT(plan_id, path) DO UPDATE SET dev = excluded.dev, ino = excluded.ino",
        plan_id, path, as_column(id.dev), as_column(id.ino));
    if (!r) return fail(r.error());
    return {};
}

Result<std::vector<fsops::MadeDir>> plan_made_folders(Connection& conn, int64_t plan_id) {
    auto st = conn.prepare("SELECT path, dev, ino FROM plan_made_folders WHERE plan_id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(plan_id); !b) return fail(b.error());
    std::vector<fsops::MadeDir> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back({st->text(0), id_from(st->int64(1), st->int64(2))});
    }
    return out;
}

}  // namespace tavrin::index
