#include "organize/undo.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "index/batch_gate.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/thumb_upkeep.hpp"

namespace tavrin::organize {

namespace fs = std::filesystem;

namespace {

constexpr const char* kUndoTarget = "tavrin_lib::fsops::undo";

struct JournalRow {
    int64_t id = 0;
    std::string op;
    std::string src;
    std::optional<std::string> dst;
    int64_t executed_at = 0;
    std::optional<int64_t> undone_at;
    bool ok = false;
    std::optional<std::string> error;
};

struct Destination {
    int64_t asset_id = 0;
    bool companion = false;
    bool embedded_motion = false;
};
using DestinationLookup = std::unordered_map<std::string, Destination>;

bool present(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

Result<std::vector<JournalRow>> load_journal(index::Connection& conn, int64_t plan_id) {
    auto st = conn.prepare(
        "SELECT id, plan_id, op, src, dst, backup_ref, executed_at, undone_at, ok, error "
        "FROM journal WHERE plan_id = ?1 ORDER BY id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, plan_id); !b) return fail(b.error());
    std::vector<JournalRow> rows;
    while (true) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        JournalRow r;
        r.id = st->int64(0);
        r.op = st->text(2);
        r.src = st->text(3);
        r.dst = st->opt_text(4);
        r.executed_at = st->int64(6);
        r.undone_at = st->opt_int64(7);
        r.ok = st->int64(8) != 0;
        r.error = st->opt_text(9);
        rows.push_back(std::move(r));
    }
    return rows;
}

DestinationLookup build_lookup(const StoredPlan& plan) {
    DestinationLookup out;
    for (const auto& item : plan.items) {
        out[item.destination] = {item.asset_id, false, item.live && !item.companion};
        if (item.companion) out[item.companion->destination] = {item.asset_id, true, false};
    }
    return out;
}

Status move_to_trash(const std::string& path) {
    if (auto r = fsops::move_to_trash(path); !r) return fail(r.error());
    return {};
}

// The file at `dst` goes to the Trash only when it is byte for byte the source:
// a file that merely took the copy's name is never deleted.
Status verify_plan_copy(const std::string& src, const std::string& dst) {
    struct stat a {}, b {};
    if (::stat(src.c_str(), &a) != 0) return fail(AppError::io_errno(errno));
    if (::stat(dst.c_str(), &b) != 0) return fail(AppError::io_errno(errno));
    if (a.st_size == b.st_size) {
        auto hs = fsops::sha256_file_hex(src);
        if (!hs) return fail(hs.error());
        auto hd = fsops::sha256_file_hex(dst);
        if (!hd) return fail(hd.error());
        if (*hs == *hd) return move_to_trash(dst);
    }
    return fail(AppError::invalid_argument("无法确认这个副本是本计划创建的，跳过以免误删：" + dst));
}

bool under(const fs::path& path, const fs::path& root) {
    auto p = path.begin();
    for (auto r = root.begin(); r != root.end(); ++r, ++p) {
        if (r->empty()) continue;  // a trailing slash
        if (p == path.end() || *p != *r) return false;
    }
    return true;
}

void remove_empty_parents(const std::string& dst, const std::optional<std::string>& root) {
    if (!root || root->empty()) return;
    fs::path base = fs::path(*root).lexically_normal();
    if (base.has_filename() == false && base.has_parent_path() && base != base.root_path())
        base = base.parent_path();
    fs::path dir = fs::path(dst).parent_path();
    while (!dir.empty() && under(dir, base)) {
        if (dir.lexically_normal() == base) return;
        if (::rmdir(dir.c_str()) != 0) return;
        fs::path up = dir.parent_path();
        if (up == dir) return;
        dir = up;
    }
}

Status update_live_motion_path(index::Connection& conn, int64_t asset_id, const std::string& path,
                               int64_t now) {
    auto r = conn.execute("UPDATE assets SET live_motion_path = ?2, updated_at = ?3 WHERE id = ?1",
                          asset_id, path, now);
    if (!r) return fail(r.error());
    return {};
}

Status restore_index(AppState& state, const JournalRow& row, const Destination& d, int64_t now) {
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        if (d.companion) return update_live_motion_path(**db, d.asset_id, row.src, now);
        std::string name = fsops::display_path(fs::path(row.src).filename());
        if (name.empty()) name = row.src;
        if (auto r = update_asset_path(**db, d.asset_id, row.src, name, now); !r) return r;
        if (d.embedded_motion)
            if (auto r = update_live_motion_path(**db, d.asset_id, row.src, now); !r) return r;
    }
    if (auto t = media::migrate_thumb_cache(state, d.asset_id, *row.dst, row.src); !t)
        log::debug(kUndoTarget, "撤销时缩略图缓存迁移失败：{}", t.error().display());
    return {};
}

// Only the row this plan's copy created goes: an asset indexed at that path
// later (by a scan or another plan) stays.
Status delete_copied_asset(AppState& state, const JournalRow& row) {
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto r = (*db)->execute("DELETE FROM assets WHERE path = ?1 AND created_at = ?2", *row.dst,
                            row.executed_at);
    if (!r) return fail(r.error());
    return {};
}

// A row whose own file operation was refused moved nothing: a rename is atomic,
// and a copy onto an existing name is refused before a byte is written.
bool moved_nothing(const JournalRow& row) {
    if (row.ok || !row.error) return false;
    if (row.op == "rename") return true;
    return row.error->find("目标文件已存在，拒绝覆盖：") != std::string::npos;
}

Status undo_journal_row(AppState& state, const JournalRow& row,
                        const std::optional<std::string>& root, const DestinationLookup& lookup,
                        int64_t now) {
    if (!row.dst) return fail(AppError::internal("记录缺少目标路径：" + row.src));
    const std::string& src = row.src;
    const std::string& dst = *row.dst;
    auto found = lookup.find(dst);
    if (found == lookup.end()) return fail(AppError::internal("记录与计划条目对不上：" + dst));
    const Destination& d = found->second;
    if (moved_nothing(row)) return {};
    if (row.op == "move" || row.op == "copy") {
        // A copy stopped before its verification left only its hidden name.
        fs::path temp = fsops::copy_temp_path(dst);
        struct stat st {};
        if (::lstat(temp.c_str(), &st) == 0 && S_ISREG(st.st_mode)) ::unlink(temp.c_str());
    }
    const bool has_src = present(src);
    const bool has_dst = present(dst);
    if (row.op == "rename") {
        if (!has_dst && !has_src)
            return fail(AppError::not_found("源文件与副本都不在了，无法还原"));
        if (has_dst && has_src)
            return fail(AppError::invalid_argument("原位置已经有别的文件了，跳过以免覆盖：" + src));
        if (has_dst) {
            if (auto r = fsops::rename_no_overwrite(dst, src); !r) return r;
            kill_point("undo-file-done");
            remove_empty_parents(dst, root);
        }
        return restore_index(state, row, d, now);
    }
    if (row.op == "move") {
        if (!has_src && !has_dst)
            return fail(AppError::not_found("源文件与副本都不在了，无法还原"));
        if (!has_src) {
            if (auto r = fsops::copy_file_verified(dst, src); !r) return r;
            if (auto r = move_to_trash(dst); !r) return r;
            kill_point("undo-file-done");
            remove_empty_parents(dst, root);
        } else if (has_dst) {
            if (auto r = verify_plan_copy(src, dst); !r) return r;
            kill_point("undo-file-done");
            remove_empty_parents(dst, root);
        }
        return restore_index(state, row, d, now);
    }
    if (row.op == "copy") {
        if (has_dst) {
            if (auto r = verify_plan_copy(src, dst); !r) return r;
            kill_point("undo-file-done");
            remove_empty_parents(dst, root);
        }
        if (d.companion) return {};
        return delete_copied_asset(state, row);
    }
    return fail(AppError::internal("未知的操作记录：" + row.op));
}

// Steps after the batch claim; the plan's error column gets any run error.
Result<PlanRunResult> undo_claimed_plan(AppState& state, int64_t plan_id,
                                        const ChannelPtr& channel, const BatchGuard& guard) {
    const int64_t now = now_unix_secs();
    auto plan = load_plan(state, plan_id);
    if (!plan) return fail(plan.error());
    if (plan->status != "executed" && plan->status != "undone")
        return fail(AppError::invalid_argument("只有已执行的计划可以撤销（当前状态：" +
                                               plan->status + "）"));
    std::vector<JournalRow> rows;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto changed = set_plan_status(**db, plan_id, {"executed", "undone"}, "undone");
        if (!changed) return fail(changed.error());
        auto loaded = load_journal(**db, plan_id);
        if (!loaded) return fail(loaded.error());
        rows = std::move(*loaded);
    }
    const DestinationLookup lookup = build_lookup(*plan);
    const auto total = static_cast<int64_t>(rows.size());
    send_progress(channel, {"preparing", 0, total, 0, std::nullopt, std::string("正在按记录还原")});
    PlanRunResult result;
    result.plan_id = plan_id;
    for (std::size_t pos = 0; pos < rows.size(); ++pos) {
        if (guard.cancel_requested()) {
            result.cancelled = true;
            break;
        }
        const JournalRow& row = rows[rows.size() - 1 - pos];
        if (row.undone_at) continue;
        if (auto ok = undo_journal_row(state, row, plan->root, lookup, now); ok) {
            auto db = lock_db(state);
            if (!db) return fail(db.error());
            auto r = (*db)->execute("UPDATE journal SET undone_at = ?2 WHERE id = ?1", row.id, now);
            if (!r) return fail(r.error());
            ++result.done;
        } else {
            ++result.failed;
            if (result.failures.size() < kMaxListedPlanFailures)
                result.failures.push_back({row.src, ok.error().display()});
        }
        if (pos % 8 == 0 || pos + 1 == rows.size()) {
            std::optional<std::string> current;
            if (row.dst) {
                std::string name = fsops::display_path(fs::path(*row.dst).filename());
                if (!name.empty()) current = name;
            }
            send_progress(channel, {"working", result.done + result.failed, total, result.failed,
                                    current, std::nullopt});
        }
    }
    send_progress(channel, {result.cancelled ? "cancelled" : "done", result.done, total,
                            result.failed, std::nullopt, std::nullopt});
    return result;
}

Result<PlanRunResult> undo_recording_error(AppState& state, int64_t plan_id,
                                           const ChannelPtr& channel, const BatchGuard& guard) {
    auto r = undo_claimed_plan(state, plan_id, channel, guard);
    if (!r) set_plan_error(state, plan_id, r.error());
    return r;
}

}  // namespace

