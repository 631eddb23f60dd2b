/*
 * Describes folders as destinations, lists and pins them, browses their subfolders, and creates or
 * renames folders on request. Destination paths are trimmed and resolved first, so that links and
 * extra slashes do not give one folder two names, and stored targets are then matched by plain
 * text comparison. Listing, inspecting, pinning and creating all answer through
 * build_destination_info and destination_json, so the page reads one shape. Index work runs under
 * the database lock through `locked`; creation and rename check the scope under that lock, let it
 * go, and only then change the disk.
 */
#include "commands/destinations.hpp"

#include <fmt/format.h>
#include <glib.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "commands/folder_rename.hpp"
#include "commands/roots.hpp"
#include "folders/rename.hpp"
#include "fsops/beneath.hpp"
#include "fsops/folder_listing.hpp"
#include "fsops/volumes.hpp"
#include "index/anchors.hpp"
#include "index/app_state.hpp"
#include "index/folder_tree.hpp"
#include "index/managed_folders.hpp"
#include "index/organize_targets.hpp"
#include "index/roots.hpp"
#include "lib/json.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "organize/batch_gate.hpp"
#include "scan/tables.hpp"
#include "shell/dialogs.hpp"

namespace tavrin::commands {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kUnpinnedListed = 6;
constexpr std::size_t kMaxNameBytes = 255;  // one name of a path, as the file systems take it
constexpr const char* kCreateOutside = "只能在图库来源或整理目标文件夹里新建文件夹";
constexpr const char* kRenameOutside = "只能重命名图库来源或整理目标文件夹里的文件夹";
// Uses realpath, which follows links and removes "." and ".." parts, so the path has to exist.
// `err` may be null and is written only on failure.
std::optional<std::string> resolve(const std::string& p, int* err = nullptr) {
    // A NUL would end the C string early: "/a", NUL, "b" would resolve as "/a", another path than
    // the one given.
    if (p.find('\0') != std::string::npos) {
        if (err) *err = EINVAL;
        return std::nullopt;
    }
    // With a null buffer realpath allocates the result itself, so it is copied and then released
    // with free.
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) {
        if (err) *err = errno;
        return std::nullopt;
    }
    std::string out(r);
    std::free(r);
    return out;
}

// Keeps one slash when nothing else is left: "/a/b//" becomes "/a/b", "///" becomes "/", and an
// empty string stays empty.
std::string strip_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    if (!s.empty() && s.find_first_not_of('/') == std::string::npos) return "/";
    return s;
}

// Full Unicode lower-case mapping ("İ" grows, "ẞ" folds), as the listing order wants.
std::string full_lower(const std::string& s) {
    // GLib returns a new buffer that has to be released with g_free, hence the copy before it
    // goes.
    gchar* l = g_utf8_strdown(s.c_str(), static_cast<gssize>(s.size()));
    if (!l) return s;
    std::string out(l);
    g_free(l);
    return out;
}

// Runs `work` with the database lock held until it returns, or answers with the lock's error
// without calling it. make_folder_beneath takes the lock itself, so folders_create calls it
// between two `locked` calls and not inside one.
template <typename F>
Reply locked(const Context& cx, F&& work) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return db.error();
    return work(**db);
}

}  // namespace

Result<std::vector<OrganizeTarget>> load_organize_targets(index::Connection& conn) {
    return index::list_organize_targets(conn, kUnpinnedListed);
}

// An absolute path that cannot be resolved, such as that of a removed folder, keeps its text, so a
// stored target can still be found by it: "/gone/dir/" gives "/gone/dir". A relative path is never
// resolved against the working directory; "photos//" just becomes "photos".
std::string normalize_destination_path(std::string_view path) {
    std::string t(trim_unicode(path));
    if (!t.empty() && t.front() == '/') {
        if (auto r = resolve(t))
            t = to_utf8_lossy(*r);
        else
            t = to_utf8_lossy(t);
        return strip_trailing_slashes(t);
    }
    while (!t.empty() && t.back() == '/') t.pop_back();
    return t;
}

