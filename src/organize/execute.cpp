#include "organize/execute.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <iterator>
#include <map>
#include <set>

#include <fmt/format.h>

#include "domain/natural.hpp"
#include "fsops/files.hpp"
#include "fsops/trash.hpp"
#include "fsops/volumes.hpp"
#include "index/batch_gate.hpp"
#include "index/roots.hpp"
#include "index/settings.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/thumb_upkeep.hpp"

namespace tavrin::organize {

namespace fs = std::filesystem;

namespace {

constexpr const char* kTarget = "tavrin_lib::fsops::execute";
constexpr const char* kLiveRolledBack = "Live Photo 的动态视频失败，静态帧已退回";
constexpr const char* kRollbackWarning = "Live Photo 静态帧未能回滚，索引可能暂时与磁盘不一致";

bool exists(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

bool is_dir(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string last_component(const std::string& path) {
    return fsops::display_path(fs::path(path).filename());
}

std::string trim_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

// The destination folders the plan writes into; for a move or copy whose folder
// does not exist yet, its parent must (the plan may create the last level).
std::vector<std::string> destination_dirs(const StoredPlan& plan) {
    std::vector<std::string> out;
    for (const auto& t : plan.summary.targets)
        if (!t.root.empty()) out.push_back(t.root);
    if (out.empty() && plan.root && !plan.root->empty()) out.push_back(*plan.root);
    return out;
}

Status finish_journal_row(index::Connection& conn, int64_t id, bool ok,
                          const std::optional<std::string>& error) {
    auto r = conn.execute("UPDATE journal SET ok = ?2, error = ?3 WHERE id = ?1", id,
                          static_cast<int64_t>(ok ? 1 : 0), error);
    if (!r) return fail(r.error());
    return {};
}

struct ItemRun {
    AppState& state;
    int64_t plan_id;
    int64_t now;
};

Status file_operation(const std::string& op, const std::string& src, const std::string& dst) {
    if (op == "rename") {
        if (auto made = fsops::ensure_parent_dir(dst); !made) return made;
        return fsops::rename_no_overwrite(src, dst);
    }
    if (op == "move") {
        if (auto copied = fsops::copy_file_verified(src, dst); !copied) return copied;
        if (auto trashed = fsops::move_to_trash(src); !trashed) return fail(trashed.error());
        return {};
    }
    if (op == "copy") return fsops::copy_file_verified(src, dst);
    return fail(AppError::internal("未知的操作记录：" + op));
}

// The finishing of renamed items' journal rows and their asset rows, written for
// several items in one transaction: a commit per item cost several times the
// renames themselves (the text index writes a segment at every commit). Until
// the flush those rows stay open (ok 0, no error) with the index at the old
// paths, which is what a crash right after a file operation leaves; the undo
// brings such rows back by what it finds on disk.
struct FinishedRow {
    int64_t row_id = 0;
    bool ok = false;
    std::optional<std::string> error;
};
struct PendingBook {
    static constexpr std::size_t kMaxItems = 64;
    static constexpr std::chrono::milliseconds kMaxWait{250};
    std::vector<FinishedRow> rows;
    std::vector<const PlanItem*> items;
    std::chrono::steady_clock::time_point since;
    // Items whose asset row could not follow their file, kept until the run
    // counts them as failed.
    std::vector<std::pair<const PlanItem*, AppError>> failed;

    void add_row(FinishedRow row) {
        if (rows.empty() && items.empty()) since = std::chrono::steady_clock::now();
        rows.push_back(std::move(row));
    }
    bool empty() const { return rows.empty() && items.empty(); }
    bool due() const {
        return !empty() && (items.size() >= kMaxItems || rows.size() >= 2 * kMaxItems ||
                            std::chrono::steady_clock::now() - since >= kMaxWait);
    }
};

// One file operation between its journal row's opening and its finishing. With
// a book, a rename's row is finished at the book's next flush (`deferred` says so).
Status execute_plan_item(const ItemRun& run, const std::string& src, const std::string& dst,
                         PlanKind operation, PendingBook* book = nullptr,
                         bool* deferred = nullptr) {
    auto op = fsops::choose_file_op(write_plan_operation(operation), src, dst);
    if (!op) return fail(op.error());
    int64_t row_id = 0;
    {
        auto db = lock_db(run.state);
        if (!db) return fail(db.error());
        auto ins = (*db)->execute(
            "INSERT INTO journal (plan_id, op, src, dst, executed_at, ok) "
            "VALUES (?1, ?2, ?3, ?4, ?5, 0)",
            run.plan_id, *op, src, dst, run.now);
        if (!ins) return fail(ins.error());
        row_id = (*db)->last_insert_rowid();
    }
    kill_point("journal-open");
    Status done = file_operation(*op, src, dst);
    kill_point("file-done");
    std::optional<std::string> error;
    if (!done) error = done.error().display();
    if (book && *op == "rename") {
        book->add_row({row_id, done.has_value(), error});
        if (deferred) *deferred = true;
        return done;
    }
    auto db = lock_db(run.state);
    if (!db) return fail(db.error());
    if (auto fin = finish_journal_row(**db, row_id, done.has_value(), error); !fin) return fin;
    return done;
}

// The rows of this plan that moved the still, marked as taken back.
void mark_still_rolled_back(const ItemRun& run, const std::string& still_src) {
    auto db = lock_db(run.state);
    if (!db) {
        log::warn(kTarget, "回滚后无法更新账本：{}", db.error().display());
        return;
    }
    auto r = (*db)->execute(
        "UPDATE journal SET ok = 0, error = ?3, undone_at = ?4 "
        "WHERE plan_id = ?1 AND src = ?2 AND ok = 1 AND undone_at IS NULL",
        run.plan_id, still_src, std::string(kLiveRolledBack), run.now);
    if (!r) log::warn(kTarget, "回滚后无法更新账本：{}", r.error().display());
}

void roll_back_still(const ItemRun& run, const PlanItem& item) {
    const std::string& src = item.source;
    const std::string& dst = item.destination;
    if (item.operation == PlanKind::Copy) {
        if (fsops::move_to_trash(dst)) mark_still_rolled_back(run, src);
        else log::warn(kTarget, "{}", kRollbackWarning);
        return;
    }
    if (!exists(dst) || exists(src)) {
        log::warn(kTarget, "{}", kRollbackWarning);
        return;
    }
    // The source place was free a moment ago; the no-replace rename keeps a file
    // that appeared there since.
    if (fsops::rename_no_overwrite(dst, src)) {
        mark_still_rolled_back(run, src);
        return;
    }
    if (auto copied = fsops::copy_file_verified(dst, src); !copied) {
        log::warn(kTarget, "回滚静态帧失败：{}", copied.error().display());
        log::warn(kTarget, "{}", kRollbackWarning);
        return;
    }
    if (fsops::move_to_trash(dst)) mark_still_rolled_back(run, src);
    else log::warn(kTarget, "{}", kRollbackWarning);
}

// Columns of a copy's row that start afresh instead of following the source.
const std::set<std::string>& fresh_columns() {
    static const std::set<std::string> s = {
        "id", "path", "filename", "sort_name", "volume_id", "mtime", "created_at", "updated_at",
        "live_motion_path", "live_pair_id", "status", "error_note", "error_code", "error_detail",
        "sort_key", "sort_offset_min", "face_state", "face_probe_version", "theme_state",
        "theme_probe_version"};
    return s;
}

Result<int64_t> clone_for_copy_tx(index::Connection& conn, const std::string& path,
                                  const std::string& filename, const std::string& volume,
                                  int64_t source_id, int64_t mtime,
                                  const std::optional<std::string>& motion, int64_t now) {
    auto st = conn.prepare("SELECT id, status FROM assets WHERE path = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, path); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (*has) {
        int64_t id = st->int64(0);
        std::string status = st->text(1);
        (void)st->reset();
        if (status != "missing")
            return fail(AppError::invalid_argument("目标位置已经有索引记录：" + path));
        if (auto d = conn.execute("DELETE FROM assets WHERE id = ?1", id); !d)
            return fail(d.error());
    }
    std::vector<std::string> copied;
    {
        auto cols = conn.prepare("SELECT name FROM pragma_table_info('assets')");
        if (!cols) return fail(cols.error());
        while (true) {
            auto more = cols->step();
            if (!more) return fail(more.error());
            if (!*more) break;
            std::string name = cols->text(0);
            if (!fresh_columns().contains(name)) copied.push_back(name);
        }
    }
    std::string names, values;
    for (const auto& c : copied) {
        names += ", " + c;
        values += ", s." + c;
    }
    std::string sql = fmt::format(
        "INSERT INTO assets (path, filename, sort_name, volume_id, mtime, created_at, updated_at, "
        "live_motion_path, live_pair_id, status, error_note, sort_key, sort_offset_min{}) "
        "SELECT ?1, ?2, natural_key(?2), ?3, ?4, ?5, ?5, ?6, NULL, 'ok', NULL, "
        "CASE WHEN st.offset_min IS NULL THEN COALESCE(s.captured_at_utc, s.captured_at_local) "
        "ELSE COALESCE(s.captured_at_utc, s.captured_at_local - st.offset_min * 60) END, "
        "CASE WHEN s.captured_at_utc IS NULL AND s.captured_at_local IS NOT NULL "
        "THEN st.offset_min ELSE NULL END{} "
        "FROM assets s LEFT JOIN sort_state st ON st.id = 1 WHERE s.id = ?7",
        names, values);
    auto ins = conn.execute(sql, path, filename, volume, mtime, now, motion, source_id);
    if (!ins) return fail(ins.error());
    if (conn.changes() != 1) return fail(AppError::not_found("索引里找不到这张照片"));
    int64_t id = conn.last_insert_rowid();
    auto side = conn.execute(
        "INSERT INTO sidecars (asset_id, edit_json, has_edit, previous_edit_json, updated_at) "
        "SELECT ?1, edit_json, has_edit, NULL, ?2 FROM sidecars WHERE asset_id = ?3",
        id, now, source_id);
    if (!side) return fail(side.error());
    return id;
}

Result<int64_t> clone_for_copy(index::Connection& conn, const std::string& path,
                               const std::string& filename, const std::string& volume,
                               int64_t source_id, int64_t mtime,
                               const std::optional<std::string>& motion, int64_t now) {
    if (auto b = conn.execute_batch("BEGIN IMMEDIATE"); !b) return fail(b.error());
    auto id = clone_for_copy_tx(conn, path, filename, volume, source_id, mtime, motion, now);
    if (!id) {
        (void)conn.execute_batch("ROLLBACK");
        return id;
    }
    if (auto c = conn.execute_batch("COMMIT"); !c) {
        (void)conn.execute_batch("ROLLBACK");
        return fail(c.error());
    }
    return id;
}

void record_organize_target(index::Connection& conn, const std::string& path, int64_t now) {
    std::string t = path;
    t.erase(0, t.find_first_not_of(" \t\r\n"));
    if (t.find_first_not_of(" \t\r\n") == std::string::npos) return;
    (void)conn.execute(
        "INSERT INTO organize_targets (path, last_used_at, use_count) VALUES (?1, ?2, 1) "
        "ON CONFLICT(path) DO UPDATE SET last_used_at = excluded.last_used_at, "
        "use_count = use_count + 1",
        path, now);
}

struct RunCounters {
    PlanRunResult result;
    void fail_item(const std::string& source, const AppError& e) {
        ++result.failed;
        if (result.failures.size() < kMaxListedPlanFailures)
            result.failures.push_back({source, e.display()});
    }
};

// The copy of a still (and of its companion) taken back after its row could not
// be written; the journal rows are closed so the undo leaves them alone.
void withdraw_copy(const ItemRun& run, const PlanItem& item) {
    std::vector<std::string> dsts{item.destination};
    if (item.companion) dsts.push_back(item.companion->destination);
    for (const auto& d : dsts) {
        if (!fsops::move_to_trash(d)) continue;
        auto db = lock_db(run.state);
        if (!db) continue;
        (void)(*db)->execute(
            "UPDATE journal SET undone_at = ?3 WHERE plan_id = ?1 AND dst = ?2 AND "
            "undone_at IS NULL",
            run.plan_id, d, run.now);
    }
}

// The asset row of a moved or renamed item follows its file.
Status update_moved_asset(index::Connection& conn, const PlanItem& item, int64_t now) {
    std::string name = last_component(item.destination);
    if (item.live) {
        std::string motion = item.companion ? item.companion->destination : item.destination;
        auto r = conn.execute(
            "UPDATE assets SET path = ?2, filename = ?3, sort_name = natural_key(?3), "
            "live_motion_path = ?4, updated_at = ?5 WHERE id = ?1",
            item.asset_id, item.destination, name, motion, now);
        if (!r) return fail(r.error());
        return {};
    }
    return update_asset_path(conn, item.asset_id, item.destination, name, now);
}

void migrate_moved_thumb(const ItemRun& run, const PlanItem& item) {
    if (auto t = media::migrate_thumb_cache(run.state, item.asset_id, item.source,
                                            item.destination);
        !t)
        log::debug(kTarget, "缩略图缓存迁移失败：{}", t.error().display());
}

// Writes the book in one transaction (statement by statement when the
// transaction cannot be had or kept); items whose asset row could not follow
// their file go to `book.failed`.
void flush_book(const ItemRun& run, PendingBook& book) {
    if (book.empty()) return;
    std::vector<std::pair<const PlanItem*, AppError>> failed;
    std::vector<const PlanItem*> updated;
    auto done = [&] {
        std::move(failed.begin(), failed.end(), std::back_inserter(book.failed));
        book.rows.clear();
        book.items.clear();
    };
    {
        auto db = lock_db(run.state);
        if (!db) {
            for (const PlanItem* item : book.items) failed.emplace_back(item, db.error());
            done();
            return;
        }
        index::Connection& conn = **db;
        auto write_all = [&] {
            failed.clear();
            updated.clear();
            for (const auto& row : book.rows)
                if (auto fin = finish_journal_row(conn, row.row_id, row.ok, row.error); !fin)
                    log::warn(kTarget, "账本记录没能写完：{}", fin.error().display());
            for (const PlanItem* item : book.items) {
                if (auto r = update_moved_asset(conn, *item, run.now); !r)
                    failed.emplace_back(item, r.error());
                else
                    updated.push_back(item);
            }
        };
        bool in_tx = static_cast<bool>(conn.execute_batch("BEGIN IMMEDIATE"));
        write_all();
        if (in_tx && !conn.execute_batch("COMMIT")) {
            (void)conn.execute_batch("ROLLBACK");
            write_all();
        }
    }
    for (const PlanItem* item : updated) migrate_moved_thumb(run, *item);
    done();
}

Status run_item(const ItemRun& run, const PlanItem& item, std::vector<int64_t>& created,
                PendingBook& book) {
    const bool can_defer = item.operation != PlanKind::Copy;
    bool still_deferred = false, motion_deferred = false;
    if (auto still = execute_plan_item(run, item.source, item.destination, item.operation,
                                       can_defer ? &book : nullptr, &still_deferred);
        !still)
        return still;
    if (item.companion) {
        auto motion = execute_plan_item(run, item.companion->source, item.companion->destination,
                                        item.operation, can_defer ? &book : nullptr,
                                        &motion_deferred);
        if (!motion) {
            // The rollback marks the still's finished rows: they must be written.
            flush_book(run, book);
            roll_back_still(run, item);
            return motion;
        }
    }
    std::string name = last_component(item.destination);
    if (item.operation == PlanKind::Copy) {
        auto vol = fsops::volume_id_of_path(item.destination);
        if (!vol) return fail(vol.error());
        int64_t mtime = run.now;
        struct stat st {};
        if (::stat(item.destination.c_str(), &st) == 0) mtime = st.st_mtim.tv_sec;
        std::optional<std::string> motion;
        if (item.live)
            motion = item.companion ? item.companion->destination : item.destination;
        Result<int64_t> id = fail(AppError::internal("数据库连接不可用"));
        {
            auto db = lock_db(run.state);
            if (!db) return fail(db.error());
            id = clone_for_copy(**db, item.destination, name, std::to_string(*vol), item.asset_id,
                                mtime, motion, run.now);
        }
        if (!id) {
            withdraw_copy(run, item);
            return fail(id.error());
        }
        if (auto t = media::copy_thumb_cache(run.state, item.asset_id, *id, item.destination); !t)
            log::debug(kTarget, "副本缩略图缓存复制失败：{}", t.error().display());
        created.push_back(*id);
        return {};
    }
    // Renamed whole (still and companion): the asset row goes with the rows' finishing.
    if (still_deferred && (!item.companion || motion_deferred)) {
        book.items.push_back(&item);
        return {};
    }
    {
        auto db = lock_db(run.state);
        if (!db) return fail(db.error());
        if (auto r = update_moved_asset(**db, item, run.now); !r) return r;
    }
    migrate_moved_thumb(run, item);
    return {};
}

// Steps 7 to 9: nothing on disk changes before these checks pass.
Status check_destinations(const StoredPlan& plan) {
    for (const auto& dir : destination_dirs(plan)) {
        std::string d = trim_slashes(dir);
        if (is_dir(d)) continue;
        std::string parent = fs::path(d).parent_path().string();
        if (!exists(d) && !parent.empty() && is_dir(parent)) continue;
        return fail(AppError::invalid_argument("目标文件夹不存在了：" + dir));
    }
    std::map<uint64_t, std::pair<uint64_t, std::string>> needed;
    auto add_pair = [&](PlanKind operation, const std::string& src, const std::string& dst,
                        int64_t size) -> Status {
        if (!exists(src)) return {};
        auto op = fsops::choose_file_op(write_plan_operation(operation), src, dst);
        if (!op) return fail(op.error());
        if (*op == "rename") return {};
        auto vol = fsops::volume_id_of_path(dst);
        if (!vol) return fail(vol.error());
        auto it = needed.try_emplace(*vol, 0, dst).first;
        it->second.first += static_cast<uint64_t>(std::max<int64_t>(size, 0));
        return {};
    };
    for (const auto& item : plan.items) {
        if (item.live && item.companion && !exists(item.companion->source))
            return fail(AppError::invalid_argument(
                "Live Photo 的动态视频已经不在原位置，整批已中止，没有动任何文件"));
        if (auto s = add_pair(item.operation, item.source, item.destination, item.size); !s)
            return s;
        if (item.companion)
            if (auto s = add_pair(item.operation, item.companion->source,
                                  item.companion->destination, item.companion->size);
                !s)
                return s;
    }
    for (const auto& [vol, need] : needed) {
        if (need.first == 0) continue;
        auto free = index::volume_free_bytes(need.second);
        if (!free) return fail(free.error());
        if (*free < need.first)
            return fail(AppError::invalid_argument(
                fmt::format("目标磁盘空间不足：需要 {}，可用 {}。整批已中止，没有动任何文件。",
                            format_bytes(need.first), format_bytes(*free))));
    }
    return {};
}

Result<PlanRunResult> run_plan(AppState& state, const StoredPlan& plan, int64_t now,
                               const ChannelPtr& channel, const BatchGuard& guard) {
    if (plan.status != "confirmed")
        return fail(AppError::invalid_argument(
            "计划还没有确认（当前状态：" + plan.status + "），请先生成预览并确认"));
    std::vector<const PlanItem*> pending;
    for (const auto& item : plan.items)
        if (!item.already) pending.push_back(&item);
    const auto total = static_cast<int64_t>(pending.size());
    send_progress(channel, {"preparing", 0, total, 0, std::nullopt,
                            std::string("正在检查目标位置与磁盘空间")});
    if (auto ok = check_destinations(plan); !ok) return fail(ok.error());
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto changed = set_plan_status(**db, plan.id, {"confirmed"}, "executed");
        if (!changed) return fail(changed.error());
        if (!*changed) return fail(AppError::invalid_argument("计划状态已经变了，请重新生成预览"));
    }

    RunCounters c;
    c.result.plan_id = plan.id;
    std::set<std::string> roots;
    ItemRun run{state, plan.id, now};
    PendingBook book;
    auto write_book = [&] {
        flush_book(run, book);
        for (auto& [item, error] : book.failed) {
            --c.result.done;
            c.fail_item(item->source, error);
        }
        book.failed.clear();
    };
    for (std::size_t i = 0; i < pending.size(); ++i) {
        if (guard.cancel_requested()) {
            c.result.cancelled = true;
            break;
        }
        const PlanItem& item = *pending[i];
        if (auto ok = run_item(run, item, c.result.created_asset_ids, book); ok) {
            ++c.result.done;
            if (auto r = destination_root_of(plan, item.destination)) roots.insert(*r);
        } else {
            c.fail_item(item.source, ok.error());
        }
        if (book.due() || static_cast<int64_t>(i) + 1 == total) write_book();
        if (static_cast<int64_t>(i) + 1 == total || i % 8 == 0)
            send_progress(channel, {"working", c.result.done + c.result.failed, total,
                                    c.result.failed, last_component(item.destination),
                                    std::nullopt});
    }

    write_book();

    // Files have moved by now: a settings problem must not turn the run into a
    // failure the page would read as "nothing happened".
    bool auto_add = false;
    {
        auto db = lock_db(state);
        if (!db) {
            log::warn(kTarget, "读取设置失败，目标来源未自动添加：{}", db.error().display());
        } else if (auto s = index::load_settings(**db, now); !s) {
            log::warn(kTarget, "读取设置失败，目标来源未自动添加：{}", s.error().display());
        } else {
            auto_add = s->organize.auto_add_destination_root;
        }
    }
    if (!roots.empty()) {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        for (const auto& root : roots) {
            auto inside = index::is_inside_library_root(**db, root);
            bool in = inside && *inside;
            if (auto_add && !in) {
                if (auto added = index::add_root(**db, root, now))
                    c.result.added_root_ids.push_back(added->id);
                else
                    log::debug(kTarget, "目标来源未自动添加：{}", added.error().display());
            }
            record_organize_target(**db, root, now);
        }
    }
    send_progress(channel, {c.result.cancelled ? "cancelled" : "done", c.result.done, total,
                            c.result.failed, std::nullopt, std::nullopt});
    return c.result;
}

}  // namespace

Json progress_to_json(const PlanProgress& p) {
    Json j = Json::object();
    j["phase"] = p.phase;
    j["done"] = p.done;
    j["total"] = p.total;
    j["failed"] = p.failed;
    j["current"] = p.current ? Json(*p.current) : Json(nullptr);
    j["message"] = p.message ? Json(*p.message) : Json(nullptr);
    return j;
}

Json run_result_to_json(const PlanRunResult& r) {
    Json j = Json::object();
    j["planId"] = r.plan_id;
    j["done"] = r.done;
    j["failed"] = r.failed;
    j["cancelled"] = r.cancelled;
    Json f = Json::array();
    for (const auto& x : r.failures) {
        Json o = Json::object();
        o["source"] = x.source;
        o["message"] = x.message;
        f.push_back(std::move(o));
    }
    j["failures"] = std::move(f);
    j["createdAssetIds"] = r.created_asset_ids;
    j["addedRootIds"] = r.added_root_ids;
    return j;
}

void send_progress(const ChannelPtr& channel, const PlanProgress& p) {
    if (!channel) return;
    try {
        channel->send(progress_to_json(p));
    } catch (...) {
    }
}

std::string format_bytes(uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr const char* kUnits[] = {"KB", "MB", "GB"};
    double v = static_cast<double>(bytes) / 1024.0;
    int unit = 0;
    while (v >= 1024.0 && unit < 2) {
        v /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", v, kUnits[unit]);
}

Status update_asset_path(index::Connection& conn, int64_t asset_id, const std::string& path,
                         const std::string& filename, int64_t now) {
    auto r = conn.execute(
        "UPDATE assets SET path = ?2, filename = ?3, sort_name = natural_key(?3), "
        "updated_at = ?4 WHERE id = ?1",
        asset_id, path, filename, now);
    if (!r) return fail(r.error());
    return {};
}

std::optional<std::string> destination_root_of(const StoredPlan& plan, const std::string& path) {
    std::vector<std::string> candidates;
    if (!plan.summary.targets.empty()) {
        for (const auto& t : plan.summary.targets)
            if (!t.root.empty()) candidates.push_back(t.root);
    } else if (plan.root) {
        candidates.push_back(*plan.root);
    }
    std::optional<std::string> best;
    for (const auto& c : candidates) {
        std::string base = trim_slashes(c);
        bool match = path == c || path == base ||
                     (path.starts_with(base) && path.size() > base.size() &&
                      (path[base.size()] == '/' || base == "/"));
        if (match && (!best || c.size() > best->size())) best = c;
    }
    return best;
}

Result<PlanRunResult> execute_plan(AppState& state, int64_t plan_id, const ChannelPtr& channel) {
    if (state.scan_flags.running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再整理文件"));
    auto guard = begin_batch_operation(state);
    if (!guard) return fail(guard.error());
    const int64_t now = now_unix_secs();
    auto plan = load_plan(state, plan_id);
    if (!plan) {
        set_plan_error(state, plan_id, plan.error());
        return fail(plan.error());
    }
    auto result = run_plan(state, *plan, now, channel, *guard);
    if (!result) set_plan_error(state, plan_id, result.error());
    return result;
}

}  // namespace tavrin::organize
