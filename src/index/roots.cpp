/*
 * Keeps the library's source folders in `roots` and works out, from the database and the disk
 * together, whether each one can be relied on now. A root's stored pin is compared with the folder
 * now at its path; when a different folder is accepted there, `pin_taken_at` marks the asset rows
 * as not yet read from it, until a scan ends as 'done'. add_root and record_scanned_root set that
 * mark, record_root_scan_result clears it, and list_roots and root_rows_not_current report it.
 * Assets are tied to a root only by path, so the prefix helpers decide which rows belong to it.
 */
#include "index/roots.hpp"

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <fmt/format.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "fsops/beneath.hpp"
#include "index/anchors.hpp"
#include "index/browse.hpp"
#include "index/root_removals.hpp"
#include "lib/utf8.hpp"
#include "fsops/volumes.hpp"

namespace tavrin::index {

namespace {

// The path "/" becomes empty here, so callers that add a slash get "/" and not "//".
std::string_view trim_trailing_slashes(std::string_view p) {
    while (!p.empty() && p.back() == '/') p.remove_suffix(1);
    return p;
}

bool starts_with(std::string_view s, std::string_view prefix) {
    return s.size() >= prefix.size() && s.compare(0, prefix.size(), prefix) == 0;
}

bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// SQLite's type codes run from 1 to 5 and index `names` directly; any other value prints as "?".
AppError column_type_error(int col, int type) {
    const char* names[] = {"", "Integer", "Real", "Text", "Blob", "Null"};
    return AppError::database(0, "Invalid column type " +
                                     std::string(type >= 1 && type <= 5 ? names[type] : "?") +
                                     " at index: " + std::to_string(col));
}

}  // namespace

int statement_parameter_count(const Statement& st) {
    return sqlite3_bind_parameter_count(st.raw());
}

int64_t last_insert_rowid(Connection& conn) {
    return conn.last_insert_rowid();
}

std::string folder_prefix(std::string_view path) {
    return std::string(trim_trailing_slashes(path)) + "/";
}

// Half-open bounds for everything below the folder, usable by an index on the path. "0" is the
// byte right after "/", so for "/a/b" the range from "/a/b/" up to "/a/b0" holds "/a/b/c.jpg" but
// neither "/a/b-old" nor "/a/bc", nor the folder itself. This depends on paths being compared byte
// by byte.
std::pair<std::string, std::string> folder_prefix_range(std::string_view path) {
    std::string base(trim_trailing_slashes(path));
    return {base + "/", base + "0"};
}

// "/x/Photos/" gives "Photos". A path without a usable last part, such as "/", is returned whole.
// The result is for display only: bytes that are not UTF-8 are replaced, so it may not name the
// folder on disk.
std::string root_display_name(std::string_view path) {
    std::string_view trimmed = trim_trailing_slashes(path);
    auto slash = trimmed.rfind('/');
    std::string_view last = slash == std::string_view::npos ? trimmed : trimmed.substr(slash + 1);
    if (last.empty() || last == "." || last == "..") return std::string(path);
    return to_utf8_lossy(last);
}

// Expects the columns in the order of kRootColumns, so a change there must be matched here in both
// the type list and the reads. Types are checked first because SQLite would otherwise convert a
// wrong value silently, for instance text to 0. The fields that depend on the disk or on counting
// are left at their defaults for list_roots and add_root to fill.
Result<RootRow> read_root_row(const Statement& st) {
    sqlite3_stmt* s = st.raw();
    auto expect = [&](int col, int type, bool nullable) -> Status {
        int t = sqlite3_column_type(s, col);
        if (t == type || (nullable && t == SQLITE_NULL)) return {};
        return fail(column_type_error(col, t));
    };
    for (auto [col, type, nullable] : {std::tuple{0, SQLITE_INTEGER, false},
                                       {1, SQLITE_TEXT, false},
                                       {2, SQLITE_INTEGER, false},
                                       {3, SQLITE_INTEGER, false},
                                       {4, SQLITE_INTEGER, true},
                                       {5, SQLITE_TEXT, true},
                                       {6, SQLITE_TEXT, true}}) {
        if (auto ok = expect(col, type, nullable); !ok) return fail(ok.error());
    }
    RootRow r;
    r.id = st.int64(0);
    r.path = st.text(1);
    r.enabled = st.int64(2) != 0;
    r.added_at = st.int64(3);
    r.last_scanned_at = st.opt_int64(4);
    r.last_scan_state = st.opt_text(5);
    r.last_scan_error = st.opt_text(6);
    return r;
}

// Tells whether the index holds rows of this root that are not missing and were recorded on a
// device other than `device`. The device number is compared as text, the form it is bound in. A
// row whose volume_id is NULL does not count, since the comparison is then NULL.
Result<bool> root_has_present_rows_elsewhere(Connection& conn, std::string_view root_path,
                                             uint64_t device) {
    auto [lower, upper] = folder_prefix_range(root_path);
    auto v = conn.query_int64(
        "SELECT EXISTS(SELECT 1 FROM assets WHERE path >= ?1 AND path < ?2 "
        "AND status <> 'missing' AND volume_id <> ?3)",
        lower, upper, std::to_string(device));
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

// An existing folder with entries in it is reachable. An empty one needs more evidence, because an
// unplugged disk can leave its bare mount folder behind: it is unreachable if it is an unmounted
// mount point or if present rows of the root came from another device. A folder that was really
// emptied on its own disk passes both tests and stays reachable.
Result<bool> root_is_reachable(Connection& conn, std::string_view root_path) {
    std::string p(root_path);
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    auto empty = fsops::dir_is_empty(p);
    // A folder we may not list is still there; the walk reports it as unreadable.
    if (!empty || !*empty) return true;
    if (fsops::is_unmounted_mount_point(p)) return false;
    auto elsewhere = root_has_present_rows_elsewhere(conn, p, static_cast<uint64_t>(st.st_dev));
    if (!elsewhere) return fail(elsewhere.error());
    return !*elsewhere;
}

// Compares the folder now at the path with the stored pin. A root without a pin has nothing to
// differ from and counts as AsRecorded, as does any anchor state other than OtherDisk and Moved.
Result<RootFolder> root_folder_now(Connection& conn, std::string_view root_path) {
    auto pin = root_pin(conn, root_path);
    if (!pin) return fail(pin.error());
    if (!*pin) return RootFolder::AsRecorded;
    switch (fsops::anchor_state(fsops::Anchor::pinned(std::string(root_path), **pin))) {
        case fsops::AnchorState::OtherDisk:
            // A pin that never learned its disk cannot support the claim that the disk differs, so
            // this is not reported as a change.
            return (*pin)->knows_disk() ? RootFolder::OtherDisk : RootFolder::AsRecorded;
        case fsops::AnchorState::Moved:
            return RootFolder::Changed;
        default:
            return RootFolder::AsRecorded;
    }
}

Result<bool> root_on_other_disk(Connection& conn, std::string_view root_path) {
    auto now = root_folder_now(conn, root_path);
    if (!now) return fail(now.error());
    return *now == RootFolder::OtherDisk;
}

namespace {

// A path with no root row gives no value and so reads as false, the same as a root without the
// mark.
Result<bool> root_taking(Connection& conn, std::string_view root_path) {
    auto v = conn.query_int64("SELECT pin_taken_at IS NOT NULL FROM roots WHERE path = ?1", root_path);
    if (!v) return fail(v.error());
    return v->value_or(0) != 0;
}

Status mark_root_taking(Connection& conn, std::string_view root_path, int64_t now) {
    auto r = conn.execute("UPDATE roots SET pin_taken_at = ?2 WHERE path = ?1", root_path, now);
    if (!r) return fail(r.error());
    return {};
}

}  // namespace

// True while the asset rows may describe another folder than the one now at the path. A failed
// query or a set mark is returned at once; only without the mark is the disk looked at.
Result<bool> root_rows_not_current(Connection& conn, std::string_view root_path) {
    auto taking = root_taking(conn, root_path);
    if (!taking || *taking) return taking;
    auto now = root_folder_now(conn, root_path);
    if (!now) return fail(now.error());
    return *now != RootFolder::AsRecorded;
}

// Brings the stored pin up to date with the folder. A missing pin is written, and a pin without
// its disk is completed if the folder is still the same; neither sets the taking mark, as no
// change of folder was seen. If the folder moved or lies on another known disk, the new one is
// pinned and the mark is set, because the rows still come from the old one.
Status record_scanned_root(Connection& conn, std::string_view root_path, int64_t now) {
    auto pin = root_pin(conn, root_path);
    if (!pin) return fail(pin.error());
    const std::string path(root_path);
    bool taken_anew = false;
    if (*pin) {
        const auto state = fsops::anchor_state(fsops::Anchor::pinned(path, **pin));
        taken_anew = state == fsops::AnchorState::Moved ||
                     (state == fsops::AnchorState::OtherDisk && (*pin)->knows_disk());
        const bool less_known = !(*pin)->knows_disk() && state == fsops::AnchorState::Present;
        // Also leaves the pin alone when the anchor cannot be confirmed, for example OtherDisk
        // with a pin that does not know its disk.
        if (!taken_anew && !less_known) return {};
    }
    auto folder = fsops::pin_folder_whole(path);
    if (!folder) return {};  // not reached without a link: the walk says what it meets
    if (auto s = accept_root_pin(conn, path, *folder); !s) return s;
    return taken_anew ? mark_root_taking(conn, path, now) : Status{};
}

Result<std::vector<std::string>> list_root_paths(Connection& conn) {
    auto st = conn.prepare_cached("SELECT path FROM roots ORDER BY path");
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        out.push_back(st->text(0));
    }
    return out;
}

// Reads the rows first, then asks the disk and the database about each root. For an unreachable
// root the other checks are skipped, so `other_disk`, `changed` and `taking` keep their defaults
// and only `online` tells that something is wrong. The first error ends the whole listing.
Result<std::vector<RootRow>> list_roots(Connection& conn, RootAssetCounts counts) {
    std::vector<RootRow> roots;
    {
        // The block ends this statement before the queries for each root begin.
        auto st = conn.prepare(std::string("SELECT ") + kRootColumns + " FROM roots ORDER BY path");
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            auto row = read_root_row(*st);
            if (!row) return fail(row.error());
            roots.push_back(std::move(*row));
        }
    }
    for (auto& r : roots) {
        auto online = root_is_reachable(conn, r.path);
        if (!online) return fail(online.error());
        if (*online) {
            auto folder = root_folder_now(conn, r.path);
            if (!folder) return fail(folder.error());
            r.other_disk = *folder == RootFolder::OtherDisk;
            r.changed = *folder == RootFolder::Changed;
            auto taking = root_taking(conn, r.path);
            if (!taking) return fail(taking.error());
            r.taking = *taking;
        }
        r.online = *online && !r.other_disk && !r.changed && !r.taking;
        // Skips a count over the root's whole path range; `asset_count` then keeps its default and
        // must not be read as a result.
        if (counts == RootAssetCounts::Left) continue;
        auto [lower, upper] = folder_prefix_range(r.path);
        // The photos the root's folder shows: a file in the Trash keeps its row
        // for the undo, marked missing, but is no photo of the root's any more;
        // while its folder is not there its lists keep every other row (its
        // disk cannot tell a file gone), and so does its count.
        struct stat folder {};
        const bool listed_whole = ::stat(r.path.c_str(), &folder) != 0 || !S_ISDIR(folder.st_mode);
        static const std::string kListedWhole = fmt::format(
            "SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2 AND (status <> 'missing' "
            "OR NOT {})",
            IN_TRASH_SQL);
        // With 10 rows, 3 of them missing and 1 of those in the Trash, the whole listing counts 9
        // and the ordinary one 7.
        auto st = conn.prepare(
            listed_whole ? kListedWhole
                         : "SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2 AND status <> 'missing'");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(lower, upper); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        r.asset_count = *has ? st->int64(0) : 0;
    }
    return roots;
}

