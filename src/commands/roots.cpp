/*
 * Lists, adds and removes the library's root folders, proposes folders the user may want to add,
 * and reports on or clears the archive of detached marks. Database and file work runs inside
 * guarded, which turns an escaping exception into an Internal error, while ordinary failures
 * travel back as the Result's AppError. Suggesting looks only at known home folders and the first
 * level of each volume base; discovering walks whole trees and groups the images found by folder.
 * Removal is refused while the scan's running flag is set. Discovery claims a running flag of its
 * own, and its walk polls a cancel flag that another request can set.
 */
#include "index/app_state.hpp"
#include "commands/roots.hpp"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>

#include "domain/discover.hpp"
#include "index/detached_marks.hpp"
#include "index/root_removals.hpp"
#include "index/roots.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/paths.hpp"
#include "lib/time.hpp"
#include "lib/utf8.hpp"
#include "scan/index_upkeep.hpp"
#include "scan/root_removal.hpp"
#include "scan/tables.hpp"
#include "fsops/volumes.hpp"
#include "scan/walker.hpp"

namespace tavrin::commands {

// A stat that fails for whatever reason, be it a missing path, a dangling link or a parent that
// may not be searched, counts as no directory, so callers cannot tell these cases apart.
bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

namespace {

// What the page says of a root's folder: "online"; "offline" (not there);
// "other_disk" (another disk at its path: a rescan shows what it holds);
// "changed" (another folder at its path, or a scan that took one was cut
// short: a rescan takes it); "scanning" (the scan running takes a new folder
// and has not finished it: the rows are still the old folder's).
const char* root_state(const index::RootRow& r, bool scan_running) {
    // The first mark that matches wins, so the order of these tests matters: a root with both
    // taking and other_disk set, while no scan runs, is reported as "changed". The online flag
    // decides only when none of the three marks is set.
    if (r.taking) return scan_running ? "scanning" : "changed";
    if (r.other_disk) return "other_disk";
    if (r.changed) return "changed";
    return r.online ? "online" : "offline";
}

// {id, path, enabled, addedAt, lastScannedAt, lastScanState, lastScanError, online, assetCount, state}.
Json root_row_json(const index::RootRow& r, bool scan_running) {
    Json j = Json::object();
    j["id"] = r.id;
    j["path"] = r.path;
    j["enabled"] = r.enabled;
    j["addedAt"] = r.added_at;
    j["lastScannedAt"] = json_or_null(r.last_scanned_at);
    j["lastScanState"] = json_or_null(r.last_scan_state);
    j["lastScanError"] = json_or_null(r.last_scan_error);
    j["online"] = r.online;
    j["assetCount"] = r.asset_count;
    j["state"] = root_state(r, scan_running);
    return j;
}

constexpr const char* kLogTarget = "tavrin_lib::commands::roots";

// Runs a command's work; an exception escaping it is the command's Internal error
// with the given wording, as a failed blocking task would be.
template <typename F>
Result<Json> guarded(const char* wording, F&& work) {
    // The AppError that work returns passes through untouched; only exceptions get the wording.
    // The wording is parsed at run time and given one argument, so it must ask for no more than
    // one: a format error raised in a handler here would escape the function.
    try {
        return work();
    } catch (const std::exception& e) {
        return fail(AppError::internal(fmt::format(fmt::runtime(wording), e.what())));
    } catch (...) {
        return fail(AppError::internal(fmt::format(fmt::runtime(wording), "unknown failure")));
    }
}

std::optional<std::string> canonical_path(const std::string& p) {
    // With a null buffer realpath allocates the result itself, so it has to be released with free.
    // It fails when a part of the path does not exist or cannot be resolved, and that becomes
    // nullopt.
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

// Decodes one UTF-8 code point at `i`; returns false at an invalid sequence.
bool next_code_point(std::string_view s, std::size_t& i, char32_t& cp) {
    // The high bits of the lead byte give the length, and each further byte adds six bits. For E3
    // 80 80 the lead shifted by 4 is 14, so len is 3 and cp starts at 3, then becomes 0xC0 and
    // 0x3000. The caller must pass i below s.size(); i moves only on success.
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    if (len == 0 || i + len > s.size()) return false;
    cp = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (int k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return true;
}

// These are the code points with the Unicode White_Space property. U+200B, the zero width space,
// does not have it, so a path made of that alone is not blank.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Empty text is blank. Text that next_code_point cannot decode is not, so a folder name in another
// encoding gets past this test in roots_add.
bool blank(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        char32_t cp = 0;
        if (!next_code_point(s, i, cp)) return false;
        if (!is_white_space(cp)) return false;
    }
    return true;
}

// The database handle is local, so it is given up on return and roots_suggest reads directories
// without holding it.
Result<std::vector<std::string>> read_root_paths(AppState& state) {
    auto db = lock_db_or_restart(state);
    if (!db) return fail(db.error());
    return index::list_root_paths(**db, index::RootPathOrder::ByPath);
}

std::string user_dirs_file(const std::string& home) {
    // An unset, empty or relative XDG_CONFIG_HOME is ignored in favour of .config below the home
    // folder.
    if (const char* c = std::getenv("XDG_CONFIG_HOME"); c && *c && c[0] == '/')
        return std::string(c) + "/user-dirs.dirs";
    return home + "/.config/user-dirs.dirs";
}

// Reads `XDG_X_DIR="$HOME/Name"` lines; values are "$HOME/..." or absolute paths.
std::map<std::string, std::string> read_user_dirs(const std::string& file,
                                                  const std::string& home) {
    std::map<std::string, std::string> out;
    // A file that is missing or cannot be opened makes the first getline fail, so the map comes
    // back empty and the default names apply.
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line)) {
        auto start = line.find_first_not_of(" \t");
        if (start == std::string::npos || line[start] == '#') continue;
        auto eq = line.find('=', start);
        if (eq == std::string::npos) continue;
        std::string key = line.substr(start, eq - start);
        std::string value = line.substr(eq + 1);
        while (!value.empty() &&
               (value.back() == ' ' || value.back() == '\t' || value.back() == '\r'))
            value.pop_back();
        // The length test keeps a lone quote from passing as both the opening and the closing one.
        // A line dropped here leaves its key out of the map, or leaves the value an earlier line
        // gave it.
        if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
        value = value.substr(1, value.size() - 2);
        std::string unescaped;
        for (std::size_t i = 0; i < value.size(); ++i) {
            // A backslash is dropped and the character after it is taken as it stands, so an
            // escaped quote or backslash in a folder name comes out plain. A backslash at the very
            // end has nothing to escape and is kept.
            if (value[i] == '\\' && i + 1 < value.size()) ++i;
            unescaped.push_back(value[i]);
        }
        if (unescaped.rfind("$HOME", 0) == 0) {
            // Skips the five characters of $HOME. With home /home/u, "$HOME/Bilder" becomes
            // /home/u/Bilder and "$HOME" alone becomes /home/u, while "$HOMEX/a" leaves "X/a",
            // which is another variable's name, and is passed over.
            std::string rest = unescaped.substr(5);
            if (!rest.empty() && rest[0] != '/') continue;
            unescaped = home + rest;
        } else if (unescaped.empty() || unescaped[0] != '/') {
            continue;
        }
        while (unescaped.size() > 1 && unescaped.back() == '/') unescaped.pop_back();
        // Trailing slashes are gone by now, which home_suggestion_folders relies on when it
        // compares a value with the home folder. A later line for the same key replaces an earlier
        // one.
        out[key] = unescaped;
    }
    return out;
}

}  // namespace

