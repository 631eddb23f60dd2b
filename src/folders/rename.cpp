/*
 * Renames a folder on disk and re-roots every indexed path below it, with a journal row that lets
 * an interrupted run be settled later. A rename checks and opens the row, moves the folder, then
 * rewrites the index and closes the row in one transaction; thumbnails follow last. An undo
 * records its intent first and runs the same steps backwards. Disk and database cannot commit
 * together, so the row is written before the folder moves, and an index failure moves the folder
 * back. The database lock is taken for each database step and released before the folder moves.
 */
#include "folders/rename.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include <fmt/format.h>

#include "fsops/beneath.hpp"
#include "fsops/files.hpp"
#include "index/anchors.hpp"
#include "index/asset_lookup.hpp"
#include "index/error_words.hpp"
#include "index/folder_journal.hpp"
#include "index/plan_journal.hpp"
#include "index/roots.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "media/thumb_upkeep.hpp"

namespace tavrin::folders {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib::fsops::folders";
// Ceiling on the thumbnails moved after one rename: a folder with 5000 photos still has its cache
// migrated, one with 5001 has none of it migrated.
constexpr int64_t kThumbMigrationLimit = 5000;

// stat follows links, so a link that leads to a folder counts as a folder here, and any failure,
// such as a missing path or no permission, reads as "not a folder". Where the link itself matters,
// name_taken or the type check in rename_beneath decides.
bool is_directory(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Something answers at the path without following a final symbolic link: a
// dangling link still occupies the name.
bool name_taken(const std::string& p) {
    struct stat st {};
    return ::lstat(p.c_str(), &st) == 0;
}

// Drops trailing slashes but keeps a lone root: "/a/b//" becomes "/a/b" and "/" stays "/".
std::string trimmed_folder(std::string_view p) {
    std::string s(p);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The deepest library root or remembered destination above the folder, which
// must still be the folder recorded; "/" when none is (then no component may be
// a link).
Result<std::optional<fsops::Anchor>> folder_anchor(index::Connection& conn,
                                                   const std::string& folder) {
    auto anchors = index::write_anchors(conn);
    if (!anchors) return fail(anchors.error());
    // The anchor is sought for the parent, because the folder's own name is what changes. For
    // "/p/a/b" the target is "/p/a", so an anchor at "/p" qualifies while one at "/p/a/b" is too
    // deep. anchor_for prefers a pinned anchor over a deeper one without identity.
    fs::path parent = fs::path(folder).parent_path();
    return std::optional<fsops::Anchor>(fsops::anchor_for(parent, *anchors));
}

// Renames a folder within its parent without replacing anything, the parent
// reached from the anchor without links; only a folder (never a link put in its
// place) is renamed.
Status rename_beneath(const fsops::Anchor& anchor, const std::string& from, const std::string& to) {
    // Both ends are opened from the same anchor with Missing::Refuse, so a parent that has
    // vanished is an error and is not created again.
    auto a = fsops::open_entry({anchor, from}, fsops::Missing::Refuse);
    if (!a) return fail(a.error());
    auto b = fsops::open_entry({anchor, to}, fsops::Missing::Refuse);
    if (!b) return fail(b.error());
    auto seen = fsops::stat_entry(*a);
    if (!seen) return fail(seen.error());
    if (!*seen) return fail(AppError::not_found("源文件不存在：" + from));
    if (!S_ISDIR((*seen)->st_mode))
        return fail(AppError::invalid_argument("路径里有符号链接，拒绝经过：" + from));
    // The device and inode seen here go to rename_entry, which compares them again just before
    // renaming. A folder swapped for something else between the two looks is therefore refused and
    // not moved.
    const fsops::FileId id{static_cast<uint64_t>((*seen)->st_dev),
                           static_cast<uint64_t>((*seen)->st_ino)};
    return fsops::rename_entry(*a, *b, id);
}

}  // namespace

Result<std::string> check_folder_name(std::string_view name) {
    // Trimming comes first, so the later tests see the name that would be used: "  .x " is refused
    // for its leading dot, and a name of spaces counts as empty.
    std::string n(trim_unicode(name));
    if (n.empty()) return fail(AppError::invalid_argument("文件夹名不能为空"));
    if (n.front() == '.')
        return fail(AppError::invalid_argument("文件夹名不能以 . 开头，也不能是 . / .."));
    if (n.find_first_of("/\\:") != std::string::npos)
        return fail(AppError::invalid_argument("文件夹名不能包含 / \\ :"));
    // The system would read the name only up to a NUL, and takes at most 255
    // bytes in one name: both are refused here, before anything is planned.
    if (n.find('\0') != std::string::npos)
        return fail(AppError::invalid_argument("文件夹名不能包含空字符"));
    // size() counts bytes, not characters: 85 Chinese characters of three UTF-8 bytes each make
    // 255 and pass, 86 make 258 and are refused.
    if (n.size() > 255) return fail(AppError::invalid_argument("文件夹名太长：最多 255 字节"));
    return n;
}

Result<std::optional<int64_t>> folder_used_by_plan(index::Connection& conn,
                                                   std::string_view folder) {
    // The plan lookup gets both the prefix form and the bare path without trailing slashes, so
    // "/a/b/" and "/a/b" pass the same bare path.
    return index::plan_touching_folder(conn, index::folder_prefix(folder), trimmed_folder(folder));
}

// Answers in two ways. Bad input and database errors fail the call; a valid folder that may not be
// renamed now comes back as a preview with `blocked` set and its paths and asset count filled in.
// The first reason found is the one reported, and rename_folder turns it into an error. Nothing is
// changed on disk or in the index.
Result<FolderRenamePreview> check_folder_rename(index::Connection& conn, std::string_view path,
                                                std::string_view name) {
    std::string trimmed(trim_unicode(path));
    if (trimmed.empty() || trimmed.front() != '/')
        return fail(AppError::invalid_argument("文件夹必须是绝对路径"));
    if (trimmed.find('\0') != std::string::npos)
        return fail(AppError::invalid_argument("文件夹不可访问：路径里有空字符"));
    // realpath makes the path canonical: links, "..", and trailing slashes are resolved, so a link
    // given as input leads to its target folder being the one renamed. With a null second argument
    // it allocates the result, which must be freed.
    char* resolved = ::realpath(trimmed.c_str(), nullptr);
    if (!resolved)
        return fail(
            AppError::invalid_argument(fmt::format("文件夹不可访问：{}", std::strerror(errno))));
    std::string raw(resolved);
    std::free(resolved);
    if (!is_directory(raw)) return fail(AppError::invalid_argument("这不是一个文件夹"));

    FolderRenamePreview out;
    out.path = to_utf8_lossy(raw);
    auto n = check_folder_name(name);
    if (!n) return fail(n.error());
    // The root has no name to change. Without this test the code below would take "/" as its own
    // parent and propose "/name".
    if (out.path == "/") return fail(AppError::invalid_argument("不能重命名文件系统根目录"));
    auto slash = out.path.rfind('/');
    // A slash at position 0 means the folder sits directly under the root. "/photos/2023" renamed
    // to "2024" gives "/photos/2024", while "/photos" renamed to "pics" gives "/pics" and not
    // "//pics".
    std::string parent = slash == 0 ? "/" : out.path.substr(0, slash);
    out.new_path = parent == "/" ? "/" + *n : parent + "/" + *n;

    auto [lo, hi] = index::folder_prefix_range(out.path);
    auto count = index::count_assets_in_range(conn, lo, hi);
    if (!count) return fail(count.error());
    out.asset_count = *count;

    auto is_root = index::is_root_path(conn, out.path);
    if (!is_root) return fail(is_root.error());
    if (*is_root) {
        out.blocked = "这是图库来源根目录，请到设置里管理";
        return out;
    }
    // Renaming a folder that holds a root would leave the root pointing at a
    // folder that no longer exists, and every asset under it would read as gone.
    auto holds_root = index::has_root_inside(conn, out.path);
    if (!holds_root) return fail(holds_root.error());
    if (*holds_root) {
        out.blocked = "这个文件夹里有图库来源，请到设置里管理";
        return out;
    }
    // Must come before the existence test: with an unchanged name the folder itself would be found
    // there and reported as another folder of the same name.
    if (out.new_path == out.path) {
        out.blocked = "名称没有变化";
        return out;
    }
    if (index::path_exists(out.new_path)) {
        out.blocked = "同名文件夹已经存在";
        return out;
    }
    auto plan = folder_used_by_plan(conn, out.path);
    if (!plan) return fail(plan.error());
    if (*plan) out.blocked = fmt::format("整理记录 #{} 涉及这个文件夹，请先完成或撤销", **plan);
    return out;
}

// Both rename_folder and undo_folder_rename call this before touching the database or the disk, so
// a refusal leaves nothing to clean up.
Status folder_rename_guard(const FolderState& folders) {
    if (folders.scan_running->load())
        return fail(AppError::invalid_argument("扫描进行中，等它结束再重命名文件夹"));
    if (folders.dedupe_running->load())
        return fail(AppError::invalid_argument("正在计算重复照片指纹，等它结束再重命名文件夹"));
    return {};
}

Result<int64_t> insert_folder_journal(index::Connection& conn, std::string_view old_path,
                                      std::string_view new_path, int64_t assets,
                                      int64_t created_at) {
    return index::insert_folder_journal(conn, old_path, new_path, assets, created_at);
}

Status finish_folder_journal(index::Connection& conn, int64_t id, bool ok,
                             std::optional<std::string_view> error) {
    return index::finish_folder_journal(conn, id, ok, error);
}

std::vector<std::pair<int64_t, std::string>> list_folder_assets_for_thumbs(
    AppState& state, std::string_view folder) {
    std::vector<std::pair<int64_t, std::string>> out;
    auto db = lock_db(state);
    if (!db) {
        log::debug(kTarget, "读取缩略图迁移清单失败：{}", db.error().display());
        return out;
    }
    auto [lo, hi] = index::folder_prefix_range(folder);
    // One more than the limit is requested so that a full list can be told from an overflowing
    // one: 5000 rows back means that is all, 5001 means there are more and the list is dropped
    // whole.
    auto listed = index::assets_in_range(**db, lo, hi, kThumbMigrationLimit + 1);
    if (!listed) {
        log::debug(kTarget, "读取缩略图迁移清单失败：{}", listed.error().display());
        return out;
    }
    out = std::move(*listed);
    if (static_cast<int64_t>(out.size()) > kThumbMigrationLimit) {
        log::info(kTarget, "文件夹里的照片超过 {} 张，跳过缩略图缓存迁移", kThumbMigrationLimit);
        out.clear();
    }
    return out;
}

// Opens its own transaction. The rename, undo and settling paths call rewrite_folder_paths_in
// directly, because their journal update has to share the transaction with the rewrite.
Result<int64_t> rewrite_folder_paths(index::Connection& conn, std::string_view from,
                                     std::string_view to, int64_t now) {
    return index::with_transaction(
        conn, [&]() -> Result<int64_t> { return index::rewrite_folder_paths_in(conn, from, to, now); });
}

void migrate_folder_thumbs(AppState& state,
                           const std::vector<std::pair<int64_t, std::string>>& list,
                           std::string_view from, std::string_view to) {
    for (const auto& [id, path] : list) {
        // The list holds paths from before the rewrite, so each is expected to start with `from`;
        // the test also keeps the substr below within the string. From "/p/a" to "/p/b",
        // "/p/a/x.jpg" becomes "/p/b/x.jpg".
        if (!std::string_view(path).starts_with(from)) continue;
        std::string moved = std::string(to) + path.substr(from.size());
        if (auto m = media::migrate_thumb_cache(state, id, path, moved); !m)
            log::debug(kTarget, "缩略图缓存迁移失败：{}", m.error().display());
    }
}

Result<FolderRenameRecord> rename_folder(AppState& state, const FolderState& folders,
                                         std::string_view path, std::string_view name,
                                         int64_t now) {
    if (auto g = folder_rename_guard(folders); !g) return fail(g.error());
    FolderRenamePreview check;
    std::optional<fsops::Anchor> anchor;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto c = check_folder_rename(**db, path, name);
        if (!c) return fail(c.error());
        check = std::move(*c);
        // Found for the resolved path under the same lock as the check, and kept for the whole
        // call: the move back after an index failure starts from the same anchor.
        auto a = folder_anchor(**db, check.path);
        if (!a) return fail(a.error());
        anchor = std::move(*a);
    }
    if (check.blocked) return fail(AppError::invalid_argument(*check.blocked));
    // Has to be read before the index is rewritten, since afterwards no asset is listed under the
    // old path. An empty list, from a failure or too many photos, only means the thumbnails are
    // not migrated.
    auto thumbs = list_folder_assets_for_thumbs(state, check.path);
    int64_t id = 0;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        // The row is committed before the folder moves. Were the order reversed, a crash in
        // between would leave a moved folder with no record from which settle_folder_journal could
        // repair the index.
        auto ins = index::insert_folder_journal(**db, check.path, check.new_path, check.asset_count,
                                                now);
        if (!ins) return fail(index::in_own_words(ins.error()));
        id = *ins;
    }
    // From here the row is open with the folder still at its old name; a run that stops now is
    // later closed as never done.
    kill_point("folder-journal-open");
    // On failure the folder has not moved, so the row is closed with the error text and the index
    // stays untouched.
    if (auto r = rename_beneath(*anchor, check.path, check.new_path); !r) {
        std::string text = r.error().display();
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto f = index::finish_folder_journal(**db, id, false, text); !f)
            return fail(index::in_own_words(f.error()));
        return fail(AppError::invalid_argument(fmt::format("重命名失败：{}", text)));
    }
    // The folder now has its new name while the index still holds the old paths. A stop here is
    // completed by settle_folder_journal, which finds the folder at the new name.
    kill_point("folder-renamed");

    // The index follows the folder in the transaction that finishes the row.
    Result<int64_t> rewritten = fail(AppError::internal("unset"));
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        // Rewrite and row closing succeed or fail together. If the row could close without the
        // rewrite, settling would no longer pick it up and the index would keep the old paths.
        rewritten = index::with_transaction(**db, [&]() -> Result<int64_t> {
            auto n = index::rewrite_folder_paths_in(**db, check.path, check.new_path, now);
            if (!n) return n;
            if (auto f = index::finish_folder_journal(**db, id, true, std::nullopt); !f)
                return fail(f.error());
            return n;
        });
    }
    if (!rewritten) {
        std::string m = index::in_own_words(rewritten.error()).display();
        // The index still has the old paths, so the folder is moved back to match. If that fails
        // too, both errors are joined in one message asking the user to rename it by hand, and
        // that text also goes into the row.
        if (auto back = rename_beneath(*anchor, check.new_path, check.path); !back)
            m = fmt::format("{}；目录回滚也失败：{}，请在文件管理器里手动改回", m,
                            back.error().display());
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto f = index::finish_folder_journal(**db, id, false, m); !f)
            return fail(index::in_own_words(f.error()));
        return fail(AppError::internal(fmt::format("重命名索引更新失败：{}", m)));
    }
    // Runs after the commit, as a thumbnail failure is only logged and must not undo a finished
    // rename.
    migrate_folder_thumbs(state, thumbs, check.path, check.new_path);
    log::info(kTarget, "文件夹已重命名：{} → {}", check.path, check.new_path);
    return FolderRenameRecord{id, check.path, check.new_path, *rewritten};
}