namespace {

// One root by a unique column.
template <typename Key>
Result<std::optional<RootRow>> load_root_where(Connection& conn, const char* column,
                                               const Key& key) {
    // `column` becomes part of the SQL text, so it must be a literal from this code, as "id" and
    // "path" are; only the key is bound. Just the first row is read, which is why the column has
    // to be unique.
    auto st = conn.prepare_cached(std::string("SELECT ") + kRootColumns + " FROM roots WHERE " +
                                  column + " = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, key); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<RootRow>{};
    auto row = read_root_row(*st);
    if (!row) return fail(row.error());
    return std::optional<RootRow>(std::move(*row));
}

}  // namespace

Result<std::optional<RootRow>> load_root_by_id(Connection& conn, int64_t id) {
    return load_root_where(conn, "id", id);
}

// Unlike the overload without an order, this one fails on a path that is not text. With any order
// but ByPath the sequence is whatever SQLite yields, so callers must not depend on it.
Result<std::vector<std::string>> list_root_paths(Connection& conn, RootPathOrder order) {
    auto st = conn.prepare_cached(order == RootPathOrder::ByPath
                                      ? "SELECT path FROM roots ORDER BY path"
                                      : "SELECT path FROM roots");
    if (!st) return fail(st.error());
    std::vector<std::string> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        auto path = st->opt_text(0);
        if (!path) return fail(AppError::database(SQLITE_MISMATCH, "root path is not text"));
        out.push_back(std::move(*path));
    }
    return out;
}