Json session_undo_to_json(const SessionUndoResult& r) {
    Json j = Json::object();
    j["undone"] = r.undone;
    j["remaining"] = r.remaining;
    j["error"] = r.error ? Json(*r.error) : Json(nullptr);
    return j;
}

Result<PlanRunResult> undo_plan(AppState& state, int64_t plan_id, const ChannelPtr& channel) {
    if (state.scan_flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再撤销"));
    auto guard = begin_batch_operation(state);
    if (!guard) return fail(guard.error());
    return undo_recording_error(state, plan_id, channel, *guard);
}

Result<SessionUndoResult> undo_plan_session(AppState& state, const std::string& session_id,
                                            const ChannelPtr& channel) {
    auto id = usable_session_id(session_id);
    if (!id) return fail(AppError::invalid_argument("会话标识无效"));
    std::vector<int64_t> plans;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto st = (*db)->prepare(fmt::format(
            "SELECT {} FROM plans WHERE session_id = ?1 AND status = ?2 ORDER BY created_at, id",
            kPlanColumns));
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(*id, std::string_view("executed")); !b) return fail(b.error());
        while (true) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            plans.push_back(st->int64(0));
        }
    }
    std::reverse(plans.begin(), plans.end());
    SessionUndoResult out;
    if (plans.empty()) return out;
    auto guard = begin_batch_operation(state);
    if (!guard) return fail(guard.error());
    const auto n = static_cast<int64_t>(plans.size());
    for (int64_t x = 0; x < n; ++x) {
        if (guard->cancel_requested()) {
            out.undone = x;
            out.remaining = n - x;
            out.error = "已取消，剩下的可以稍后再撤销";
            return out;
        }
        auto r = undo_recording_error(state, plans[static_cast<std::size_t>(x)], channel, *guard);
        if (!r) {
            out.undone = x;
            out.remaining = n - x;
            out.error = r.error().display();
            return out;
        }
        if (r->failed > 0) {
            out.undone = x + 1;
            out.remaining = n - x - 1;
            out.error = fmt::format("有一份整理有 {} 项没能还原，后面的没有继续", r->failed);
            return out;
        }
    }
    out.undone = n;
    return out;
}

}  // namespace tavrin::organize