namespace {

// The folder back at its old name with the index following, the row stamped
// undone in the same transaction.
Result<FolderRenameRecord> finish_undo(AppState& state, const index::FolderJournalRow& row,
                                       const std::vector<std::pair<int64_t, std::string>>& thumbs,
                                       int64_t now) {
    // Expects the folder to be back at old_path on disk already. The result starts as a failure
    // because it is assigned inside the block holding the lock and read after the lock is
    // released.
    Result<int64_t> rewritten = fail(AppError::internal("unset"));
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        rewritten = index::with_transaction(**db, [&]() -> Result<int64_t> {
            auto n = index::rewrite_folder_paths_in(**db, row.new_path, row.old_path, now);
            if (!n) return n;
            if (auto m = index::mark_folder_rename_undone(**db, row.id, now); !m)
                return fail(m.error());
            return n;
        });
    }
    if (!rewritten) return fail(rewritten.error());
    migrate_folder_thumbs(state, thumbs, row.new_path, row.old_path);
    log::info(kTarget, "文件夹重命名已撤销：{} → {}", row.new_path, row.old_path);
    // The record describes the undo as a rename of its own, so its old_path is the row's new_path
    // and the other way round.
    return FolderRenameRecord{row.id, row.new_path, row.old_path, *rewritten};
}

}  // namespace

