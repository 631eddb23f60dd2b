/*
 * Starts, cancels and reports on the library scan, which itself runs on a thread of its own.
 * Starting checks that no conflicting job is busy, claims the scan's running flag, picks the roots
 * and hands everything to the thread as a ScanJob. Progress goes to the caller's channel and the
 * end is announced as an event, both in the same JSON shape. The running and cancel flags are
 * shared with the job, so the cancel and status requests work through them alone and never touch
 * the thread.
 */
#include "index/app_state.hpp"
#include "commands/scan.hpp"

#include <algorithm>

#include "index/roots.hpp"
#include "lib/time.hpp"
#include "scan/runner.hpp"

namespace tavrin::commands {

Json scan_progress_json(const scan::ScanProgress& p) {
    Json j = Json::object();
    j["phase"] = std::string(scan::to_str(p.phase));
    j["currentRoot"] = json_or_null(p.current_root);
    j["currentFile"] = json_or_null(p.current_file);
    j["rootsDone"] = p.roots_done;
    j["rootsTotal"] = p.roots_total;
    j["filesSeen"] = p.counters.files_seen;
    j["candidates"] = p.counters.candidates;
    j["indexed"] = p.counters.indexed;
    j["unchanged"] = p.counters.unchanged;
    j["failed"] = p.counters.failed;
    j["skippedUnsupported"] = p.counters.skipped_unsupported;
    j["skippedInvalidName"] = p.counters.skipped_invalid_name;
    j["skippedUnreadable"] = p.counters.skipped_unreadable;
    j["elapsedMs"] = p.elapsed_ms;
    j["message"] = json_or_null(p.message);
    return j;
}

namespace {

// Disabled roots are dropped here, but those that cannot be reached stay in; callers apply
// scannable() themselves.
Result<std::vector<index::RootRow>> list_enabled_roots(index::Connection& conn) {
    auto roots = index::list_roots(conn, index::RootAssetCounts::Left);
    if (!roots) return fail(roots.error());
    std::erase_if(*roots, [](const index::RootRow& r) { return !r.enabled; });
    return roots;
}

Result<std::vector<index::RootRow>> roots_to_scan(index::Connection& conn,
                                                  const std::optional<std::vector<int64_t>>& ids) {
    auto roots = list_enabled_roots(conn);
    if (!roots) return roots;
    // A root with another disk or folder at its path is offline until a scan:
    // the scan takes the folder as it is now.
    std::erase_if(*roots, [&](const index::RootRow& r) {
        if (!r.scannable()) return true;
        // No list and an empty list both mean every scannable root. With ids 2 and 9, where 9 is
        // disabled or unknown, only root 2 remains and 9 is passed over without an error.
        if (ids && !ids->empty()) return std::find(ids->begin(), ids->end(), r.id) == ids->end();
        return false;
    });
    return roots;
}

}  // namespace

Result<Json> scan_start(const Context& cx, ChannelPtr channel,
                        const std::optional<std::vector<int64_t>>& root_ids) {
    AppState& state = cx.state;
    auto running = [](const SharedFlag& f) { return f->load(std::memory_order_acquire); };
    if (running(cx.jobs.faces.flags.running))
        return fail(AppError::invalid_argument("人脸索引正在进行，等它结束或取消后再扫描"));
    if (organize::batch_busy(cx.jobs.batch))
        return fail(AppError::invalid_argument("整理任务正在进行，等它结束后再扫描"));
    if (running(cx.jobs.dedupe.flags.running))
        return fail(AppError::invalid_argument("去重任务正在进行，等它结束后再扫描"));
    if (running(cx.jobs.themes.flags.running))
        return fail(AppError::invalid_argument("主题索引正在进行，等它结束后再扫描"));
    // Claims the scan in one step, so two starts cannot both pass. From here until the thread has
    // started, each failure must leave through release.
    bool expected = false;
    if (!cx.jobs.scan.flags.running->compare_exchange_strong(expected, true,
                                                             std::memory_order_acq_rel))
        return fail(AppError::invalid_argument("已有扫描在进行中"));
    // Reset after the claim, so a stop meant for an earlier scan does not end this one and a
    // refused start does not undo a cancel in progress.
    cx.jobs.scan.flags.cancel->store(false, std::memory_order_release);

    // Gives the claim back before reporting the error. A plain return would leave the flag set,
    // and later scans and root removals would be refused although nothing runs.
    auto release = [&](AppError e) -> Result<Json> {
        cx.jobs.scan.flags.running->store(false, std::memory_order_release);
        return fail(std::move(e));
    };
    std::vector<index::RootRow> roots;
    {
        auto db = lock_db_or_restart(state);
        if (!db) return release(db.error());
        auto list = roots_to_scan(**db, root_ids);
        if (!list) return release(list.error());
        roots = std::move(*list);
    }
    if (roots.empty())
        return release(
            AppError::invalid_argument("没有可用的来源目录：请先添加文件夹，或重新连接外接硬盘"));

    // The thread holds what it uses (the library's state, the channel, where
    // the events go), never the handle: it may outlive that.
    scan::ScanJob job;
    job.state = cx.app.state();
    // Without a channel the progress listener stays unset; the done event is sent either way.
    if (channel)
        job.listener.progress = [channel = std::move(channel)](const scan::ScanProgress& p) {
            channel->send(scan_progress_json(p));
        };
    job.listener.done = [events = cx.app.event_sink()](const scan::ScanProgress& p) {
        events->emit("scan://done", scan_progress_json(p));
    };
    job.roots = std::move(roots);
    // The job shares these flags rather than copying their values, so scan_cancel reaches the
    // thread through them. On success running stays set when this function returns.
    job.running = cx.jobs.scan.flags.running;
    job.cancel = cx.jobs.scan.flags.cancel;
    job.started_at = now_unix_secs();
    if (auto started = scan::start_scan_thread(std::move(job)); !started)
        return release(started.error());
    return Json(nullptr);
}

Result<Json> scan_cancel(const Context& cx) {
    if (!cx.jobs.scan.flags.running->load(std::memory_order_acquire)) return Json(false);
    cx.jobs.scan.flags.cancel->store(true, std::memory_order_release);
    return Json(true);
}

Result<Json> scan_status(const Context& cx) {
    AppState& state = cx.state;
    uint64_t roots_total = 0;
    // The roots are counted only during a scan, so rootsTotal is 0 when idle and the database is
    // not touched. The count covers all enabled, scannable roots, even if the scan was started for
    // a few chosen ids.
    if (cx.jobs.scan.flags.running->load(std::memory_order_acquire)) {
        auto db = state.db.light_read();
        if (!db) return fail(AppError::internal("数据库连接状态异常，请重启应用"));
        auto roots = list_enabled_roots(**db);
        if (!roots) return fail(roots.error());
        roots_total = static_cast<uint64_t>(
            std::count_if(roots->begin(), roots->end(), [](const auto& r) { return r.scannable(); }));
    }
    Json out = Json::object();
    out["running"] = cx.jobs.scan.flags.running->load(std::memory_order_acquire);
    out["cancelled"] = cx.jobs.scan.flags.cancel->load(std::memory_order_acquire);
    out["rootsTotal"] = roots_total;
    return out;
}

}  // namespace tavrin::commands