bool has_child_folders(const std::string& folder) {
    auto dir = fsops::open_folder(folder);
    // A folder that cannot be opened is reported as having no children, not as an error.
    if (!dir) return false;
    bool found = false;
    fsops::each_child_dir(std::move(*dir), [&](const fsops::ChildDir& d) {
        // Returning false ends the walk at the first folder that counts, so a large folder need
        // not be read to its end.
        found = !scan::is_skipped_dir_name(d.name);
        return !found;
    });
    return found;
}

// Only a failed library-root lookup fails the whole description. A missing folder, an unknown
// count or unknown free space leaves the defaults in place, so the page can still show the entry.
// `path` is used as given; callers normalize it first where it has to match a stored target.
Result<DestinationInfo> build_destination_info(index::Connection& conn, const std::string& path,
                                               const std::optional<OrganizeTarget>& target) {
    DestinationInfo d;
    d.path = path;
    struct stat st {};
    // stat follows links, so a link to a folder counts as a folder. When it fails, `exists`,
    // `is_dir` and `writable` stay false, and the lookups below that need a folder are skipped.
    if (path.find('\0') == std::string::npos && ::stat(path.c_str(), &st) == 0) {
        d.exists = true;
        d.is_dir = S_ISDIR(st.st_mode);
        // Set when any of the owner, group or other write bits is on: mode 0755 gives true, 0555
        // gives false. It describes the mode bits, not the rights of this process.
        d.writable = (st.st_mode & 0222) != 0;
    }
    auto inside = index::is_inside_library_root(conn, path);
    if (!inside) return fail(inside.error());
    d.in_library = *inside;
    if (d.in_library && d.is_dir) {
        // Without an answer the count stays 0 and the covers stay empty.
        if (auto cc = index::folder_count_and_covers(conn, path)) {
            d.asset_count = cc->count;
            d.cover_ids = std::move(cc->cover_ids);
        }
    }
    if (target && target->label) {
        d.name = *target->label;
        d.label = target->label;
    } else {
        // Without a label the last part of the path is the name: "/photos/2024/" gives "2024".
        std::string trimmed = path;
        while (!trimmed.empty() && trimmed.back() == '/') trimmed.pop_back();
        auto slash = trimmed.rfind('/');
        d.name = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        if (d.name.empty()) d.name = trimmed;
    }
    if (d.is_dir) {
        // Left unset when the volume does not tell, so that unknown does not look like a full disk
        // with 0 bytes.
        if (auto f = index::volume_free_bytes(path)) d.free_bytes = *f;
        d.has_children = has_child_folders(path);
    }
    if (target) {
        d.pinned = target->pinned;
        d.last_used_at = target->last_used_at;
        d.use_count = target->use_count;
        // A pinned target is never also recent, so the page can show the two groups without an
        // entry in both.
        d.recent = target->last_used_at.has_value() && !target->pinned;
    }
    return d;
}

// Gives one entry for each path, in the order given, repeats included. A path that matches none of
// the loaded targets is still described, but without label, pin or use count. The first failed
// description ends the whole call; a missing folder is not such a failure.
Result<std::vector<DestinationInfo>> inspect_destination_paths(
    index::Connection& conn, const std::vector<std::string>& paths) {
    auto targets = load_organize_targets(conn);
    if (!targets) return fail(targets.error());
    std::vector<DestinationInfo> out;
    for (const auto& p : paths) {
        std::string n = normalize_destination_path(p);
        std::optional<OrganizeTarget> found;
        for (const auto& t : *targets)
            if (t.path == n) {
                found = t;
                break;
            }
        auto info = build_destination_info(conn, n, found);
        if (!info) return fail(info.error());
        out.push_back(std::move(*info));
    }
    return out;
}

// Unlike normalize_destination_path this refuses a path that does not resolve, and the message
// carries the system's reason. A plain file passes too, so callers that need a folder check
// is_directory afterwards.
Result<std::string> validate_destination_dir(std::string_view path) {
    std::string t(trim_unicode(path));
    if (t.empty() || t.front() != '/')
        return fail(AppError::invalid_argument("目标必须是绝对路径"));
    int err = 0;
    auto r = resolve(t, &err);
    if (!r)
        return fail(
            AppError::invalid_argument(fmt::format("目标文件夹不可访问：{}", std::strerror(err))));
    return to_utf8_lossy(*r);
}