// Decides key by key: a configured folder is used, a missing key gets its English name below home,
// and a key that points at home itself yields no entry, so fewer than five may come back. With
// home /home/u/ and XDG_DESKTOP_DIR set to "$HOME/", both sides trim to /home/u and Desktop is
// left out. Existence is not checked here; roots_suggest does that.
std::vector<std::pair<std::string, std::string>> home_suggestion_folders(const std::string& home) {
    struct Row {
        const char* key;
        const char* name;
        const char* kind;
    };
    static const Row rows[] = {{"XDG_PICTURES_DIR", "Pictures", "pictures"},
                               {"XDG_DESKTOP_DIR", "Desktop", "desktop"},
                               {"XDG_DOWNLOAD_DIR", "Downloads", "downloads"},
                               {"XDG_DOCUMENTS_DIR", "Documents", "documents"},
                               {"XDG_VIDEOS_DIR", "Videos", "movies"}};
    auto configured = read_user_dirs(user_dirs_file(home), home);
    std::string trimmed_home = home;
    while (trimmed_home.size() > 1 && trimmed_home.back() == '/') trimmed_home.pop_back();
    std::vector<std::pair<std::string, std::string>> out;
    for (const auto& r : rows) {
        auto it = configured.find(r.key);
        if (it == configured.end()) {
            out.emplace_back(trimmed_home + "/" + r.name, r.kind);
        } else if (it->second != trimmed_home) {
            // A folder set to the home directory itself is switched off.
            out.emplace_back(it->second, r.kind);
        }
    }
    return out;
}

