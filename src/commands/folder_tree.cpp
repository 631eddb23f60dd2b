/*
 * Lists the direct child folders of one folder in a root. The requested path is checked as text,
 * then opened: if it opens, the names come from the disk, otherwise from the index. Counts, covers
 * and the deeper flag come from the index in both cases, and a folder without counted assets stays
 * only when it is managed. The rows are then sorted by lower-cased name and written as JSON.
 */
#include "commands/navigation.hpp"

#include <algorithm>
#include <set>
#include <string_view>
#include <utility>

#include "fsops/folder_listing.hpp"
#include "index/app_state.hpp"
#include "index/folder_tree.hpp"
#include "index/managed_folders.hpp"
#include "index/roots.hpp"
#include "lib/unicode.hpp"
#include "scan/tables.hpp"

namespace tavrin::commands {

namespace {

// SQLite's NOCASE order: ASCII letters folded, then bytes.
bool ascii_fold_less(std::string_view a, std::string_view b) {
    const std::size_t n = std::min(a.size(), b.size());
    for (std::size_t i = 0; i < n; ++i) {
        auto fold = [](char c) {
            // The cast makes bytes above 0x7F sort after ASCII; where char is signed they would
            // compare as negative and come first.
            return static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        };
        if (fold(a[i]) != fold(b[i])) return fold(a[i]) < fold(b[i]);
    }
    // Equal over the shared length, so the shorter goes first: "trip" before "Trip2". Names that
    // differ only in ASCII case are not less either way round.
    return a.size() < b.size();
}

// The folder the page asks for, checked to lie in the root: blank is the root.
Result<std::string> folder_in_root(const std::string& root_path,
                                   const std::optional<std::string>& parent_path) {
    std::string folder = parent_path ? std::string(trim_unicode(*parent_path)) : std::string();
    if (folder.empty()) folder = root_path;
    // The prefix ends at a separator, so with the root /pics the sibling /pics2 does not pass as
    // lying inside it.
    const std::string root_prefix = index::folder_prefix(root_path);
    if (folder != root_path && !folder.starts_with(root_prefix))
        return fail(AppError::invalid_argument("文件夹不在这个来源目录里"));
    // The prefix test sees text only, so /pics/../etc would pass it for the root /pics. Here the
    // parts come out as "", "pics", ".." and the third is refused. Whole parts are compared, so a
    // name such as .raw is fine. With `<=` a trailing slash just yields one last empty part.
    for (std::size_t at = 0; at <= folder.size();) {
        std::size_t slash = folder.find('/', at);
        if (slash == std::string::npos) slash = folder.size();
        std::string_view part = std::string_view(folder).substr(at, slash - at);
        if (part == "." || part == "..")
            return fail(AppError::invalid_argument("文件夹路径里不能有 . 或 .."));
        at = slash + 1;
    }
    return folder;
}

}  // namespace

Result<std::vector<FolderChild>> folder_children(AppState& state, int64_t root_id,
                                                 const std::optional<std::string>& parent_path) {
    // The tree only reads: a reader serves it.
    auto guard = read_db(state);
    // The guard lives to the end of the function because `conn` refers into it and is used again
    // for the managed folders.
    if (!guard) return fail(guard.error());
    index::Connection& conn = **guard;
    auto root = index::load_root_by_id(conn, root_id);
    if (!root) return fail(root.error());
    if (!*root) return fail(AppError::not_found("来源目录不存在"));
    const std::string& root_path = (*root)->path;
    auto folder = folder_in_root(root_path, parent_path);
    if (!folder) return fail(folder.error());

    // The folder is opened by its path below the root: /pics/2024 under /pics is passed as
    // "/2024", and the root itself as an empty string.
    auto opened = fsops::open_folder_below(
        root_path, folder->size() > root_path.size()
                       ? std::string_view(*folder).substr(root_path.size())
                       : std::string_view());
    // There are two kinds of failure: an error ends the command, while an empty result means the
    // folder is offline and the index answers instead.
    if (!opened) return fail(opened.error());
    const bool online = opened->has_value();
    const std::string prefix = index::folder_prefix(*folder);

    auto gathered = index::folder_child_stats(conn, *folder, /*present_only=*/online);
    if (!gathered) return fail(gathered.error());
    const std::map<std::string, index::FolderChildStats>& stats = *gathered;

    std::vector<FolderChild> candidates;
    if (online) {
        fsops::each_child_dir(std::move(**opened), [&](const fsops::ChildDir& d) {
            if (scan::is_skipped_dir_name(d.name)) return true;
            FolderChild c;
            c.path = prefix + d.name;
            c.name = d.name;
            candidates.push_back(std::move(c));
            return true;
        });
    } else {
        // Offline the index names the children: without a status filter every
        // gathered name holds assets. Listed by name ignoring ASCII case, equal
        // names in byte order, as SQLite lists them.
        for (const auto& [name, s] : stats) {
            if (s.count <= 0) continue;
            FolderChild c;
            c.name = name;
            c.path = prefix + name;
            c.count = s.count;
            candidates.push_back(std::move(c));
        }
        // The map hands the names over in byte order and the sort is stable, so Foo stays ahead of
        // foo.
        std::stable_sort(candidates.begin(), candidates.end(),
                         [](const FolderChild& x, const FolderChild& y) {
                             return ascii_fold_less(x.name, y.name);
                         });
    }

    auto managed = index::list_managed_folders(conn);
    if (!managed) return fail(managed.error());
    const std::set<std::string> managed_set(managed->begin(), managed->end());

    std::vector<FolderChild> out;
    for (auto& c : candidates) {
        // Three cases: a folder with counted assets takes its index figures; a managed one without
        // them is kept at count 0, with covers and deeper flag if the index has a row; anything
        // else is dropped.
        auto it = stats.find(c.name);
        if (it != stats.end() && it->second.count > 0) {
            c.count = it->second.count;
            c.has_children = it->second.deeper;
            c.cover_ids = it->second.covers;
        } else if (managed_set.contains(c.path)) {
            c.count = 0;
            if (it != stats.end()) {
                c.cover_ids = it->second.covers;
                c.has_children = it->second.deeper;
            } else {
                c.cover_ids.clear();
                c.has_children = false;
            }
        } else {
            continue;
        }
        c.root_id = root_id;
        c.offline = !online;
        // A managed folder further down makes this one expandable even if it holds no assets:
        // /pics/a/b does so for /pics/a. The prefix keeps /pics/a from counting as its own child.
        const std::string below = index::folder_prefix(c.path);
        for (const auto& m : *managed)
            if (m.starts_with(below)) c.has_children = true;
        out.push_back(std::move(c));
    }
    // Each name is lowered once here and not at every comparison. The index leads back to the row,
    // and names equal after lowering keep their candidate order.
    std::vector<std::pair<std::string, std::size_t>> keys;
    keys.reserve(out.size());
    for (std::size_t i = 0; i < out.size(); ++i)
        keys.emplace_back(to_lower_unicode(out[i].name), i);
    std::stable_sort(keys.begin(), keys.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<FolderChild> sorted;
    sorted.reserve(out.size());
    // Each index occurs once in `keys`, so no row is moved from twice.
    for (const auto& k : keys) sorted.push_back(std::move(out[k.second]));
    return sorted;
}

Reply folders_children(const Context& cx, const CommandArgs& args) {
    auto rows = folder_children(cx.state, args.integer("rootId"), args.opt_text("parentPath"));
    if (!rows) return rows.error();
    // A folder with no children to show answers an empty array, not null.
    Json a = Json::array();
    for (const auto& c : *rows) {
        Json o = Json::object();
        o["rootId"] = c.root_id;
        o["path"] = c.path;
        o["name"] = c.name;
        o["count"] = c.count;
        o["coverIds"] = c.cover_ids;
        o["hasChildren"] = c.has_children;
        o["offline"] = c.offline;
        a.push_back(std::move(o));
    }
    return a;
}

}  // namespace tavrin::commands
