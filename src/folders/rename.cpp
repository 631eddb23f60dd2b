#include "folders/rename.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <tuple>

#include "fsops/files.hpp"
#include "index/roots.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/unicode.hpp"
#include "lib/utf8.hpp"
#include "media/thumb_upkeep.hpp"

namespace tavrin::folders {

namespace {

constexpr const char* kTarget = "tavrin_lib::fsops::folders";
constexpr int64_t kThumbMigrationLimit = 5000;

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

std::string trimmed_folder(std::string_view p) {
    std::string s(p);
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// Plain rename used only to put a folder back where it just was.
std::optional<std::string> rename_back(const std::string& from, const std::string& to) {
    if (::rename(from.c_str(), to.c_str()) == 0) return std::nullopt;
    return std::string(std::strerror(errno));
}

}  // namespace

Result<std::string> check_folder_name(std::string_view name) {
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
    if (n.size() > 255) return fail(AppError::invalid_argument("文件夹名太长：最多 255 字节"));
    return n;
}

Json to_json(const FolderRenamePreview& p) {
    Json out = Json::object();
    out["path"] = p.path;
    out["newPath"] = p.new_path;
    out["assetCount"] = p.asset_count;
    out["blocked"] = p.blocked ? Json(*p.blocked) : Json(nullptr);
    return out;
}

Json to_json(const FolderRenameRecord& r) {
    Json out = Json::object();
    out["id"] = r.id;
    out["oldPath"] = r.old_path;
    out["newPath"] = r.new_path;
    out["assets"] = r.assets;
    return out;
}

Result<std::optional<int64_t>> folder_used_by_plan(index::Connection& conn,
                                                   std::string_view folder) {
    return conn.query_int64(
        "SELECT id FROM plans\n"
        "              WHERE status IN ('draft','confirmed','executed')\n"
        "                AND (instr(items_json, ?1) > 0 OR root = ?2)\n"
        "              LIMIT 1",
        index::folder_prefix(folder), trimmed_folder(folder));
}

Result<FolderRenamePreview> check_folder_rename(index::Connection& conn, std::string_view path,
                                                std::string_view name) {
    std::string trimmed(trim_unicode(path));
    if (trimmed.empty() || trimmed.front() != '/')
        return fail(AppError::invalid_argument("文件夹必须是绝对路径"));
    if (trimmed.find('\0') != std::string::npos)
        return fail(AppError::invalid_argument("文件夹不可访问：路径里有空字符"));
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
    if (out.path == "/") return fail(AppError::invalid_argument("不能重命名文件系统根目录"));
    auto slash = out.path.rfind('/');
    std::string parent = slash == 0 ? "/" : out.path.substr(0, slash);
    out.new_path = parent == "/" ? "/" + *n : parent + "/" + *n;

    auto [lo, hi] = index::folder_prefix_range(out.path);
    auto count =
        conn.query_int64("SELECT COUNT(*) FROM assets WHERE path >= ?1 AND path < ?2", lo, hi);
    if (!count) return fail(count.error());
    out.asset_count = count->value_or(0);

    auto is_root = conn.query_int64("SELECT 1 FROM roots WHERE path = ?1", out.path);
    if (!is_root) return fail(is_root.error());
    if (*is_root) {
        out.blocked = "这是图库来源根目录，请到设置里管理";
        return out;
    }
    // Renaming a folder that holds a root would leave the root pointing at a
    // folder that no longer exists, and every asset under it would read as gone.
    auto holds_root =
        conn.query_int64("SELECT 1 FROM roots WHERE path >= ?1 AND path < ?2 LIMIT 1", lo, hi);
    if (!holds_root) return fail(holds_root.error());
    if (*holds_root) {
        out.blocked = "这个文件夹里有图库来源，请到设置里管理";
        return out;
    }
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

Status folder_rename_guard(const AppState& state) {
    if (state.scan_flags.running->load())
        return fail(AppError::invalid_argument("扫描进行中，等它结束再重命名文件夹"));
    if (state.dedupe_flags.running->load())
        return fail(AppError::invalid_argument("正在计算重复照片指纹，等它结束再重命名文件夹"));
    return {};
}

Result<int64_t> insert_folder_journal(index::Connection& conn, std::string_view old_path,
                                      std::string_view new_path, int64_t assets,
                                      int64_t created_at) {
    auto done = conn.execute(
        "INSERT INTO folder_journal (kind, old_path, new_path, assets, created_at, ok)\n"
        "         VALUES ('rename', ?1, ?2, ?3, ?4, 0)",
        old_path, new_path, assets, created_at);
    if (!done) return fail(done.error());
    return conn.last_insert_rowid();
}

Status finish_folder_journal(index::Connection& conn, int64_t id, bool ok,
                             std::optional<std::string_view> error) {
    auto done = conn.execute("UPDATE folder_journal SET ok = ?2, error = ?3 WHERE id = ?1", id,
                             static_cast<int64_t>(ok ? 1 : 0), error);
    if (!done) return fail(done.error());
    return {};
}

std::vector<std::pair<int64_t, std::string>> list_folder_assets_for_thumbs(
    AppState& state, std::string_view folder) {
    std::vector<std::pair<int64_t, std::string>> out;
    auto db = lock_db(state);
    if (!db) {
        log::debug(kTarget, "读取缩略图迁移清单失败：{}", db.error().display());
        return out;
    }
    auto st = (*db)->prepare(
        "SELECT id, path FROM assets\n"
        "          WHERE path >= ?1 AND path < ?2\n"
        "          LIMIT ?3");
    if (!st) {
        log::debug(kTarget, "读取缩略图迁移清单失败：{}", st.error().display());
        return out;
    }
    auto [lo, hi] = index::folder_prefix_range(folder);
    if (!st->bind_all(lo, hi, kThumbMigrationLimit + 1)) return out;
    while (true) {
        auto has = st->step();
        if (!has || !*has) break;
        if (st->is_null(0) || st->is_null(1)) continue;
        out.emplace_back(st->int64(0), st->text(1));
    }
    if (static_cast<int64_t>(out.size()) > kThumbMigrationLimit) {
        log::info(kTarget, "文件夹里的照片超过 {} 张，跳过缩略图缓存迁移", kThumbMigrationLimit);
        out.clear();
    }
    return out;
}

Result<int64_t> rewrite_folder_paths(index::Connection& conn, std::string_view from,
                                     std::string_view to, int64_t now) {
    std::string f = index::folder_prefix(from);
    std::string t = index::folder_prefix(to);
    std::string u = index::folder_prefix_range(from).second;
    std::string from_dir = trimmed_folder(from);
    std::string to_dir = trimmed_folder(to);
    return index::with_transaction(conn, [&]() -> Result<int64_t> {
        auto assets = conn.execute(
            "UPDATE assets\n"
            "            SET path = ?3 || substr(path, length(?1) + 1),\n"
            "                live_motion_path = CASE\n"
            "                  WHEN live_motion_path IS NULL THEN NULL\n"
            "                  WHEN live_motion_path >= ?1 AND live_motion_path < ?4\n"
            "                    THEN ?3 || substr(live_motion_path, length(?1) + 1)\n"
            "                  ELSE live_motion_path\n"
            "                END,\n"
            "                updated_at = ?5\n"
            "          WHERE path >= ?1 AND path < ?4",
            f, index::Null{}, t, u, now);
        if (!assets) return fail(assets.error());
        for (const char* sql : {"UPDATE organize_targets SET path = ?2 WHERE path = ?1",
                                "UPDATE managed_folders SET path = ?2 WHERE path = ?1"}) {
            if (auto r = conn.execute(sql, from_dir, to_dir); !r) return fail(r.error());
        }
        for (const char* sql : {"UPDATE organize_targets\n"
                                "            SET path = ?2 || substr(path, length(?1) + 1)\n"
                                "          WHERE path >= ?1 AND path < ?3",
                                "UPDATE managed_folders\n"
                                "            SET path = ?2 || substr(path, length(?1) + 1)\n"
                                "          WHERE path >= ?1 AND path < ?3"}) {
            if (auto r = conn.execute(sql, f, t, u); !r) return fail(r.error());
        }
        // A Trash batch still open puts its files back where their folder is now,
        // not into a recreated folder under the old name.
        if (auto r = conn.execute(
                "UPDATE trash_journal\n"
                "            SET original_path = ?2 || substr(original_path, length(?1) + 1)\n"
                "          WHERE restored_at IS NULL AND original_path >= ?1 AND original_path < "
                "?3",
                f, t, u);
            !r)
            return fail(r.error());
        return *assets;
    });
}

void migrate_folder_thumbs(AppState& state,
                           const std::vector<std::pair<int64_t, std::string>>& list,
                           std::string_view from, std::string_view to) {
    for (const auto& [id, path] : list) {
        if (!std::string_view(path).starts_with(from)) continue;
        std::string moved = std::string(to) + path.substr(from.size());
        if (auto m = media::migrate_thumb_cache(state, id, path, moved); !m)
            log::debug(kTarget, "缩略图缓存迁移失败：{}", m.error().display());
    }
}

Result<FolderRenameRecord> rename_folder(AppState& state, std::string_view path,
                                         std::string_view name, int64_t now) {
    if (auto g = folder_rename_guard(state); !g) return fail(g.error());
    FolderRenamePreview check;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto c = check_folder_rename(**db, path, name);
        if (!c) return fail(c.error());
        check = std::move(*c);
    }
    if (check.blocked) return fail(AppError::invalid_argument(*check.blocked));
    auto thumbs = list_folder_assets_for_thumbs(state, check.path);
    int64_t id = 0;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto ins = insert_folder_journal(**db, check.path, check.new_path, check.asset_count, now);
        if (!ins) return fail(ins.error());
        id = *ins;
    }
    if (auto r = fsops::rename_no_overwrite(check.path, check.new_path); !r) {
        std::string text = r.error().display();
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto f = finish_folder_journal(**db, id, false, text); !f) return fail(f.error());
        return fail(AppError::invalid_argument(fmt::format("重命名失败：{}", text)));
    }
    kill_point("folder-renamed");