Result<Json> roots_list(const Context& cx) {
    return guarded("读取来源目录失败：{}", [&]() -> Result<Json> {
        AppState& state = cx.state;
        auto db = read_db_or_restart(state);
        if (!db) return fail(db.error());
        auto roots = index::list_roots(**db);
        if (!roots) return fail(roots.error());
        Json out = Json::array();
        // Read once before the loop, so that all rows of one answer are judged by the same scan
        // state even if a scan ends meanwhile.
        const bool running = cx.jobs.scan.flags.running->load(std::memory_order_acquire);
        for (const auto& r : *roots) out.push_back(root_row_json(r, running));
        return out;
    });
}

// The checks that need no database come first, so a refused path never waits for its lock. Their
// order counts too: blank turns away the empty string, and only then may path.front() be read.
Result<Json> roots_add(const Context& cx, const std::string& path) {
    if (blank(path)) return fail(AppError::invalid_argument("没有选择文件夹"));
    // The system would read the path only up to a NUL, and resolve a relative one
    // against wherever the process happens to run: neither names the folder the
    // user chose.
    if (path.find('\0') != std::string::npos)
        return fail(AppError::invalid_argument("目录不可访问：路径里有空字符"));
    if (path.front() != '/')
        return fail(AppError::invalid_argument("目录不可访问：路径不是绝对路径"));
    // /proc, /sys, /dev and their kind hold no photos, and a walk there reads
    // the kernel's state.
    if (fsops::on_pseudo_filesystem(path))
        return fail(AppError::invalid_argument("不能把系统的虚拟文件系统添加为图库来源"));
    return guarded("添加来源目录失败：{}", [&]() -> Result<Json> {
        AppState& state = cx.state;
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto row = index::add_root(**db, path, now_unix_secs());
        if (!row) return fail(row.error());
        log::info(kLogTarget, "已添加图库来源目录");
        return root_row_json(*row, cx.jobs.scan.flags.running->load(std::memory_order_acquire));
    });
}