// The view given to `each` points into SQLite's own buffer and ends with the next step, so a
// callback that keeps a path must copy it. The callback runs while the statement is still open.
// Rows with a NULL path are skipped.
Status each_asset_path(Connection& conn, const std::function<void(std::string_view)>& each) {
    auto st = conn.prepare("SELECT path FROM assets ORDER BY path");
    if (!st) return fail(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(st->raw(), 0));
        if (text) each(std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(st->raw(), 0))));
    }
}

Result<bool> is_inside_library_root(Connection& conn, std::string_view path) {
    // Only the paths: counting every root's assets for a yes-or-no answer costs a
    // pass over the whole index per call.
    auto st = conn.prepare_cached("SELECT path FROM roots");
    if (!st) return fail(st.error());
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return false;
        std::string root = st->text(0);
        // The root itself counts as inside. The comparison is purely textual: links and ".." are
        // not resolved, so the path must already be in the form in which roots are stored.
        if (path == root || starts_with(path, folder_prefix(root))) return true;
    }
}

Result<bool> is_root_path(Connection& conn, std::string_view path) {
    auto v = conn.query_int64("SELECT 1 FROM roots WHERE path = ?1", path);
    if (!v) return fail(v.error());
    return v->has_value();
}

// Finds roots strictly below the folder; a root that is the folder itself lies outside the range,
// and is_root_path answers for that.
Result<bool> has_root_inside(Connection& conn, std::string_view folder) {
    auto [lo, hi] = folder_prefix_range(folder);
    auto v = conn.query_int64("SELECT 1 FROM roots WHERE path >= ?1 AND path < ?2 LIMIT 1", lo, hi);
    if (!v) return fail(v.error());
    return v->has_value();
}