Status check_destination_rules(std::string_view path) {
    // Looked for in the untrimmed text, before any call that would read the path only up to the
    // NUL.
    if (path.find('\0') != std::string_view::npos)
        return fail(AppError::invalid_argument("目标文件夹不可访问：路径里有空字符"));
    std::string t(trim_unicode(path));
    if (t.empty() || t.front() != '/')
        return fail(AppError::invalid_argument("目标必须是绝对路径"));
    // Measures each part between slashes in bytes, not characters: a name of 86 Chinese characters
    // at 3 bytes each is 258 bytes and is refused. Empty parts, as before the leading slash, have
    // length 0 and pass.
    for (std::size_t start = 0; start < t.size();) {
        std::size_t slash = t.find('/', start);
        std::size_t end = slash == std::string::npos ? t.size() : slash;
        if (end - start > kMaxNameBytes)
            return fail(AppError::invalid_argument("目标文件夹名太长：每一级最多 255 字节"));
        start = end + 1;
    }
    std::string real = t;
    // A folder that does not exist yet cannot be resolved, so the remaining rules are then applied
    // to the text as given. When it does resolve, a link to "/" is refused like "/" itself.
    if (auto r = resolve(t)) real = *r;
    if (strip_trailing_slashes(real) == "/")
        return fail(AppError::invalid_argument("不能把整个磁盘作为目标文件夹"));
    if (fsops::on_pseudo_filesystem(real))
        return fail(AppError::invalid_argument("不能把系统的虚拟文件系统作为目标文件夹"));
    return {};
}

// The kernel's file systems are refused first, even where a root or destination would contain
// them. A lookup error is passed on as it is, so `refusal` always means that the folder is out of
// scope and not that the index failed.
Status check_folder_scope(index::Connection& conn, const std::string& resolved,
                          std::string_view refusal) {
    if (fsops::on_pseudo_filesystem(resolved))
        return fail(AppError::invalid_argument(std::string(refusal)));
    auto in_root = index::is_inside_library_root(conn, resolved);
    if (!in_root) return fail(in_root.error());
    if (*in_root) return {};
    auto in_target = index::is_inside_kept_destination(conn, resolved);
    if (!in_target) return fail(in_target.error());
    if (*in_target) return {};
    return fail(AppError::invalid_argument(std::string(refusal)));
}

Json destination_json(const DestinationInfo& d) {
    Json o = Json::object();
    o["path"] = d.path;
    o["name"] = d.name;
    o["label"] = json_or_null(d.label);
    o["exists"] = d.exists;
    o["isDir"] = d.is_dir;
    o["writable"] = d.writable;
    // Follows `is_dir` and not `exists`: a plain file at the path gives exists true and online
    // false.
    o["online"] = d.is_dir;
    o["freeBytes"] = json_or_null(d.free_bytes);
    o["inLibrary"] = d.in_library;
    o["assetCount"] = d.asset_count;
    o["coverIds"] = d.cover_ids;
    o["hasChildren"] = d.has_children;
    o["pinned"] = d.pinned;
    o["recent"] = d.recent;
    o["lastUsedAt"] = json_or_null(d.last_used_at);
    o["useCount"] = d.use_count;
    return o;
}

namespace entry {

namespace {
Reply destination_list_reply(const Result<std::vector<DestinationInfo>>& list) {
    if (!list) return list.error();
    Json out = Json::array();
    for (const auto& d : *list) out.push_back(destination_json(d));
    return out;
}
}  // namespace

Reply destinations_list(const Context& cx, const CommandArgs&) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto targets = load_organize_targets(conn);
        if (!targets) return targets.error();
        std::vector<std::string> paths;
        // Only the paths are handed on; inspect_destination_paths loads the targets again and
        // matches them by path to fill in label and use.
        for (const auto& t : *targets) paths.push_back(t.path);
        return destination_list_reply(inspect_destination_paths(conn, paths));
    });
}

