/*
 * Keeps folder identities in the tables roots, organize_targets, plan_anchors and
 * plan_made_folders, and turns their rows back into the anchors and made folders that file
 * operations use. Pins pass through as_column, volume_column and fs_column on the way in and
 * through pin_from on the way out, so a change to one side needs the same change on the other.
 * set_pin_in fills pins into rows that exist, while the record functions insert or replace rows.
 * Nothing here opens a transaction: the functions work on the caller's connection, inside whatever
 * transaction it has.
 */
#include "index/anchors.hpp"

namespace tavrin::index {

namespace {

// SQLite integers are signed, so the unsigned device and inode numbers are stored with the same 64
// bits: 2^64 - 1 goes in as -1, and id_from turns -1 back into 2^64 - 1. Values in these columns
// are fit for comparing, not for ordering.
int64_t as_column(uint64_t v) {
    return static_cast<int64_t>(v);
}

fsops::FileId id_from(int64_t dev, int64_t ino) {
    return {static_cast<uint64_t>(dev), static_cast<uint64_t>(ino)};
}

// A pin as five columns from `at` on: device, inode, birth time, volume id and
// kind of file system (the last three NULL in rows of older versions).
fsops::FolderPin pin_from(const Statement& st, int at) {
    // The five columns must be selected in exactly this order. NULL becomes an empty volume or a
    // file system type of 0, while a missing birth time stays nullopt.
    fsops::FolderPin pin;
    pin.id = id_from(st.int64(at), st.int64(at + 1));
    pin.birth_ns = st.opt_int64(at + 2);
    pin.volume = st.opt_text(at + 3).value_or("");
    pin.fs_type = static_cast<uint64_t>(st.opt_int64(at + 4).value_or(0));
    return pin;
}

std::optional<int64_t> fs_column(const fsops::FolderPin& pin) {
    // 0 stands for an unknown type and is stored as NULL, which pin_from reads back as 0, so a pin
    // keeps its value through the database.
    if (pin.fs_type == 0) return std::nullopt;
    return static_cast<int64_t>(pin.fs_type);
}

std::optional<std::string> volume_column(const fsops::FolderPin& pin) {
    if (pin.volume.empty()) return std::nullopt;
    return pin.volume;
}

// The pin of the folder at `path` as it is now, when it is the folder `id`
// names; else the device and inode alone.
fsops::FolderPin whole_pin(std::string_view path, const fsops::FileId& id) {
    auto whole = fsops::pin_folder_whole(std::string(path));
    // Another folder may be at the path by now. Its birth time and volume must not be joined to
    // the id of the folder that was meant, so they are taken only when the ids agree.
    if (whole && whole->id == id) return *whole;
    fsops::FolderPin pin;
    pin.id = id;
    return pin;
}

constexpr const char* kSetPin = " SET pin_dev = ?2, pin_ino = ?3, pin_birth = ?4, pin_volume = ?5, pin_fs = ?6 ";

// The table name and the extra condition are joined into the SQL text, so they have to be fixed
// strings from this code; the path and the pin are bound. The condition can't bring parameters of
// its own. An update that matches no row still succeeds.
Status set_pin_in(Connection& conn, const std::string& table, std::string_view path, const fsops::FolderPin& pin,
                  std::string_view also = "") {
    auto r = conn.execute("UPDATE " + table + kSetPin + "WHERE path = ?1" + std::string(also), path,
                          as_column(pin.id.dev), as_column(pin.id.ino), pin.birth_ns, volume_column(pin),
                          fs_column(pin));
    if (!r) return fail(r.error());
    return {};
}

bool blank(std::string_view path) {
    return path.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace

Result<std::vector<fsops::Anchor>> write_anchors(Connection& conn) {
    struct Row {
        std::string path;
        std::optional<fsops::FolderPin> pin;
        bool root = false;
    };
    // The rows are collected before the second loop because that loop updates the same two tables,
    // which should not happen while the SELECT is still stepping through them.
    std::vector<Row> rows;
    {
        auto st = conn.prepare(
            "SELECT path, pin_dev IS NOT NULL AND pin_ino IS NOT NULL, 1, pin_dev, pin_ino, pin_birth, "
            "pin_volume, pin_fs FROM roots "
            "UNION ALL SELECT path, pin_dev IS NOT NULL AND pin_ino IS NOT NULL, 0, pin_dev, pin_ino, "
            "pin_birth, pin_volume, pin_fs FROM organize_targets");
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            if (st->is_null(0)) continue;
            // The third column is 1 for a root and 0 for a destination, and decides which table a
            // new pin is written to. UNION ALL keeps duplicates, so a path in both tables gives
            // two anchors.
            Row r{st->text(0), std::nullopt, st->int64(2) != 0};
            if (st->int64(1) != 0) r.pin = pin_from(*st, 3);
            rows.push_back(std::move(r));
        }
    }
    std::vector<fsops::Anchor> out;
    out.reserve(rows.size());
    for (const auto& r : rows) {
        if (r.pin) {
            out.push_back(fsops::Anchor::pinned(r.path, *r.pin));
            continue;
        }
        // A folder that can't be pinned now still gets an anchor, and its row stays without a pin
        // so that the next call tries again. The update after a successful pin repeats the NULL
        // test, so it doesn't replace a device already recorded.
        auto pin = fsops::pin_folder_whole(r.path);
        if (!pin) {
            out.push_back(fsops::Anchor::link_free(r.path));
            continue;
        }
        // Best effort: the anchor is used pinned in any case, and recorded next time.
        (void)set_pin_in(conn, r.root ? "roots" : "organize_targets", r.path, *pin, " AND pin_dev IS NULL");
        out.push_back(fsops::Anchor::pinned(r.path, *pin));
    }
    return out;
}

// These are updates only, so the root's row must exist before the call. The first failing table
// ends the loop; a caller that needs all three changed together has to hold a transaction.
Status set_root_pin(Connection& conn, std::string_view path, const fsops::FolderPin& pin) {
    // The user points at the folder now at this path: the plans and the
    // destinations that name the same path mean it too from now on.
    for (const char* table : {"roots", "plan_anchors", "organize_targets"})
        if (auto r = set_pin_in(conn, table, path, pin); !r) return r;
    return {};
}

Result<std::optional<fsops::FolderPin>> root_pin(Connection& conn, std::string_view path) {
    auto st = conn.prepare_cached(
        "SELECT pin_dev, pin_ino, pin_birth, pin_volume, pin_fs FROM roots "
        "WHERE path = ?1 AND pin_dev IS NOT NULL AND pin_ino IS NOT NULL");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(path); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    // A path that is not a root and a root without a pin both end here, as the query asks for both
    // in one condition.
    if (!*has) return std::optional<fsops::FolderPin>();
    return std::optional<fsops::FolderPin>(pin_from(*st, 0));
}

Status accept_root_pin(Connection& conn, std::string_view path, const fsops::FolderPin& pin) {
    return set_pin_in(conn, "roots", path, pin);
}

void record_organize_target(Connection& conn, const std::string& path, int64_t now,
                            const std::optional<fsops::FileId>& pin) {
    if (blank(path)) return;
    (void)conn.execute(
        "INSERT INTO organize_targets (path, last_used_at, use_count) VALUES (?1, ?2, 1) "
        "ON CONFLICT(path) DO UPDATE SET last_used_at = excluded.last_used_at, "
        "use_count = use_count + 1",
        path, now);
    // The row was inserted above because set_pin_in can't create one. A given pin replaces the
    // recorded one, whereas the path without a pin only fills a gap.
    if (pin) {
        (void)set_pin_in(conn, "organize_targets", path, whole_pin(path, *pin));
        return;
    }
    pin_organize_target_identity(conn, path);
}

void pin_organize_target_identity(Connection& conn, std::string_view path) {
    if (blank(path)) return;
    auto have = conn.query_int64(
        "SELECT 1 FROM organize_targets WHERE path = ?1 AND pin_dev IS NULL", path);
    // A failed query, an unknown path and a row that already has a device all return here, before
    // the disk is looked at.
    if (!have || !*have) return;
    auto pin = fsops::pin_folder_whole(std::string(path));
    if (!pin) return;
    (void)set_pin_in(conn, "organize_targets", path, *pin);
}

Status record_plan_anchor(Connection& conn, int64_t plan_id, std::string_view path,
                          const fsops::FolderPin& pin) {
    // Plan and path together are the key, so recording a folder twice for one plan leaves one row
    // with the later pin, and other plans keep theirs.
    auto r = conn.execute(
        "INSERT INTO plan_anchors (plan_id, path, pin_dev, pin_ino, pin_birth, pin_volume, pin_fs) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
        "ON CONFLICT(plan_id, path) DO UPDATE SET pin_dev = excluded.pin_dev, "
        "pin_ino = excluded.pin_ino, pin_birth = excluded.pin_birth, pin_volume = excluded.pin_volume, "
        "pin_fs = excluded.pin_fs",
        plan_id, path, as_column(pin.id.dev), as_column(pin.id.ino), pin.birth_ns, volume_column(pin),
        fs_column(pin));
    if (!r) return fail(r.error());
    return {};
}

Result<std::vector<fsops::Anchor>> plan_anchors(Connection& conn, int64_t plan_id) {
    auto st = conn.prepare(
        "SELECT path, pin_dev, pin_ino, pin_birth, pin_volume, pin_fs FROM plan_anchors "
        "WHERE plan_id = ?1 ORDER BY path");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(plan_id); !b) return fail(b.error());
    std::vector<fsops::Anchor> out;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        // The pin starts at column 1, after the path. A plan with no rows gives an empty list, not
        // an error.
        out.push_back(fsops::Anchor::pinned(st->text(0), pin_from(*st, 1)));
    }
    return out;
}

// Only device and inode are kept for a made folder, so its rows are read with id_from and not with
// pin_from.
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
    // The query sets no order, so callers can't count on parents coming before their subfolders.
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
