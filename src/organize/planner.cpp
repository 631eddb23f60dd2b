/*
 * Works out where each photo of a request would go and under what name, without moving anything.
 * build_plan checks the request, loads the photos under the index lock, drafts a destination for
 * each, lets resolve_name_conflict number the clashing names, and then turns the drafts into items
 * and totals. The last pass takes the resolved names by position, so it must visit the drafts in
 * the same order and pass over the same ones as the numbering did. The preview functions cut the
 * finished item list short, while plan_create_blocking stores the plan whole. Destination folders
 * go through chosen_destination, which holds folders recorded earlier to stricter rules than new
 * ones.
 */
#include "organize/planner.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "diagnostics/library_issues.hpp"
#include "domain/plan_folders.hpp"
#include "domain/templates.hpp"
#include "fsops/volumes.hpp"
#include "fsops/beneath.hpp"
#include "fsops/files.hpp"
#include "index/anchors.hpp"
#include "index/roots.hpp"
#include "lib/time.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "organize/scope.hpp"

namespace tavrin::organize {

namespace {

// Limits on the samples kept in the summary and on the sample ids of each group.
constexpr std::size_t kSampleCount = 20;
constexpr std::size_t kGroupSampleIds = 3;
// The highest number tried for a clashing name before resolve_name_conflict gives up.
constexpr unsigned kMaxNumber = 10000;

// stat follows links, so a link to a folder counts as a folder.
bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists_on_disk(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// realpath allocates the buffer itself when given null, so it is freed here once copied. It
// resolves links and needs the path to exist, which is why a new folder is resolved through its
// parent.
Result<std::string> canonical(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return fail(AppError::invalid_argument("目标文件夹不可访问：" + system_error_text(errno)));
    std::string out(r);
    std::free(r);
    return out;
}

// The test for a trailing slash keeps a root of "/" from giving "//name".
std::string join(const std::string& dir, const std::string& name) {
    if (!dir.empty() && dir.back() == '/') return dir + name;
    return dir + "/" + name;
}

// "/p/a.jpg" gives "/p", "/a.jpg" gives "/" and "a.jpg" gives ".".
std::string parent_of(const std::string& path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// A path ending in a slash gives an empty name; anchored_destination uses that to refuse "/".
std::string file_name_of(const std::string& path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The same path: the same text, or the same components ("a//b" is "a/b").
bool same_path(const std::string& a, const std::string& b) {
    if (a == b) return true;
    // Only a doubled or trailing separator can make different texts the same path.
    auto plain = [](const std::string& p) {
        return p.find("//") == std::string::npos && (p.empty() || p.back() != '/');
    };
    if (plain(a) && plain(b)) return false;
    return std::filesystem::path(a) == std::filesystem::path(b);
}

// The folders a run will make below its destinations: every folder on the way
// to a moving item's folder that is not there now, each once. The destination
// itself is the user's choice, not a folder the run makes, and a run counts it
// so too.
struct NewFolderCount {
    int64_t count = 0;
    // Full paths already looked at, whether they exist or not, so each one is checked on disk and
    // counted at most once.
    std::unordered_set<std::string> seen;

    // With root "/p" and nothing there yet, "2024/05" counts /p/2024/05 and /p/2024. A later
    // "2024/06" counts itself and stops at /p/2024, which has been seen. An empty `relative` is
    // the root itself and counts nothing.
    void add(const std::string& root, const std::string& relative) {
        // Deepest first: a folder seen before had its own way up looked at then.
        for (std::string rel = relative; !rel.empty();) {
            std::string path = join(root, rel);
            if (!seen.insert(path).second) return;
            struct stat st {};
            // lstat does not follow links, so a link standing at this name counts as something
            // already there.
            if (::lstat(path.c_str(), &st) != 0) ++count;
            auto slash = rel.rfind('/');
            rel = slash == std::string::npos ? std::string() : rel.substr(0, slash);
        }
    }
};

// A destination never chosen before: an existing folder, or (`may_be_new`) a new
// folder one level below an existing one (the run creates it), as it resolves
// now; its confirmation records what it is.
Result<std::string> resolved_destination(const std::string& given, bool may_be_new) {
    if (is_directory(given)) return canonical(given);
    if (!may_be_new) return fail(AppError::invalid_argument("目标文件夹不存在：" + given));
    std::string p = given;
    while (p.size() > 1 && p.back() == '/') p.pop_back();
    std::string parent = parent_of(p);
    // A bare name without a slash is refused, because its parent would be ".", the process's
    // working directory. For "/p/new/" the parent is /p, and the result is the resolved /p with
    // "new" joined to it.
    if (p.find('/') != std::string::npos && is_directory(parent)) {
        std::string last = file_name_of(p);
        // Such a last part names no new folder below the parent.
        if (last.empty() || last == "." || last == "..")
            return fail(AppError::invalid_argument("目标文件夹无效：" + given));
        auto base = canonical(parent);
        if (!base) return fail(base.error());
        return join(*base, last);
    }
    return fail(AppError::invalid_argument("目标文件夹不存在：" + given));
}

// The folders chosen before, each with the identity it had then (library roots
// and remembered destinations), and which of them are library roots.
struct ChosenFolders {
    std::vector<fsops::Anchor> anchors;
    std::vector<std::string> roots;

    // Reads both lists through the caller's connection, so build_plan calls it while it holds the
    // index lock.
    static Result<ChosenFolders> load(index::Connection& conn) {
        ChosenFolders out;
        auto anchors = index::write_anchors(conn);
        if (!anchors) return fail(anchors.error());
        out.anchors = std::move(*anchors);
        auto roots = index::list_root_paths(conn, index::RootPathOrder::Stored);
        if (!roots) return fail(roots.error());
        out.roots = std::move(*roots);
        return out;
    }
    // The deepest of them at or above `folder` (a pinned one before one without
    // identity), if any.
    std::optional<fsops::Anchor> holding(const std::string& folder) const {
        // None means that no recorded folder holds this one, and the caller then treats the
        // destination as new. A link-free anchor at "/" counts only if "/" is itself recorded;
        // otherwise it would make any absolute path look as if it had been chosen before.
        fsops::Anchor a = fsops::anchor_for(folder, anchors);
        if (a.trust() == fsops::Anchor::Trust::AsGiven) return std::nullopt;
        if (a.trust() == fsops::Anchor::Trust::LinkFree && a.path() == std::filesystem::path("/") &&
            std::none_of(anchors.begin(), anchors.end(),
                         [](const fsops::Anchor& x) { return x.path() == "/"; }))
            return std::nullopt;
        return a;
    }
    // Compared as paths and not as prefixes: a folder below a library root is not a root.
    bool is_root(const std::filesystem::path& folder) const {
        return std::any_of(roots.begin(), roots.end(),
                           [&](const std::string& r) { return folder == std::filesystem::path(r); });
    }
};

// The folder as named: "." and ".." taken away as text, no trailing slash.
std::string named_folder(const std::string& given) {
    // Works on the text alone and asks nothing of the disk: "/p/a/../b/" becomes "/p/b", even if
    // "a" is a link to somewhere else.
    std::string out = std::filesystem::path(given).lexically_normal().string();
    while (out.size() > 1 && out.back() == '/') out.pop_back();
    return out;
}

// A destination at or below a folder chosen before (a library root, a
// destination used before) is taken as named, never resolved through links:
// that folder must still be the one recorded, and nothing below it may be a
// link. Following links would plan into wherever a link put at its place, or
// above it, now leads. A remembered destination that is not there, or is
// another folder now with no link anywhere on its path, was made anew: chosen
// again it is taken as it is (its confirmation records what it is now). A
// library root that moved must be added again.
Result<std::string> anchored_destination(const ChosenFolders& chosen, const fsops::Anchor& anchor,
                                         const std::string& folder, const std::string& given,
                                         bool may_be_new) {
    // Where the walk below starts: the recorded anchor with its identity, or, in the cases that
    // give up that identity, a link-free one at the same path.
    fsops::Anchor from = anchor;
    const fsops::AnchorState state = fsops::anchor_state(anchor);
    switch (state) {
        case fsops::AnchorState::Present:
        case fsops::AnchorState::VolumeAbsent:  // the walk says so
            break;
        case fsops::AnchorState::Moved:
            if (chosen.is_root(anchor.path()))
                return fail(AppError::invalid_argument(fsops::kAnchorMoved +
                                                       fsops::display_path(anchor.path())));
            // The recorded identity no longer fits, so it is dropped, but the walk still refuses
            // links on the way.
            from = fsops::Anchor::link_free(anchor.path());
            break;
        case fsops::AnchorState::OtherDisk:
            // A library root on another disk waits for the user's rescan; a
            // remembered destination chosen again is the folder there now.
            if (chosen.is_root(anchor.path()))
                return fail(AppError::not_found(fsops::kAnchorOtherDisk + fsops::display_path(anchor.path())));
            from = fsops::Anchor::link_free(anchor.path());
            break;
        case fsops::AnchorState::Missing:
            // Library roots and remembered destinations are treated alike here. The walk then
            // reports the folder as not found, and with `may_be_new` it can still be accepted as
            // the new last level.
            from = fsops::Anchor::link_free(anchor.path());
            break;
    }
    // Words the walk's errors for the user. A missing folder becomes an invalid destination, but
    // the message about an absent volume passes through unchanged, so that an unplugged disk is
    // not reported as a folder that does not exist.
    auto refusal = [&](const AppError& e) -> AppError {
        if (e.kind() == ErrorKind::InvalidArgument) {
            // A link at or above the folder chosen before: it is not that folder now.
            if (state != fsops::AnchorState::Present &&
                e.text().starts_with("路径里有符号链接，拒绝经过："))
                return AppError::invalid_argument(fsops::kAnchorMoved +
                                                  fsops::display_path(anchor.path()));
            return e;
        }
        if (e.kind() == ErrorKind::NotFound && !e.text().starts_with(fsops::kAnchorVolumeAbsent))
            return AppError::invalid_argument("目标文件夹不存在：" + given);
        if (e.kind() == ErrorKind::Io) return AppError::invalid_argument("目标文件夹不可访问：" + e.text());
        return e;
    };
    // The folder is opened only to prove that it can be reached by these rules; what the caller
    // gets is the path as text.
    auto open = fsops::open_dir_beneath(from, folder, fsops::Missing::Refuse);
    if (open) return folder;
    // The last level may be new (not on a disk that is only unplugged): its
    // parent must be there, reached the same way.
    if (!may_be_new || open.error().kind() != ErrorKind::NotFound ||
        open.error().text().starts_with(fsops::kAnchorVolumeAbsent))
        return fail(refusal(open.error()));
    const std::filesystem::path target(folder);
    // Only "/" has an empty last name here, since trailing slashes were already removed from any
    // other path.
    if (file_name_of(folder).empty())
        return fail(AppError::invalid_argument("目标文件夹无效：" + given));
    const std::filesystem::path parent = target.parent_path();
    // Whether the parent still lies within the anchor. For anchor /p/out and folder /p/out/a the
    // parent is the anchor itself, and the walk starts there. For folder /p/out the parent /p lies
    // above it, so the walk needs a link-free start of its own.
    const bool parent_below = fsops::anchor_for(parent, {from}).path() == from.path();
    auto up = fsops::open_dir_beneath(parent_below ? from : fsops::Anchor::link_free(parent), parent,
                                      fsops::Missing::Refuse);
    if (!up) return fail(refusal(up.error()));
    return folder;
}

// The destination folder a request names.
Result<std::string> chosen_destination(const ChosenFolders& chosen, const std::string& given,
                                       bool may_be_new) {
    // Only an absolute path can be matched with the recorded folders as text; a relative one has
    // to be resolved first.
    if (!given.empty() && given.front() == '/' && given.find('\0') == std::string::npos) {
        const std::string folder = named_folder(given);
        if (auto anchor = chosen.holding(folder))
            return anchored_destination(chosen, *anchor, folder, given, may_be_new);
    }
    auto resolved = resolved_destination(given, may_be_new);
    if (!resolved) return resolved;
    // Reached through a link the user made, perhaps into a folder chosen before:
    // that folder must still be itself.
    if (auto anchor = chosen.holding(*resolved))
        return anchored_destination(chosen, *anchor, *resolved, given, may_be_new);
    return resolved;
}

// A check on text alone, made for each drafted folder, so that no folder name produced by a
// structure or grouping leads out of the chosen root.
Status ensure_under_root(const std::string& root, const std::string& folder) {
    // The four tests catch "..", "../a", "a/../b" and "a/..". Two dots inside a name, as in
    // "a..b", pass.
    const bool up = folder == ".." || folder.rfind("../", 0) == 0 ||
                    folder.find("/../") != std::string::npos ||
                    (folder.size() >= 3 && folder.compare(folder.size() - 3, 3, "/..") == 0);
    if (up) return fail(AppError::invalid_argument("目标路径包含上跳：" + folder));
    if (folder != root && folder.rfind(index::folder_prefix(root), 0) != 0)
        return fail(AppError::invalid_argument("目标路径不在选定的根目录之内：" + folder));
    return {};
}

// One destination with its photos. The drafts keep pointers into `assets`, so neither that list
// nor the list of targets may change once drafting has begun.
struct PlanningTarget {
    // None for a rename, where each photo stays in its own folder.
    std::optional<std::string> root;
    // Points into the request, which must outlive the planning; null means that the request's
    // grouping decides the folders.
    const Structure* structure = nullptr;
    std::vector<ScopeAsset> assets;
};

// Drops the photos of folders not there now; counts them in `dropped`.
void drop_offline(std::vector<ScopeAsset>& assets, const std::vector<std::string>& prefixes, std::size_t& dropped) {
    if (prefixes.empty()) return;
    // The comparison looks only at the start of the path, so a prefix found further inside it does
    // not match.
    dropped += std::erase_if(assets, [&](const ScopeAsset& a) {
        for (const auto& p : prefixes)
            if (a.path.rfind(p, 0) == 0) return true;
        return false;
    });
}

// An item on its way into the plan, before numbering.
struct Draft {
    std::size_t target = 0;
    // Owned by the target's `assets`.
    const ScopeAsset* asset = nullptr;
    std::string folder;  // relative to the target's root ("" for the root itself)
    std::string destination;
    std::optional<std::string> companion_source;
    std::optional<std::string> companion_destination;
    int64_t companion_size = 0;
    // The photo already stands at its destination. Such a draft takes no part in the numbering and
    // has no entry among the resolved names.
    bool already = false;
};

// Volume ids by folder: every file of one folder shares its folder's volume, and
// a name that does not exist yet lies on the volume of its nearest existing
// ancestor, so one lookup per folder answers for all its files.
class VolumeCache {
  public:
    // Only successful lookups are remembered. For a destination not made yet the lookup is given
    // the folder and not the file.
    Result<uint64_t> of_file(const std::string& path) {
        std::string dir = parent_of(path);
        auto it = ids_.find(dir);
        if (it != ids_.end()) return it->second;
        auto id = fsops::volume_id_of_path(dir);
        if (!id) {
            // Report the path that was asked for, as a lookup of the file would.
            return fail(AppError::not_found("路径不存在，也找不到它的所在卷：" + path));
        }
        ids_.emplace(std::move(dir), *id);
        return *id;
    }

  private:
    std::unordered_map<std::string, uint64_t> ids_;
};

}  // namespace

namespace {

// The destination folder of a move or copy without targets; none for a rename.
Result<std::optional<std::string>> check_plan_kind_rules(index::Connection& conn,
                                                         const PlanRequest& r) {
    using Out = std::optional<std::string>;
    if (r.kind == PlanKind::Move || r.kind == PlanKind::Copy) {
        if (!r.destination_root) return fail(AppError::invalid_argument("请先选择目标文件夹"));
        auto chosen = ChosenFolders::load(conn);
        if (!chosen) return fail(chosen.error());
        // A single destination has to exist already, whereas those given as targets may name a
        // folder still to be made.
        auto d = chosen_destination(*chosen, *r.destination_root, false);
        if (!d) return fail(d.error());
        return Out(std::move(*d));
    }
    if (r.destination_root)
        return fail(AppError::invalid_argument("重命名不换目录，请改用「移动到」"));
    // A structure without segments makes no folders and is let through.
    if (r.grouping != PlanGrouping::None || (r.structure && !r.structure->segments.empty()))
        return fail(AppError::invalid_argument("重命名不会分文件夹，请改用「移动到」"));
    return Out{};
}

}  // namespace

// Gives each planned name, in order, the first form that is free both on disk and among the names
// given out before it. If /p/a.jpg is planned twice and is not on disk, the first keeps it and the
// second gets number 1 and is marked as a conflict. Result i belongs to planned entry i, which
// build_plan relies on.
Result<std::vector<ResolvedName>> resolve_name_conflict(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& planned) {
    std::unordered_set<std::string> taken;
    // Room for two names per entry, the file's and its companion's.
    taken.reserve(planned.size() * 2);
    std::vector<ResolvedName> out;
    out.reserve(planned.size());
    for (const auto& [dest, comp] : planned) {
        bool found = false;
        // 0 stands for the name as planned, so a clash is numbered from 1 up to and including
        // kMaxNumber.
        for (unsigned n = 0; n <= kMaxNumber; ++n) {
            std::string cand = n == 0 ? dest : domain::numbered_name(dest, n);
            // Names are compared in lower case, so A.jpg and a.jpg clash within a plan even on a
            // disk that would hold both.
            std::string key = to_lower_unicode(cand);
            // The disk is taken as it is now: a name held by a file that this same plan moves away
            // still counts as taken.
            if (taken.contains(key) || exists_on_disk(cand)) continue;
            std::optional<std::string> comp_cand, comp_key;
            // The companion gets the same number as its file. If either name is taken both go on
            // to the next number, so the pair never ends up with different ones.
            if (comp) {
                comp_cand = n == 0 ? *comp : domain::numbered_name(*comp, n);
                comp_key = to_lower_unicode(*comp_cand);
                if (taken.contains(*comp_key) || exists_on_disk(*comp_cand))
                    continue;
            }
            // Names are recorded only once the whole pair is known to be free; a number that was
            // turned down leaves nothing behind.
            taken.insert(std::move(key));
            if (comp_key) taken.insert(std::move(*comp_key));
            out.push_back({std::move(cand), std::move(comp_cand), n > 0});
            found = true;
            break;
        }
        // One name that cannot be numbered refuses the whole plan.
        if (!found)
            return fail(
                AppError::invalid_argument("目标文件名冲突过多，无法自动编号：" + dest));
    }
    return out;
}

// Returns a draft that is not stored and has no id from the index yet. `now` is used only as its
// creation time. The first error met ends the planning, and no partial plan is returned.
Result<StoredPlan> build_plan(AppState& state, const PlanRequest& req, int64_t now) {
    // 1. Everything that needs no database.
    std::optional<domain::RenameTemplate> tmpl;
    // A blank template counts as none, and the photos then keep their names.
    if (req.template_text && !is_blank(*req.template_text)) {
        auto t = domain::parse_rename_template(*req.template_text);
        if (!t) return fail(t.error());
        tmpl = std::move(*t);
    }
    if (req.targets)
        for (const auto& t : *req.targets)
            if (t.structure)
                if (auto v = domain::validate_structure(t.structure->segments); !v)
                    return fail(v.error());
    if (req.structure)
        if (auto v = domain::validate_structure(req.structure->segments); !v)
            return fail(v.error());
    if (req.structure && req.grouping != PlanGrouping::None)
        return fail(AppError::invalid_argument("structure 与 grouping 不能同时指定"));

    // 2. The index, under one lock.
    std::vector<PlanningTarget> targets;
    // Kept so that an empty result can be explained: photos left out because their folders are
    // offline give a different message from a scope that holds none.
    std::size_t offline_dropped = 0;
    {
        // The lock is held to the end of this block. Drafting, name checks and volume lookups come
        // after it, so other users of the index do not wait for them.
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto offline = diagnostics::offline_root_prefixes(**db);
        if (!offline) return fail(offline.error());
        if (!req.targets) {
            if (!req.scope)
                return fail(AppError::invalid_argument("没有指定要整理的照片范围"));
            auto scope = check_scope_folder(**db, *req.scope);
            if (!scope) return fail(scope.error());
            auto root = check_plan_kind_rules(**db, req);
            if (!root) return fail(root.error());
            auto assets = load_scope_assets(**db, *scope);
            if (!assets) return fail(assets.error());
            drop_offline(*assets, *offline, offline_dropped);
            PlanningTarget t;
            t.root = std::move(*root);
            t.structure = req.structure ? &*req.structure : nullptr;
            t.assets = std::move(*assets);
            // An empty target is left out, so `targets` being empty is the one sign that there is
            // nothing to plan.
            if (!t.assets.empty()) targets.push_back(std::move(t));
        } else {
            if (req.targets->empty())
                return fail(AppError::invalid_argument("没有选择目标文件夹"));
            if (req.kind == PlanKind::Rename)
                return fail(AppError::invalid_argument("重命名不能指定目标文件夹"));
            std::vector<std::string> seen_roots;
            // Ids of the photos taken by earlier targets; filled for a move only.
            std::unordered_set<int64_t> held;
            auto chosen = ChosenFolders::load(**db);
            if (!chosen) return fail(chosen.error());
            for (const auto& pt : *req.targets) {
                auto dest = chosen_destination(*chosen, pt.destination_root, true);
                if (!dest) return fail(dest.error());
                // Compared after resolving, so two spellings that lead to the same folder are
                // caught too.
                for (const auto& r : seen_roots)
                    if (r == *dest)
                        return fail(AppError::invalid_argument("同一个目标文件夹出现了两次"));
                // Recorded before the photos are loaded, so a target that turns out empty still
                // blocks a second one with the same folder.
                seen_roots.push_back(*dest);
                AssetScope scope;
                scope.kind = AssetScope::Kind::Assets;
                scope.ids = pt.asset_ids;
                auto assets = load_scope_assets(**db, scope);
                if (!assets) return fail(assets.error());
                drop_offline(*assets, *offline, offline_dropped);
                // A moved file can end in only one place, while a copy may go to several targets.
                // The ids are added after the check, so a photo is compared with earlier targets
                // and not with its own.
                if (req.kind == PlanKind::Move) {
                    for (const auto& a : *assets)
                        if (held.contains(a.id))
                            return fail(AppError::invalid_argument(
                                "移动模式下同一张照片只能出现在一个目标里"));
                    for (const auto& a : *assets) held.insert(a.id);
                }
                if (assets->empty()) continue;
                PlanningTarget t;
                t.root = std::move(*dest);
                // The target's own structure wins over the request's; with neither, the grouping
                // applies.
                t.structure = pt.structure ? &*pt.structure
                              : req.structure ? &*req.structure
                                              : nullptr;
                t.assets = std::move(*assets);
                targets.push_back(std::move(t));
            }
        }
    }
    if (targets.empty())
        return fail(AppError::invalid_argument(offline_dropped > 0 ? std::string(kNothingOnline)
                                                                   : std::string("这个范围里没有可以整理的照片")));

    // 3. Destinations and names, asset by asset.
    const bool skip_rule = req.skip_undated && req.kind == PlanKind::Rename && tmpl &&
                           domain::template_uses_date_or_time(*tmpl);
    // Points at the file names inside the request. If a photo is listed twice, the later entry
    // wins.
    std::unordered_map<int64_t, const std::string*> overrides;
    for (const auto& o : req.rename_overrides) overrides[o.asset_id] = &o.filename;

    PlanSummary summary;
    // Keyed by code point, which also sets the order of the summary's list of replaced characters.
    std::map<char32_t, int64_t> replaced;
    std::vector<Draft> drafts;
    std::size_t total_assets = 0;
    for (const auto& t : targets) total_assets += t.assets.size();
    drafts.reserve(total_assets);

    for (std::size_t ti = 0; ti < targets.size(); ++ti) {
        const PlanningTarget& target = targets[ti];
        // The last sequence number used in each folder, started anew for each target.
        std::unordered_map<std::string, uint64_t> counters;
        for (std::size_t ai = 0; ai < target.assets.size(); ++ai) {
            const ScopeAsset& a = target.assets[ai];
            // Both stay empty when the photo has no capture time or its text gives no date.
            std::optional<std::string> date_text, time_text;
            if (a.captured_at_local)
                if (auto dt = domain::date_time_texts(*a.captured_at_local)) {
                    date_text = std::move(dt->first);
                    time_text = std::move(dt->second);
                }
            // A photo skipped here gets no draft, so it appears in the plan only as part of this
            // count.
            if (skip_rule && !date_text) {
                ++summary.skipped;
                continue;
            }
            std::vector<std::string> sub;  // folders below the root
            std::string folder;
            bool unknown = false;
            if (req.kind == PlanKind::Rename) {
                folder = parent_of(a.path);
            } else {
                if (target.structure) {
                    auto f = domain::structure_folders(target.structure->segments, date_text);
                    if (!f) return fail(f.error());
                    // Three outcomes: an error ends the planning, an empty value is handled as a
                    // photo without a usable date, and a list holds the folder names.
                    if (!*f) {
                        // The photo stays where it is and is only counted; under any other policy
                        // it goes to the folder for unknown dates below the unsorted one.
                        if (req.unknown_date == UnknownDatePolicy::Stay) {
                            ++summary.skipped;
                            continue;
                        }
                        sub = {domain::kUnsortedFolder, domain::kUnknownDateFolder};
                        unknown = true;
                    } else {
                        sub = std::move(**f);
                    }
                } else {
                    sub = domain::grouping_folders(req.grouping, date_text, a.place);
                }
                // Built level by level: root /p with "2024" and "05" gives /p/2024/05.
                folder = *target.root;
                for (const auto& s : sub) folder = join(folder, s);
                if (auto g = ensure_under_root(*target.root, folder); !g) return fail(g.error());
            }
            // With a structure the number counts within each folder, so two folders both start at
            // 1.
            uint64_t seq = 0;
            if (target.structure) {
                auto it = counters.find(folder);
                seq = it == counters.end() ? 1 : it->second + 1;
            } else {
                // Without a structure it is the position in the target's list: the third photo
                // gets 3 even if the second was skipped.
                seq = ai + 1;
            }
            std::string name;
            // A name typed by the user comes before the template, which is then not rendered for
            // this photo. One that is not accepted refuses the whole plan.
            if (auto o = overrides.find(a.id); o != overrides.end()) {
                auto m = domain::manual_file_name(*o->second, a.filename);
                if (!m) return fail(m.error());
                name = std::move(*m);
            } else if (tmpl) {
                // The template sees only the part before the extension; the original extension is
                // put back after rendering.
                auto [base, ext] = domain::split_file_name(a.filename);
                domain::TemplateContext ctx{base, date_text, time_text, a.camera, a.place, seq};
                auto rendered = domain::render_name_template(*tmpl, ctx);
                for (char32_t c : rendered.replaced) ++replaced[c];
                name = std::move(rendered.name);
                if (ext) name += "." + *ext;
            } else {
                name = a.filename;
            }
            Draft d;
            d.target = ti;
            d.asset = &a;
            for (std::size_t i = 0; i < sub.size(); ++i) {
                if (i) d.folder += "/";
                d.folder += sub[i];
            }
            d.destination = join(folder, name);
            // Tested before the companion is looked at, so a photo already in place never brings
            // its movie into the plan.
            if (same_path(d.destination, a.path)) {
                d.already = true;
                drafts.push_back(std::move(d));
                continue;
            }
            // If the movie's path is the photo's own path, there is no second file to take along.
            if (a.live_motion_path && *a.live_motion_path != a.path) {
                d.companion_source = *a.live_motion_path;
                auto motion_ext = domain::split_file_name(file_name_of(*a.live_motion_path)).second;
                std::string ext = motion_ext && is_valid_utf8(*motion_ext) ? *motion_ext : "MOV";
                auto [base, own_ext] = domain::split_file_name(file_name_of(d.destination));
                // The movie takes the photo's new base name and keeps its own extension: a photo
                // going to /p/b.heic with a movie x.mov gives /p/b.mov. MOV stands in when the
                // extension is missing or not valid UTF-8.
                d.companion_destination = join(folder, base + "." + ext);
                struct stat st {};
                // A movie that cannot be looked up counts as 0 bytes; planning goes on.
                d.companion_size =
                    ::stat(a.live_motion_path->c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : 0;
            }
            // Stored only here, past the early exits, so skipped photos and those already in place
            // do not use up a number.
            counters[folder] = seq;
            drafts.push_back(std::move(d));
            if (unknown) ++summary.unknown;
        }
    }

    // 4. Numbering over the items that move.
    std::vector<std::pair<std::string, std::optional<std::string>>> planned;
    // Drafts already in place are left out, so this list can be shorter than `drafts`; `next`
    // below makes up for the difference.
    planned.reserve(drafts.size());
    for (const auto& d : drafts)
        if (!d.already) planned.emplace_back(d.destination, d.companion_destination);
    auto resolved = resolve_name_conflict(planned);
    if (!resolved) return fail(resolved.error());

    // 5. Items and summary.
    StoredPlan plan;
    plan.kind = req.kind;
    plan.created_at = now;
    plan.status = "draft";
    // With several targets no single root describes the plan, and the roots are found in the
    // summary's targets instead.
    if (req.kind != PlanKind::Rename && targets.size() == 1) plan.root = targets[0].root;
    plan.items.reserve(drafts.size());
    // Sized at once so that summary.targets[i] belongs to targets[i] and a draft's `target`
    // indexes both.
    summary.targets.resize(targets.size());
    for (std::size_t ti = 0; ti < targets.size(); ++ti)
        summary.targets[ti].root = targets[ti].root.value_or("");
    // Keyed by root and then folder, which is also the order in which the groups are written out.
    std::map<std::pair<std::string, std::string>, PlanGroup> groups;
    NewFolderCount new_folders;
    VolumeCache volumes;
    // Position in `resolved`; it moves on only for drafts that are not already in place.
    std::size_t next = 0;
    for (const auto& d : drafts) {
        const ScopeAsset& a = *d.asset;
        PlanItem it;
        it.asset_id = a.id;
        it.operation = req.kind;
        // The plan's texts must be valid UTF-8 for its JSON, so bytes that are not are replaced
        // here. The disk lookups in this loop use the paths as they are.
        it.source = to_utf8_lossy(a.path);
        it.size = a.size;
        it.live = a.live_motion_path.has_value();
        // The photo's size, with its movie's added further down. It counts towards the group even
        // when the photo is already in place, but the summary's totals count only photos that are
        // to be moved, renamed or copied.
        int64_t bytes = a.size;
        if (d.already) {
            it.destination = to_utf8_lossy(d.destination);
            it.already = true;
            ++summary.already;
        } else {
            ResolvedName& r = (*resolved)[next++];
            it.destination = to_utf8_lossy(r.destination);
            it.conflict = r.conflict;
            // Compared with the original name, so a number added to avoid a clash counts as
            // renaming too.
            it.renamed = file_name_of(r.destination) != a.filename;
            bool copy_file = req.kind == PlanKind::Copy;
            // A move within one volume needs no extra room, but between volumes the data has to be
            // copied. A 5 MB photo with a 3 MB movie going to another volume adds 8 MB to the
            // bytes needed.
            if (!copy_file) {
                auto vs = volumes.of_file(a.path);
                if (!vs) return fail(vs.error());
                auto vd = volumes.of_file(r.destination);
                if (!vd) return fail(vd.error());
                copy_file = *vs != *vd;
            }
            int64_t needed = copy_file ? a.size : 0;
            bool copying = copy_file;
            if (d.companion_source) {
                PlanCompanion c;
                c.source = to_utf8_lossy(*d.companion_source);
                c.destination = to_utf8_lossy(*r.companion);
                c.conflict = r.conflict;
                c.size = d.companion_size;
                c.renamed = file_name_of(*r.companion) != file_name_of(*d.companion_source);
                // Asked separately, since the movie may lie on another volume than its photo.
                bool copy_comp = req.kind == PlanKind::Copy;
                if (!copy_comp) {
                    auto vs = volumes.of_file(*d.companion_source);
                    if (!vs) return fail(vs.error());
                    auto vd = volumes.of_file(*r.companion);
                    if (!vd) return fail(vd.error());
                    copy_comp = *vs != *vd;
                }
                if (copy_comp) needed += c.size;
                // The item counts once as copying, whether one or both of its files are copied.
                copying = copying || copy_comp;
                bytes += c.size;
                it.companion = std::move(c);
                ++summary.companions;
            }
            // A rename has no root and makes no folders.
            if (const auto& root = targets[d.target].root) new_folders.add(*root, d.folder);
            ++summary.count;
            summary.conflicts += it.conflict ? 1 : 0;
            summary.renamed += it.renamed ? 1 : 0;
            summary.bytes += bytes;
            summary.copying += copying ? 1 : 0;
            summary.bytes_needed += needed;
            if (summary.samples.size() < kSampleCount)
                summary.samples.push_back({it.source, it.destination, it.conflict});
            PlanTargetSummary& ts = summary.targets[d.target];
            ++ts.count;
            ts.conflicts += it.conflict ? 1 : 0;
            ts.bytes += bytes;
            ts.copying += copying ? 1 : 0;
            ts.bytes_needed += needed;
        }
        // Unlike the figures per target, the groups include photos already in place, so a folder's
        // count covers those too.
        if (const auto& root = targets[d.target].root) {
            auto& g = groups[{*root, d.folder}];
            if (g.count == 0) {
                g.root = *root;
                g.path = d.folder;
            }
            ++g.count;
            g.bytes += bytes;
            g.conflicts += it.conflict ? 1 : 0;
            if (g.sample_ids.size() < kGroupSampleIds) g.sample_ids.push_back(a.id);
        }
        plan.items.push_back(std::move(it));
    }
    for (auto& [c, n] : replaced) {
        std::string ch;
        append_utf8(ch, c);
        summary.replaced.push_back({std::move(ch), n});
    }
    for (auto& [key, g] : groups) summary.groups.push_back(std::move(g));
    summary.new_folders = new_folders.count;
    for (std::size_t ti = 0; ti < targets.size(); ++ti) {
        auto& ts = summary.targets[ti];
        // Free space is looked up only where something will be copied. If the lookup fails the
        // value stays none, which is not the same as 0 bytes free.
        if (ts.copying > 0 && !ts.root.empty())
            if (auto free = index::volume_free_bytes(ts.root))
                ts.free_bytes = static_cast<int64_t>(*free);
    }
    // The overall figure is that of the first target only; with several targets each has its own.
    if (!summary.targets.empty()) summary.free_bytes = summary.targets.front().free_bytes;
    plan.summary = std::move(summary);
    return plan;
}

namespace {

// A preview lists its first items: by date, those of the folders its tree
// shows first; a renaming keeps the plan's order, which its table shows.
void cut_to_preview(StoredPlan& plan) {
    // Ordering has to come before the cut, because it decides which items are kept.
    if (plan.kind != PlanKind::Rename) order_items_as_shown(plan);
    if (plan.items.size() > kPreviewItems) {
        plan.items.resize(kPreviewItems);
        plan.items_truncated = true;
    }
}

}  // namespace

// Stores nothing. The summary describes the whole plan even when the item list is cut short.
Result<StoredPlan> plan_preview_blocking(AppState& state, const PlanRequest& request) {
    auto plan = build_plan(state, request, now_unix_secs());
    if (!plan) return fail(plan.error());
    cut_to_preview(*plan);
    return plan;
}

Result<NarrowedPreview> plan_preview_blocking(AppState& state, const PlanRequest& request,
                                             const ItemNarrowing& how) {
    auto plan = build_plan(state, request, now_unix_secs());
    if (!plan) return fail(plan.error());
    NarrowedPreview out;
    // Narrowing comes before the cut; the other way round, matches beyond the first kPreviewItems
    // items would be lost. The summary still describes the whole plan, while `matched` holds the
    // figures of the matching items.
    if (how.narrows()) out.matched = narrow_plan_items(*plan, how);
    cut_to_preview(*plan);
    out.plan = std::move(*plan);
    return out;
}

// Plans afresh from the request and takes nothing from an earlier preview, so the names reflect
// the disk as it is now. The item list is stored uncut and in plan order.
Result<StoredPlan> plan_create_blocking(AppState& state, const PlanRequest& request,
                                        const std::optional<std::string>& session_id) {
    auto plan = build_plan(state, request, now_unix_secs());
    if (!plan) return fail(plan.error());
    // Written before the lock is taken, so the index is not held up while a long list is turned
    // into text.
    std::string items_json = write_plan_items_json(plan->items);
    plan->session_id = usable_session_id(session_id);
    // A second, separate locking: build_plan has already let go of its own.
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto id = insert_plan(**db, *plan, items_json);
    if (!id) return fail(id.error());
    plan->id = *id;
    return plan;
}

}  // namespace tavrin::organize