Reply destinations_inspect(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        return destination_list_reply(inspect_destination_paths(conn, args.texts("paths")));
    });
}

Reply destinations_browse(const Context& cx, const CommandArgs& args) {
    // Subfolders without assets are listed unless the page asks to leave them out.
    bool include_empty = args.opt_boolean("includeEmpty").value_or(true);
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto parent = validate_destination_dir(args.text("path"));
        if (!parent) return parent.error();
        // validate_destination_dir also accepts a file, which has no children to list.
        if (!is_directory(*parent)) return AppError::invalid_argument("目标不是文件夹");
        auto dir = fsops::open_folder(*parent);
        if (!dir) return dir.error();
        auto inside = index::is_inside_library_root(conn, *parent);
        if (!inside) return inside.error();
        struct Child {
            std::string key;
            Json json;
        };
        std::vector<Child> kept;
        // Empty for the root, so that its children become "/name" and not "//name".
        const std::string base = *parent == "/" ? "" : *parent;
        fsops::each_child_dir(std::move(*dir), [&](const fsops::ChildDir& d) {
            if (scan::is_skipped_dir_name(d.name)) return true;
            std::string path = base + "/" + d.name;
            index::FolderAssets assets;
            if (*inside)
                if (auto cc = index::folder_count_and_covers(conn, path)) assets = std::move(*cc);
            if (!include_empty && assets.count <= 0) return true;
            Json o = Json::object();
            o["path"] = path;
            o["name"] = d.name;
            o["count"] = assets.count;
            o["coverIds"] = assets.cover_ids;
            // Opened by the raw name, while the page gets `d.name`: the file system needs the
            // exact bytes of the entry.
            o["hasChildren"] = has_child_folders(base + "/" + std::string(d.raw));
            o["offline"] = false;
            kept.push_back(Child{full_lower(d.name), std::move(o)});
            return true;
        });
        // Names that are equal in lower case, such as "Photos" and "photos", keep the order in
        // which the folder was read.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const Child& a, const Child& b) { return a.key < b.key; });
        Json out = Json::array();
        for (auto& c : kept) out.push_back(std::move(c.json));
        return out;
    });
}

Reply destinations_pin(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        const std::string& given = args.text("path");
        auto path = validate_destination_dir(given);
        if (!path) return path.error();
        // Run on the resolved path, so the stored target is the real folder and not a link to it.
        if (auto rules = check_destination_rules(*path); !rules) return rules.error();
        if (auto pinned = index::pin_organize_target(conn, *path, args.opt_text("label")); !pinned)
            return pinned.error();
        // Read back so that the reply carries the label and use count as stored. Normalizing
        // `given` leads to the same resolved text that was pinned.
        auto row = index::find_organize_target(conn, normalize_destination_path(given));
        if (!row) return row.error();
        auto info = *row ? build_destination_info(conn, (*row)->path, *row)
                         : build_destination_info(conn, given, std::nullopt);
        if (!info) return info.error();
        return destination_json(*info);
    });
}

Reply destinations_unpin(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        // Normalized but not validated, so a target whose folder has been removed can still be
        // unpinned.
        auto r = index::unpin_organize_target(conn, normalize_destination_path(args.text("path")));
        if (!r) return r.error();
        return Json(nullptr);
    });
}

namespace {

// The new folder is made relative to its parent, reached from the library root
// or destination that holds it without following a link.
Status make_folder_beneath(const Context& cx, const std::string& target) {
    // Filled under the lock and used after it: the inner block ends before the folder is opened or
    // made, so slow disks do not hold up the database.
    std::vector<fsops::Anchor> anchors;
    {
        AppState& state = cx.state;
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto found = index::write_anchors(**db);
        if (!found) return fail(found.error());
        anchors = std::move(*found);
    }
    auto entry = fsops::open_entry(
        {fsops::anchor_for(fs::path(target).parent_path(), anchors), target},
        fsops::Missing::Refuse);
    if (!entry) return fail(entry.error());
    return fsops::make_dir_entry(*entry);
}

}  // namespace

