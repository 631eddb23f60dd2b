#include "scan/runner.hpp"

#include <pthread.h>

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "diagnostics/events.hpp"
#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/date_writeback.hpp"
#include "scan/progress.hpp"
#include "scan/root_scan.hpp"
#include "scan/seams.hpp"

namespace tavrin::scan {

namespace {

constexpr const char* kRunnerTarget = "tavrin_lib::commands::scan";

std::mutex g_threads_mu;
std::condition_variable g_threads_cv;
int g_threads = 0;

diagnostics::ScanRecord scan_record(const ScanProgress& last, int64_t started_at) {
    diagnostics::ScanRecord r;
    r.started_at = started_at;
    r.finished_at = now_unix_secs();
    r.duration_ms = last.elapsed_ms;
    r.scanned = last.counters.files_seen;
    r.candidates = last.counters.candidates;
    r.indexed = last.counters.indexed;
    r.unchanged = last.counters.unchanged;
    r.failed = last.counters.failed;
    r.skipped_unsupported = last.counters.skipped_unsupported;
    r.skipped_invalid_name = last.counters.skipped_invalid_name;
    r.skipped_unreadable = last.counters.skipped_unreadable;
    r.roots = last.roots_total;
    r.completed = last.phase == ScanPhase::Done;
    r.message = last.message;
    return r;
}

// The roots in order; the error that ended the job, if any. The message that
// says the job is done is left in `done` for the caller to send once the job no
// longer counts as running: a client that starts other work on it must not be
// told a scan still runs.
std::optional<AppError> scan_roots(ScanJob& job, AppState& state, ProgressSink& sink,
                                   std::optional<ScanProgress>& done) {
    JobContext ctx{
        state, sink, job.cancel,          now_unix_secs(), Clock::now(), job.roots.size(),
        {},    0,    current_scan_hooks()};
    auto message = [&](ScanPhase phase, std::optional<std::string_view> root) {
        sink.send(update_scan_progress(ctx.roots_total, ctx.started, phase, root, std::nullopt,
                                       ctx.totals, ctx.roots_done, std::nullopt));
    };
    for (const auto& root : job.roots) {
        if (job.cancel->load(std::memory_order_relaxed)) {
            message(ScanPhase::Cancelled, root.path);
            return std::nullopt;
        }
        message(ScanPhase::Walking, root.path);
        auto r = scan_root(ctx, root);
        // A photo whose date undo was left, back under its name with its
        // correction, is the user's correction again and waits for the user's
        // undo: looked at for the rows this root wrote, however it ended.
        media::revive_returned_photos(media::db_of(state), ctx.scan_time);
        if (!r) return r.error();
        if (r->outcome == RootOutcome::Cancelled) return std::nullopt;
        if (r->outcome == RootOutcome::Failed) return r->error;
    }
    done = update_scan_progress(ctx.roots_total, ctx.started, ScanPhase::Done, std::nullopt,
                                std::nullopt, ctx.totals, job.roots.size(), std::nullopt);
    return std::nullopt;
}

// The writer's page cache while a scan writes: large enough that the indexes of
// a library of a few hundred thousand files stay in memory between batches,
// given back when the scan ends.
constexpr int64_t kScanCacheKib = 192 * 1024;

void set_writer_cache(AppState& state, int64_t kib) {
    if (auto db = lock_db_or_restart(state)) (void)index::set_cache_kib(**db, kib);
}

}  // namespace

void run_scan_job(ScanJob job) {
    const std::shared_ptr<AppState> state = job.state;
    ProgressSink sink(job.listener.progress);
    std::optional<AppError> error;
    std::optional<ScanProgress> done;
    set_writer_cache(*state, kScanCacheKib);
    try {
        error = scan_roots(job, *state, sink, done);
    } catch (const std::exception& e) {
        error = AppError::internal(e.what());
    } catch (...) {
        error = AppError::internal("unknown failure");
    }
    set_writer_cache(*state, index::kWriterCacheKib);
    if (error) log::warn(kRunnerTarget, "扫描未能完成：{}", error->display());
    job.running->store(false, std::memory_order_release);
    if (done) sink.send(*done);
    if (const auto& last = sink.last()) {
        (void)diagnostics::record_scan_event(scan_record(*last, job.started_at));
        if (last->phase == ScanPhase::Done && job.listener.done) {
            try {
                job.listener.done(*last);
            } catch (...) {
            }
        }
    }
}

Status start_scan_thread(ScanJob job) {
    {
        std::lock_guard lock(g_threads_mu);
        ++g_threads;
    }
    auto finished = [] {
        std::lock_guard lock(g_threads_mu);
        --g_threads;
        g_threads_cv.notify_all();
    };
    try {
        std::thread t([job = std::move(job), finished]() mutable {
            pthread_setname_np(pthread_self(), "library-scan");
            run_scan_job(std::move(job));
            finished();
        });
        t.detach();
    } catch (const std::system_error& e) {
        finished();
        return fail(AppError::internal(std::string("无法启动扫描线程：") + e.code().message()));
    }
    return {};
}

bool wait_for_scan_threads(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_threads_mu);
    return g_threads_cv.wait_for(lock, timeout, [] { return g_threads == 0; });
}

}  // namespace tavrin::scan