namespace {

Result<std::optional<RootRow>> load_root_by_path(Connection& conn, const std::string& path) {
    return load_root_where(conn, "path", path);
}

}  // namespace

namespace {

// The path of a folder whose identity is known: reached from "/" without a link,
// it must be that folder. Its text is kept (a link would make it another path).
Result<std::string> path_of_known_folder(std::string_view path, const fsops::FileId& folder) {
    std::string given(path);
    while (given.size() > 1 && given.back() == '/') given.pop_back();
    // NotFound gets its own message and other failures pass through unchanged, except
    // InvalidArgument, which falls through to the check below.
    auto now = fsops::pin_folder(given);
    if (!now) {
        if (now.error().kind() == ErrorKind::NotFound)
            return fail(AppError::invalid_argument("目录不可访问：" + now.error().text()));
        if (now.error().kind() != ErrorKind::InvalidArgument) return fail(now.error());
    }
    // `now` can hold only an InvalidArgument error here. It is answered like a differing identity:
    // the path no longer leads to the known folder.
    if (!now || !(*now == folder))
        return fail(AppError::invalid_argument(fsops::kAnchorMoved + given));
    return given;
}

}  // namespace

// Settles the path first, either by confirming the known `folder` or by resolving links with
// realpath, and then checks and pins what is there. A path that is already a root is pinned anew
// and returned; a new one must not overlap a running removal or another root. The returned row's
// `asset_count` is not computed in either case.
Result<RootRow> add_root(Connection& conn, std::string_view path, int64_t now,
                         const fsops::FileId* folder) {
    std::string canonical;
    if (folder) {
        auto known = path_of_known_folder(path, *folder);
        if (!known) return fail(known.error());
        canonical = std::move(*known);
    } else {
        std::string given(path);
        char* resolved = ::realpath(given.c_str(), nullptr);
        if (!resolved) {
            // Saved at once, since building the message may change errno.
            int err = errno;
            return fail(AppError::invalid_argument(std::string("目录不可访问：") +
                                                   std::generic_category().message(err)));
        }
        canonical = resolved;
        std::free(resolved);
    }
    if (!is_directory(canonical)) return fail(AppError::invalid_argument("只能添加文件夹"));
    if (canonical == "/") return fail(AppError::invalid_argument("不能把整个磁盘添加为图库来源"));
    // A folder whose path is not UTF-8 would be stored with replacement characters:
    // the stored path would name no folder, and two such folders would share one row.
    if (!is_valid_utf8(canonical))
        return fail(AppError::invalid_argument("文件夹路径里有无法识别的字符，不能添加为图库来源"));

    // What the folder is, recorded with it: a file operation later refuses the
    // folder at this path when it is no longer this one.
    auto pin = fsops::pin_folder_whole(canonical);
    if (!pin) return fail(pin.error());
    // Compared a second time because the folder could have been replaced since
    // path_of_known_folder looked at it.
    if (folder && !(pin->id == *folder)) return fail(AppError::invalid_argument(fsops::kAnchorMoved + canonical));

    auto existing = load_root_by_path(conn, canonical);
    if (!existing) return fail(existing.error());
    if (*existing) {
        // Added again: the user points at the folder now at this path. The rows
        // are still the folder's that was there until a scan reads this one.
        auto before = root_folder_now(conn, canonical);
        if (!before) return fail(before.error());
        // `before` has to be read ahead of this: once the new pin is stored, the folder matches it
        // and the change could no longer be seen.
        if (auto s = set_root_pin(conn, canonical, *pin); !s) return fail(s.error());
        if (*before != RootFolder::AsRecorded)
            if (auto s = mark_root_taking(conn, canonical, now); !s) return fail(s.error());
        // Read back rather than derived from `before`, because the mark may remain from an earlier
        // change that no completed scan has settled.
        auto taking = root_taking(conn, canonical);
        if (!taking) return fail(taking.error());
        RootRow out = std::move(**existing);
        out.taking = *taking;
        out.online = !out.taking;
        return out;
    }

    // The rows of a folder being removed are deleted batch after batch: a root
    // over them now would lose the rows its scan writes there meanwhile.
    auto removing = root_removal_overlapping(conn, canonical);
    if (!removing) return fail(removing.error());
    if (*removing)
        return fail(AppError::invalid_argument("「" + root_display_name(**removing) +
                                               "」正在从图库移除，等移除完成后再添加"));

    // Roots may not nest in either direction, or one asset would fall into two path ranges. With
    // "/a/b" as a root, both "/a/b/c" and "/a" are refused, while "/a/bc" is accepted. An equal
    // path was handled above.
    auto roots = list_roots(conn, RootAssetCounts::Left);
    if (!roots) return fail(roots.error());
    for (const auto& r : *roots) {
        if (starts_with(canonical, folder_prefix(r.path)))
            return fail(AppError::invalid_argument("这个文件夹已经在「" +
                                                   root_display_name(r.path) + "」里面了"));
        if (starts_with(r.path, folder_prefix(canonical)))
            return fail(AppError::invalid_argument("「" + root_display_name(r.path) +
                                                   "」已经是一个来源，不能再把它的上级目录加进来"));
    }

    // SQLite integers are signed, so the casts keep the bits and an inode number of 2^63 or more
    // is stored as a negative value; a reader has to cast it back.
    auto ins = db_execute(conn,
                          "INSERT INTO roots (path, enabled, added_at, pin_dev, pin_ino) "
                          "VALUES (?1, 1, ?2, ?3, ?4)",
                          canonical, now, static_cast<int64_t>(pin->id.dev),
                          static_cast<int64_t>(pin->id.ino));
    if (!ins) return fail(ins.error());
    if (auto s = accept_root_pin(conn, canonical, *pin); !s) return fail(s.error());
    // Relies on the INSERT into `roots` still being the connection's latest; another insert placed
    // between them would make this load the wrong id.
    auto row = load_root_by_id(conn, last_insert_rowid(conn));
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::internal("刚写入的来源目录读不回来"));
    RootRow out = std::move(**row);
    out.online = is_directory(out.path);
    out.asset_count = 0;
    return out;
}