Reply folders_create(const Context& cx, const CommandArgs& args) {
    auto parent = validate_destination_dir(args.text("parent"));
    if (!parent) return parent.error();
    if (!is_directory(*parent)) return AppError::invalid_argument("上级目录不存在");
    // Checked on the resolved parent: a link inside a root that leads out of it
    // leads out of what the user chose.
    // A parent picked in the folder dialog is the user's own choice as much as a
    // root or a destination is (the free board creates its targets there).
    Reply scope = locked(cx, [&](index::Connection& conn) -> Reply {
        // Asked first, so a picked folder passes without any index lookup. The null reply only
        // means "allowed"; its value is not read.
        if (shell::inside_picked_folder(*parent)) return Json(nullptr);
        if (auto s = check_folder_scope(conn, *parent, kCreateOutside); !s) return s.error();
        return Json(nullptr);
    });
    if (!scope.ok()) return scope;
    auto name = folders::check_folder_name(args.text("name"));
    if (!name) return name.error();
    // For parent "/" the prefix is empty, giving "/name"; for "/photos" it gives "/photos/name".
    std::string target = (*parent == "/" ? "" : *parent) + "/" + *name;
    if (index::path_exists(target)) return AppError::invalid_argument("同名文件夹已经存在");
    // The system would read the name only up to a NUL and create a folder the user
    // never named.
    if (name->find('\0') != std::string::npos)
        return AppError::invalid_argument(fmt::format("创建文件夹失败：{}", std::strerror(EINVAL)));
    if (auto made = make_folder_beneath(cx, target); !made) return made.error();
    return locked(cx, [&](index::Connection& conn) -> Reply {
        // Recorded only once the folder is on disk, so a refused or failed creation leaves no
        // record behind.
        if (auto r = index::record_managed_folder(conn, target, now_unix_secs()); !r)
            return r.error();
        auto info = build_destination_info(conn, target, std::nullopt);
        if (!info) return info.error();
        return destination_json(*info);
    });
}

Reply folders_rename_preview(const Context& cx, const CommandArgs& args) {
    return locked(cx, [&](index::Connection& conn) -> Reply {
        auto p = folders::check_folder_rename(conn, args.text("path"), args.text("name"));
        if (!p) return p.error();
        // A blocked rename says why it cannot go ahead; the scope is asked of
        // the ones that could.
        if (!p->blocked)
            if (auto s = check_folder_scope(conn, p->path, kRenameOutside); !s) return s.error();
        return commands::to_json(*p);
    });
}

// The scope is settled before the gate is asked for, so a refused folder never takes it. A blocked
// rename passes this step without a scope check and goes on to rename_folder, which works from the
// page's arguments again and gives the final answer.
Reply folders_rename(const Context& cx, const CommandArgs& args) {
    Reply scope = locked(cx, [&](index::Connection& conn) -> Reply {
        auto p = folders::check_folder_rename(conn, args.text("path"), args.text("name"));
        if (!p) return p.error();
        if (!p->blocked)
            if (auto s = check_folder_scope(conn, p->path, kRenameOutside); !s) return s.error();
        return Json(nullptr);
    });
    if (!scope.ok()) return scope;
    AppState& state = cx.state;
    // Kept in a local until the function returns, so the gate covers the whole rename. When it is
    // refused, nothing has been changed yet.
    auto gate = organize::begin_batch_operation(cx.jobs.batch);
    if (!gate) return gate.error();
    auto r = folders::rename_folder(state, cx.jobs.folders, args.text("path"), args.text("name"),
                                    now_unix_secs());
    if (!r) return r.error();
    return commands::to_json(*r);
}

// Takes the same batch gate as folders_rename before it touches anything, so the two obey one rule
// about running beside other batch work.
Reply folders_rename_undo(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto gate = organize::begin_batch_operation(cx.jobs.batch);
    if (!gate) return gate.error();
    auto r =
        folders::undo_folder_rename(state, cx.jobs.folders, args.integer("id"), now_unix_secs());
    if (!r) return r.error();
    return commands::to_json(*r);
}

}  // namespace entry

}  // namespace tavrin::commands