    Result<int64_t> rewritten = fail(AppError::internal("unset"));
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        rewritten = rewrite_folder_paths(**db, check.path, check.new_path, now);
    }
    if (!rewritten) {
        std::string m = rewritten.error().display();
        if (auto back = rename_back(check.new_path, check.path))
            m = fmt::format("{}；目录回滚也失败：{}，请在文件管理器里手动改回", m, *back);
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto f = finish_folder_journal(**db, id, false, m); !f) return fail(f.error());
        return fail(AppError::internal(fmt::format("重命名索引更新失败：{}", m)));
    }
    migrate_folder_thumbs(state, thumbs, check.path, check.new_path);
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (auto f = finish_folder_journal(**db, id, true, std::nullopt); !f)
            return fail(f.error());
    }
    log::info(kTarget, "文件夹已重命名：{} → {}", check.path, check.new_path);
    return FolderRenameRecord{id, check.path, check.new_path, *rewritten};
}

Result<FolderRenameRecord> undo_folder_rename(AppState& state, int64_t id, int64_t now) {
    if (auto g = folder_rename_guard(state); !g) return fail(g.error());
    std::string old_path, new_path;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto st = (*db)->prepare(
            "SELECT id, old_path, new_path, assets, created_at, undone_at, ok, error\n"
            "               FROM folder_journal WHERE id = ?1 AND kind = 'rename'");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(id); !b) return fail(b.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return fail(AppError::not_found("找不到这次文件夹重命名记录"));
        old_path = st->text(1);
        new_path = st->text(2);
        if (!st->is_null(5)) return fail(AppError::invalid_argument("这次重命名已经撤销过了"));
    }
    if (name_taken(old_path) || index::path_exists(old_path))
        return fail(AppError::invalid_argument("原位置已经有同名文件夹了，跳过以免覆盖"));
    if (!is_directory(new_path))
        return fail(AppError::invalid_argument("改名后的文件夹已经不在原位置，无法自动撤销"));
    auto thumbs = list_folder_assets_for_thumbs(state, new_path);
    if (auto r = fsops::rename_no_overwrite(new_path, old_path); !r)
        return fail(
            AppError::invalid_argument(fmt::format("还原文件夹失败：{}", r.error().display())));
    kill_point("folder-restored");

    Result<int64_t> rewritten = fail(AppError::internal("unset"));
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        rewritten = rewrite_folder_paths(**db, new_path, old_path, now);
    }
    if (!rewritten) {
        std::string m = rewritten.error().display();
        if (auto back = rename_back(old_path, new_path))
            m = fmt::format("{}；目录回滚也失败：{}，请在文件管理器里手动改回", m, *back);
        return fail(AppError::internal(fmt::format("撤销重命名失败：{}", m)));
    }
    migrate_folder_thumbs(state, thumbs, new_path, old_path);
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto done =
            (*db)->execute("UPDATE folder_journal SET undone_at = ?2 WHERE id = ?1", id, now);
        if (!done) return fail(done.error());
    }
    log::info(kTarget, "文件夹重命名已撤销：{} → {}", new_path, old_path);
    return FolderRenameRecord{id, new_path, old_path, *rewritten};
}

Status settle_interrupted_folder_renames(index::Connection& conn, int64_t now) {
    std::vector<std::tuple<int64_t, std::string, std::string>> rows;
    {
        auto st = conn.prepare(
            "SELECT id, old_path, new_path FROM folder_journal\n"
            "          WHERE ok = 0 AND error IS NULL AND undone_at IS NULL");
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            rows.emplace_back(st->int64(0), st->text(1), st->text(2));
        }
    }
    for (const auto& [id, old_path, new_path] : rows) {
        if (!is_directory(new_path) || name_taken(old_path)) continue;
        auto n = rewrite_folder_paths(conn, old_path, new_path, now);
        if (!n) return fail(n.error());
        if (auto f = finish_folder_journal(conn, id, true, std::nullopt); !f) return f;
        log::info(kTarget, "已补完中断的文件夹重命名：{} → {}（{} 项）", old_path, new_path, *n);
    }
    return {};
}

}  // namespace tavrin::folders
