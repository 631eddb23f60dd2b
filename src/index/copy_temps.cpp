#include "index/copy_temps.hpp"

#include <sys/stat.h>

#include "lib/log.hpp"
#include "lib/time.hpp"

namespace tavrin::index {

Status record_copy_temp(Connection& conn, std::string_view path, const fsops::FileId& folder,
                        int64_t now) {
    auto i = conn.execute(
        "INSERT INTO copy_temp_journal (path, folder_dev, folder_ino, created_at) VALUES (?1, ?2, ?3, ?4)",
        path, static_cast<int64_t>(folder.dev), static_cast<int64_t>(folder.ino), now);
    if (!i) return fail(i.error());
    return {};
}

Status forget_copy_temp(Connection& conn, std::string_view path) {
    auto d = conn.execute("DELETE FROM copy_temp_journal WHERE path = ?1", path);
    if (!d) return fail(d.error());
    return {};
}

Status delete_copy_temp_row(Connection& conn, int64_t id) {
    auto d = conn.execute("DELETE FROM copy_temp_journal WHERE id = ?1", id);
    if (!d) return fail(d.error());
    return {};
}

Result<std::vector<CopyTempRow>> load_copy_temps(Connection& conn) {
    auto st = conn.prepare("SELECT id, path, folder_dev, folder_ino FROM copy_temp_journal ORDER BY id");
    if (!st) return fail(st.error());
    std::vector<CopyTempRow> out;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        out.push_back({st->int64(0), st->text(1),
                       fsops::FileId{static_cast<uint64_t>(st->int64(2)), static_cast<uint64_t>(st->int64(3))}});
    }
    return out;
}

namespace {

constexpr const char* kTarget = "tavrin_lib::index::copy_temps";

enum class Swept { Removed, Nothing, Waiting };

Swept sweep_one(const CopyTempRow& row) {
    const std::filesystem::path path(row.path);
    const std::string name = path.filename().native();
    if (!fsops::is_generated_temp_name(name, "copy") && !fsops::is_generated_temp_name(name, "report")) {
        log::warn(kTarget, "日志里的这个名字不是本程序的临时文件，没有动它：{}", row.path);
        return Swept::Nothing;
    }
    // The folder must be the one the file was made in: its path may lead
    // elsewhere now (moved, replaced, a link), and nothing there is ours.
    const auto anchor = fsops::Anchor::pinned(path.parent_path(), row.folder);
    auto entry = fsops::open_entry({anchor, path}, fsops::Missing::Refuse);
    if (!entry) {
        const AppError& e = entry.error();
        if (e.kind() == ErrorKind::NotFound && e.text().starts_with(fsops::kAnchorVolumeAbsent))
            return Swept::Waiting;
        log::info(kTarget, "中断时留下的临时文件所在的文件夹已不在原处，没有去动它：{}（{}）",
                  row.path, e.display());
        return Swept::Nothing;
    }
    auto st = fsops::stat_entry(*entry);
    if (!st) {
        log::warn(kTarget, "没能查看中断时留下的临时文件 {}：{}", row.path, st.error().display());
        return Swept::Waiting;
    }
    if (!*st) return Swept::Nothing;
    if (!S_ISREG((*st)->st_mode)) {
        log::warn(kTarget, "临时文件名上现在不是普通文件，没有动它：{}", row.path);
        return Swept::Nothing;
    }
    if (auto r = fsops::remove_file_entry(*entry); !r) {
        log::warn(kTarget, "没能清掉中断时留下的临时文件 {}：{}", row.path, r.error().display());
        return Swept::Waiting;
    }
    log::info(kTarget, "已清理中断时留下的临时文件：{}（写入前记在日志里的名字，写入没有完成）", row.path);
    return Swept::Removed;
}

}  // namespace

Status settle_copy_temps(Connection& conn, int64_t now) {
    (void)now;
    auto rows = load_copy_temps(conn);
    if (!rows) return fail(rows.error());
    for (const auto& row : *rows) {
        if (sweep_one(row) == Swept::Waiting) continue;
        if (auto d = delete_copy_temp_row(conn, row.id); !d) return d;
    }
    return {};
}

fsops::TempJournal copy_temp_journal(AppState& state) {
    fsops::TempJournal j;
    j.keep = [&state](const std::filesystem::path& temp, const fsops::FileId& folder) -> Status {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        return record_copy_temp(**db, temp.native(), folder, now_unix_secs());
    };
    j.forget = [&state](const std::filesystem::path& temp) {
        auto db = lock_db(state);
        auto gone = db ? forget_copy_temp(**db, temp.native()) : Status(fail(db.error()));
        if (!gone)
            log::warn("tavrin_lib::index::copy_temps", "没能从日志里删去复制用的临时文件名 {}：{}",
                      temp.string(), gone.error().display());
    };
    return j;
}

}  // namespace tavrin::index