Result<FolderRenameRecord> undo_folder_rename(AppState& state, const FolderState& folders,
                                              int64_t id, int64_t now) {
    if (auto g = folder_rename_guard(folders); !g) return fail(g.error());
    index::FolderJournalRow row;
    std::optional<fsops::Anchor> anchor;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto r = index::load_folder_journal_row(**db, id);
        if (!r) return fail(index::in_own_words(r.error()));
        row = std::move(*r);
        // Checked before any disk test, so a second undo gets this answer whatever now stands at
        // either path.
        if (row.undone_at) return fail(AppError::invalid_argument("这次重命名已经撤销过了"));
        auto a = folder_anchor(**db, row.old_path);
        if (!a) return fail(a.error());
        anchor = std::move(*a);
    }
    // An undo a crash cut short after the folder moved back: only the index and
    // the stamp are left to do.
    if (row.undo_started_at && is_directory(row.old_path) && !name_taken(row.new_path)) {
        // The disk move is skipped, and going on to the checks below would refuse because the old
        // name is taken. The index still lists the assets under new_path, so the thumbnails are
        // read from there.
        auto thumbs = list_folder_assets_for_thumbs(state, row.new_path);
        auto done = finish_undo(state, row, thumbs, now);
        if (!done) return fail(AppError::internal(fmt::format(
                       "撤销重命名失败：{}", index::in_own_words(done.error()).display())));
        return done;
    }
    if (name_taken(row.old_path) || index::path_exists(row.old_path))
        return fail(AppError::invalid_argument("原位置已经有同名文件夹了，跳过以免覆盖"));
    if (!is_directory(row.new_path))
        return fail(AppError::invalid_argument("改名后的文件夹已经不在原位置，无法自动撤销"));
    auto thumbs = list_folder_assets_for_thumbs(state, row.new_path);
    // Writes the undo's start time, or clears it when given nullopt. It takes the lock for each
    // call, so the lock is not held while the folder moves.
    auto intent = [&](std::optional<int64_t> at) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return index::set_folder_undo_started(**db, id, at);
    };
    // The intent must be stored before the move. It is what tells an interrupted undo, which may
    // have to be finished, from a completed rename whose folder was merely moved by hand.
    if (auto s = intent(now); !s) return fail(index::in_own_words(s.error()));
    kill_point("folder-undo-started");
    // The folder is still at new_path, so the intent is withdrawn and the undo can be tried again.
    if (auto r = rename_beneath(*anchor, row.new_path, row.old_path); !r) {
        (void)intent(std::nullopt);
        // A refusal keeps its own words under the one prefix.
        const AppError& e = r.error();
        return fail(AppError::invalid_argument(fmt::format(
            "还原文件夹失败：{}", e.kind() == ErrorKind::InvalidArgument ? e.text() : e.display())));
    }
    kill_point("folder-restored");
    auto done = finish_undo(state, row, thumbs, now);
    if (!done) {
        std::string m = index::in_own_words(done.error()).display();
        // The intent is cleared only if the folder returned to new_path. If it stays at old_path
        // the intent is kept, so a later undo or start-up sees the move as done and finishes just
        // the index.
        if (auto back = rename_beneath(*anchor, row.old_path, row.new_path); !back)
            m = fmt::format("{}；目录回滚也失败：{}，请在文件管理器里手动改回", m,
                            back.error().display());
        else
            (void)intent(std::nullopt);
        return fail(AppError::internal(fmt::format("撤销重命名失败：{}", m)));
    }
    return done;
}