Result<Json> roots_remove(const Context& cx, int64_t id) {
    AppState& state = cx.state;
    if (cx.jobs.scan.flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，请先取消扫描再修改来源目录"));
    return guarded("移除来源目录失败：{}", [&]() -> Result<Json> {
        auto begun = scan::begin_root_removal(state, id, now_unix_secs());
        if (!begun) return fail(begun.error());
        const index::RootRemoval removal = std::move(*begun);
        // At this point the removal is on record but remove_root_rows has not run. A stop here
        // must leave a state that the next start can finish.
        kill_point("roots:removal-begun");
        // Batch by batch, each under the database lock for a moment: a failure
        // leaves the removal recorded, and the next start finishes it.
        auto removed = scan::remove_root_rows(state, removal);
        // A failure leaves before the index upkeep is started and before the log line, so the log
        // reports only removals that went through.
        if (!removed) return fail(removed.error());
        // Beside the commands, as at a start: the small segments each batch left
        // in the text indexes are merged in steps, and indexes a removal that
        // left few rows set aside are made again (reads that would use one read
        // the table meanwhile).
        scan::start_index_upkeep(cx.app.state());
        log::info(kLogTarget, "已移除图库来源目录，仅删除索引记录");
        return Json(nullptr);
    });
}

// Collects candidates in the order the page will show them, home folders first and then volumes,
// and only afterwards drops those that are not directories. Coverage is judged against the root
// paths read at the beginning, before the directory work.
Result<Json> roots_suggest(const Context& cx) {
    return guarded("读取推荐位置失败：{}", [&]() -> Result<Json> {
        auto home = paths::home_dir();
        if (!home) return fail(AppError::internal(home.error().text()));
        auto roots = read_root_paths(cx.state);
        if (!roots) return fail(roots.error());

        struct Candidate {
            std::string path;
            std::string kind;
        };
        std::vector<Candidate> candidates;
        auto home_folders = home_suggestion_folders(home->string());
        for (auto& [p, kind] : home_folders) candidates.push_back({p, kind});

        for (const auto& vb : fsops::volume_bases()) {
            const std::string& base = vb.path;
            DIR* d = ::opendir(base.c_str());
            if (!d) continue;
            // The names are copied and the directory closed before any of them is examined: an
            // entry from readdir is valid only until the next call, and the checks below touch
            // other disks, which may be slow.
            std::vector<std::string> names;
            while (dirent* e = ::readdir(d)) names.push_back(e->d_name);
            ::closedir(d);
            for (const auto& raw : names) {
                // JSON text has to be UTF-8. A name that is not gets altered here, so the path
                // built from it normally matches nothing on disk and the later is_directory test
                // drops it.
                std::string name = to_utf8_lossy(raw);
                if (name.empty() || name[0] == '.') continue;
                std::string v = base + "/" + name;
                // An entry that resolves to / is the whole system under another name and is not
                // offered. One that cannot be resolved goes on to the next checks.
                if (auto c = canonical_path(v); c && *c == "/") continue;
                // An empty folder waiting for a disk that is not plugged in.
                if (fsops::dir_is_empty(v) == std::optional<bool>(true) &&
                    fsops::is_unmounted_mount_point(v))
                    continue;
                // A mount of the system's own under /mnt is no disk to offer.
                if (!fsops::is_users_volume(vb, v)) continue;
                // The camera folder is offered beside its volume, not in place of it, so a card
                // holding DCIM gives two candidates, one inside the other.
                candidates.push_back({v, "volume_root"});
                if (is_directory(v + "/DCIM")) candidates.push_back({v + "/DCIM", "volume_camera"});
            }
        }

        Json list = Json::array();
        for (const auto& c : candidates) {
            if (!is_directory(c.path)) continue;
            Json j = Json::object();
            j["path"] = c.path;
            j["kind"] = c.kind;
            j["available"] = true;
            j["covered"] = domain::path_is_covered(c.path, *roots);
            list.push_back(std::move(j));
        }

        Json photos_library = nullptr;
        // Stands in when the pictures folder is switched off in the user-dirs file, since
        // home_folders then has no entry of that kind.
        std::string pictures = home->string() + "/Pictures";
        for (const auto& [p, kind] : home_folders)
            if (kind == "pictures") pictures = p;
        if (DIR* d = ::opendir(pictures.c_str())) {
            while (dirent* e = ::readdir(d)) {
                std::string lower = scan::ascii_lower(e->d_name);
                // 14 is the length of ".photoslibrary". The name was lowered first, so the case it
                // is written in does not matter. The search ends at the first match in readdir's
                // order, which is not sorted; with no match the value stays null.
                if (lower.size() >= 14 && lower.ends_with(".photoslibrary")) {
                    photos_library = to_utf8_lossy(pictures + "/" + e->d_name);
                    break;
                }
            }
            ::closedir(d);
        }

        Json out = Json::object();
        out["candidates"] = std::move(list);
        out["photosLibrary"] = std::move(photos_library);
        return out;
    });
}

ImageSearch find_image_paths(const std::vector<std::string>& bases,
                             const std::vector<std::string>& excluded, std::size_t max_paths,
                             const std::atomic<bool>& cancel) {
    ImageSearch out;
    // Holds the bases already dealt with, so that a base inside an earlier one is not walked twice
    // and its photos counted double: after /home/u, /home/u/Pictures is skipped. Only earlier
    // bases are compared, so an outer folder has to come before those inside it.
    std::vector<std::string> walked;
    scan::WalkOptions options;
    // Works on a folder's children before the walk goes down into them, which spares reading a
    // whole skipped tree only to reject its files one by one. Files pass through untouched and are
    // judged in the callback.
    options.filter = [&excluded](const std::string& dir, std::vector<scan::DirChild>& children) {
        std::erase_if(children, [&](const scan::DirChild& c) {
            if (c.type != scan::EntryType::Dir) return false;
            // Nothing below such a folder would be counted.
            if (domain::discover_segment_skipped(c.name) || !is_valid_utf8(c.name)) return true;
            std::string full = dir + "/" + c.name;
            for (const auto& x : excluded)
                if (domain::same_folder(full, x)) return true;
            return false;
        });
    };
    for (const auto& base : bases) {
        if (domain::at_or_inside_any(base, walked)) continue;
        walked.push_back(base);
        if (!is_directory(base)) continue;
        // Tells a full result from a cancelled one. Both stop the walk and the loop over the
        // bases, but reaching max_paths leaves out.cancelled false, so the caller still uses the
        // paths.
        bool full = false;
        scan::walk_tree(base, options, [&](scan::WalkEntry& e) {
            if (cancel.load(std::memory_order_relaxed)) {
                out.cancelled = true;
                return false;
            }
            if (e.type != scan::EntryType::File) return true;
            auto ext = scan::name_extension(e.name());
            if (!ext || !scan::is_image_extension(scan::ascii_lower(*ext))) return true;
            if (!is_valid_utf8(e.path)) return true;
            // Moves the path out of the entry, so nothing after this line may read e.path.
            out.paths.push_back(std::move(e.path));
            if (out.paths.size() >= max_paths) {
                full = true;
                return false;
            }
            return true;
        });
        if (out.cancelled || full) break;
    }
    return out;
}

Result<Json> roots_discover(const Context& cx) {
    AppState& state = cx.state;
    auto home = paths::home_dir();
    if (!home) return fail(AppError::internal(home.error().text()));
    // The root paths are copied out within a block of their own, so the database is free again
    // before the walk, which can take long.
    std::vector<std::string> root_paths;
    {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto roots = index::list_roots(**db, index::RootAssetCounts::Left);
        if (!roots) return fail(roots.error());
        for (auto& r : *roots) root_paths.push_back(std::move(r.path));
    }
    auto& flags = cx.jobs.discover;
    // The exchange tests and sets the flag in one step, so of two requests arriving together only
    // one goes on.
    bool expected = false;
    if (!flags.running->compare_exchange_strong(expected, true, std::memory_order_acq_rel))
        return fail(AppError::invalid_argument("已经有一次「发现照片」在进行中"));
    // Cleared only after the flag is claimed: done earlier, a refused second request would wipe
    // out a stop meant for the discovery that is running.
    flags.cancel->store(false, std::memory_order_release);
    // Clears the running flag on every way out, exceptions included. Without it one failed
    // discovery would block all later ones until a restart.
    struct Release {
        SharedFlag flag;
        ~Release() { flag->store(false, std::memory_order_release); }
    } release{flags.running};

    return guarded("发现任务异常结束：{}", [&]() -> Result<Json> {
        std::string home_text = home->string();
        while (home_text.size() > 1 && home_text.back() == '/') home_text.pop_back();
        auto bases = domain::discover_bases(home_text, fsops::volume_base_dirs());
        // The system's own mounts under /mnt are not walked: no user's photos live there.
        for (auto& f : fsops::system_folders_in_volume_bases()) bases.excluded.push_back(std::move(f));
        auto found = find_image_paths(bases.allowed, bases.excluded, domain::DISCOVER_MAX_PATHS,
                                      *flags.cancel);
        Json out = Json::object();
        out["folders"] = Json::array();
        // Counts the image files found, not all the files the walk passed.
        out["scanned"] = found.paths.size();
        // A cancelled search answers with an empty folder list but keeps its count: photo totals
        // from half a walk would mislead.
        if (found.cancelled) {
            out["cancelled"] = true;
            out["spotlightEmpty"] = false;
            return out;
        }
        for (const auto& f : domain::select_discovered_folders(found.paths, bases, root_paths)) {
            Json j = Json::object();
            j["path"] = f.path;
            j["photos"] = f.photos;
            j["covered"] = f.covered;
            out["folders"].push_back(std::move(j));
        }
        out["cancelled"] = false;
        out["spotlightEmpty"] = found.paths.empty();
        return out;
    });
}

Result<Json> roots_discover_cancel(const Context& cx) {
    if (!cx.jobs.discover.running->load(std::memory_order_acquire)) return Json(false);
    // Only asks: the answer goes back at once, while the walk stops at its next entry and the
    // running flag stays set until roots_discover returns.
    cx.jobs.discover.cancel->store(true, std::memory_order_release);
    return Json(true);
}

Result<Json> detached_marks_stats(const Context& cx) {
    return guarded("读取存档信息失败：{}", [&]() -> Result<Json> {
        AppState& state = cx.state;
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto stats = index::detached_marks_stats(**db);
        if (!stats) return fail(stats.error());
        Json out = Json::object();
        out["count"] = stats->count;
        out["bytes"] = stats->bytes;
        return out;
    });
}

Result<Json> detached_marks_clear(const Context& cx) {
    return guarded("清理存档失败：{}", [&]() -> Result<Json> {
        AppState& state = cx.state;
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto n = index::clear_detached_marks(**db);
        if (!n) return fail(n.error());
        log::info(kLogTarget, "已清理移除来源的用户标记存档");
        return Json(*n);
    });
}

}  // namespace tavrin::commands