// Only the state 'done' clears the taking mark; after any other outcome the rows may still be the
// former folder's, so it stays. An unknown `root_id` updates nothing and still counts as success.
Status record_root_scan_result(Connection& conn, int64_t root_id, std::string_view state,
                               std::optional<std::string_view> error, int64_t at) {
    auto r = conn.execute(
        "UPDATE roots SET last_scanned_at = ?2, last_scan_state = ?3, last_scan_error = ?4, "
        "pin_taken_at = CASE WHEN ?3 = 'done' THEN NULL ELSE pin_taken_at END WHERE id = ?1",
        root_id, at, state, error);
    if (!r) return fail(r.error());
    return {};
}

Result<uint64_t> volume_free_bytes(std::string_view path) {
    // The free space of the nearest part of the path that exists, asked in one
    // look per part: a folder that goes away between two looks only sends the
    // walk one step up.
    std::string p(path);
    struct statvfs vfs {};
    while (true) {
        // An embedded NUL would cut the C string short and ask about a different path, so such a
        // part is passed over and the walk goes up.
        if (p.find('\0') == std::string::npos && !p.empty()) {
            if (::statvfs(p.c_str(), &vfs) == 0) break;
        }
        std::string_view t = trim_trailing_slashes(p);
        // Nothing is left to climb to: the input was empty, or "/" itself could not be queried. A
        // relative path such as "a/b" tries "a" and then fails below, never reaching the current
        // directory.
        if (t.empty()) return fail(AppError::not_found("路径不存在：" + std::string(path)));
        auto slash = t.rfind('/');
        if (slash == std::string_view::npos)
            return fail(AppError::not_found("路径不存在：" + std::string(path)));
        // The parent of "/a" must be "/"; cutting at the slash would leave an empty string.
        p = slash == 0 ? "/" : std::string(t.substr(0, slash));
    }
    // f_bavail counts blocks of f_frsize bytes that unprivileged processes may use, so 1000 blocks
    // of 4096 give 4096000. f_bsize stands in when f_frsize is zero. The cast makes the
    // multiplication 64 bits wide.
    uint64_t unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    return static_cast<uint64_t>(vfs.f_bavail) * unit;
}

// Follows links, so a dangling link does not exist here. Any stat failure gives false, including a
// parent folder that may not be searched.
bool path_exists(std::string_view path) {
    std::string p(path);
    if (p.empty() || p.find('\0') != std::string::npos) return false;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

}  // namespace tavrin::index