Status settle_folder_journal(AppState& state, int64_t now) {
    std::vector<index::FolderJournalRow> rows;
    {
        // The rows are copied out and the lock released, because the steps for each row take it
        // again themselves. A database error on one row ends the whole run, leaving the rows after
        // it for another time.
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto r = index::unsettled_folder_journal_rows(**db);
        if (!r) return fail(r.error());
        rows = std::move(*r);
    }
    for (const auto& row : rows) {
        // The two flags cannot both be true, since a folder at one path means that name is taken.
        // Both are false when the folder is at neither path or when both names are occupied; then
        // its place proves nothing and the row is only logged.
        const bool at_old = is_directory(row.old_path) && !name_taken(row.new_path);
        const bool at_new = is_directory(row.new_path) && !name_taken(row.old_path);
        if (row.undo_in_flight()) {
            // The interrupted undo had already moved the folder, so only the index rewrite and the
            // undone stamp remain.
            if (at_old) {
                auto thumbs = list_folder_assets_for_thumbs(state, row.new_path);
                if (auto d = finish_undo(state, row, thumbs, now); !d) return fail(d.error());
                log::info(kTarget, "已补完中断的文件夹重命名撤销：{} → {}", row.new_path,
                          row.old_path);
            } else if (at_new) {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                // The folder never left its new name, so the rename still stands. Clearing the
                // intent makes the row an ordinary finished rename again.
                if (auto s = index::set_folder_undo_started(**db, row.id, std::nullopt); !s)
                    return s;
                log::info(kTarget, "中断的文件夹重命名撤销没有动文件夹，可以再撤销一次：{}",
                          row.new_path);
            } else {
                log::warn(kTarget, "中断的文件夹重命名撤销找不到文件夹：{}", row.new_path);
            }
            continue;
        }
        // The rename reached the disk but not the index. The same transaction as in rename_folder
        // is run now, and the thumbnails are listed under old_path because the index still has
        // them there.
        if (at_new) {
            auto thumbs = list_folder_assets_for_thumbs(state, row.old_path);
            Result<int64_t> n = fail(AppError::internal("unset"));
            {
                auto db = lock_db(state);
                if (!db) return fail(db.error());
                n = index::with_transaction(**db, [&]() -> Result<int64_t> {
                    auto changed = index::rewrite_folder_paths_in(**db, row.old_path, row.new_path,
                                                                  now);
                    if (!changed) return changed;
                    if (auto f = index::finish_folder_journal(**db, row.id, true, std::nullopt); !f)
                        return fail(f.error());
                    return changed;
                });
            }
            if (!n) return fail(n.error());
            migrate_folder_thumbs(state, thumbs, row.old_path, row.new_path);
            log::info(kTarget, "已补完中断的文件夹重命名：{} → {}（{} 项）", row.old_path,
                      row.new_path, *n);
        } else if (at_old) {
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            // Nothing moved, so the index already agrees with the disk and closing the row as
            // failed is enough.
            if (auto f = index::finish_folder_journal(
                    **db, row.id, false, std::string_view("程序在重命名前中断了，文件夹没有动"));
                !f)
                return f;
            log::info(kTarget, "中断的文件夹重命名没有动文件夹：{}", row.old_path);
        } else {
            log::warn(kTarget, "中断的文件夹重命名两处都找不到文件夹：{}", row.old_path);
        }
    }
    return {};
}

}  // namespace tavrin::folders
