/*
 * Runs the fingerprinting of assets as one detached background thread at a time. Starting claims
 * the running flag and hands a job to that thread, which reads the candidates once, hashes them
 * batch by batch on a pool and stores the results of each batch before it begins the next. The job
 * holds the database lock for that read and for the writes, not while it waits for files to be
 * hashed. Callers stop it through the cancel flag, polled between batches.
 */
#include "dedupe/job.hpp"

#include <sys/stat.h>

#include <chrono>
#include <future>
#include <thread>

#include "domain/phash.hpp"
#include "fsops/file_fingerprint.hpp"
#include "fsops/files.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "lib/thread_name.hpp"
#include "lib/time.hpp"
#include "media/jpeg_read.hpp"
#include "media/thumb.hpp"

namespace tavrin::dedupe {

namespace {

constexpr const char* kTarget = "tavrin_lib::commands::dedupe";
using Clock = std::chrono::steady_clock;

// A failed content hash or stat fails the whole entry. What goes wrong after that only leaves out
// the perceptual hash, so a photo that cannot be decoded can still be matched by content.
Result<index::FileFingerprint> fingerprint_one(const index::HashCandidate& c, DbMutex& db,
                                               const std::filesystem::path& thumbs_dir,
                                               int64_t now) {
    auto hash = fsops::sha256_file_hex(c.path);
    if (!hash) return fail(hash.error());
    struct stat st {};
    if (::stat(c.path.c_str(), &st) != 0) return fail(AppError::io_errno(errno));
    index::FileFingerprint f;
    f.asset_id = c.id;
    f.content_hash = std::move(*hash);
    f.size = st.st_size;
    f.mtime = fsops::index_mtime(st);
    // A video is done here: it gets a content hash and no perceptual one.
    if (c.kind == domain::AssetKind::Video) return f;
    auto thumb = media::ensure_thumbnail(db, thumbs_dir, c.id, "256", now);
    if (!thumb) return f;
    auto pixels = media::read_jpeg_scaled(*thumb, 1);
    if (!pixels) return f;
    f.phash = domain::perceptual_hash(pixels->pixels, pixels->width, pixels->height);
    return f;
}

using Progress = DedupeProgress;

// Moved into the thread, so the job holds nothing on the stack of start_dedupe_hashing, which
// returns while the job runs.
struct Job {
    AppHandle* app;
    DedupeReporter reporter;
    std::filesystem::path thumbs_dir;
    SharedFlag running;
    SharedFlag cancel;
};

void run_dedupe_hashing(Job job) {
    const auto started = Clock::now();
    auto state = job.app->state();
    std::optional<Progress> last;
    Progress p;
    // Stamps the shared record and keeps a copy in last even if the callback throws, because the
    // end of the run is judged by the phase kept there.
    auto send = [&](const char* phase) {
        p.phase = phase;
        p.elapsed_ms = static_cast<uint64_t>(
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count());
        try {
            if (job.reporter.progress) job.reporter.progress(p);
        } catch (...) {
        }
        last = p;
    };
    auto run = [&]() -> Status {
        std::vector<index::HashCandidate> candidates;
        {
            // The inner scope drops the lock before the hashing, which works from the copied list.
            auto db = lock_db(*state);
            if (!db) return fail(db.error());
            auto read = index::read_hash_candidates(**db);
            if (!read) return fail(read.error());
            candidates = std::move(*read);
        }
        // One timestamp serves the whole run, so its batches are all stored with the same time.
        const int64_t now = now_unix_secs();
        p.total = candidates.size();
        send("hashing");
        // Local to this lambda, so the pool is destroyed before the running flag is cleared.
        BlockingPool pool(kHashWorkers, "dedupe");
        std::size_t next = 0;
        while (next < candidates.size()) {
            // Batches already written stay. The return counts as success, but the phase
            // "cancelled" keeps done from being called.
            if (job.cancel->load(std::memory_order_acquire)) {
                send("cancelled");
                return {};
            }
            // The last batch may be short: 50 candidates are taken as 24, 24 and 2.
            std::size_t n = std::min(kHashBatch, candidates.size() - next);
            auto batch = std::span(candidates).subspan(next, n);
            next += n;
            auto entries = fingerprint_files(batch, state->db, job.thumbs_dir, now, pool);
            std::vector<index::FileFingerprint> good;
            for (auto& e : entries) {
                if (e) good.push_back(std::move(*e));
                else ++p.failed;
            }
            int64_t written = 0;
            if (!good.empty()) {
                auto db = lock_db(*state);
                if (!db) return fail(db.error());
                auto w = index::write_fingerprints(**db, good, now);
                if (!w) return fail(w.error());
                written = *w;
            }
            kill_point("dedupe-batch-written");
            // Counts what the write reports, not good.size(), so hashed and failed together can
            // stay below total.
            p.hashed += static_cast<uint64_t>(written);
            send("hashing");
        }
        // Also reached at once when there are no candidates, and when a cancel arrives during the
        // last batch.
        send("done");
        return {};
    };
    Status outcome;
    try {
        outcome = run();
    } catch (const std::exception& e) {
        outcome = fail(AppError::internal(e.what()));
    }
    if (!outcome) log::warn(kTarget, "重复照片分析未能完成：{}", outcome.error().display());
    // Cleared on success, cancel and failure alike, and before done is called, so that callback
    // can already start another run.
    job.running->store(false, std::memory_order_release);
    if (outcome && last && last->phase == "done" && job.reporter.done) {
        try {
            job.reporter.done(*last);
        } catch (...) {
        }
    }
}

}  // namespace

std::vector<Result<index::FileFingerprint>> fingerprint_files(
    std::span<const index::HashCandidate> batch, DbMutex& db,
    const std::filesystem::path& thumbs_dir, int64_t now, BlockingPool& pool) {
    // Each task fills only its own slot and the vector never grows meanwhile, so the slots need no
    // lock.
    std::vector<std::optional<Result<index::FileFingerprint>>> slots(batch.size());
    std::vector<std::future<std::optional<std::string>>> pending;
    for (std::size_t i = 0; i < batch.size(); ++i)
        pending.push_back(pool.submit([&, i] {
            slots[i] = fingerprint_one(batch[i], db, thumbs_dir, now);
        }));
    std::vector<Result<index::FileFingerprint>> out;
    for (std::size_t i = 0; i < batch.size(); ++i) {
        // Waiting on the future makes the slot ready to read. A slot still empty means the task
        // died, and its message, if any, becomes the entry's error.
        auto died = pending[i].get();
        if (slots[i]) out.push_back(std::move(*slots[i]));
        else out.push_back(fail(AppError::internal(died.value_or("fingerprint was not made"))));
    }
    return out;
}

Status start_dedupe_hashing(AppHandle& app, DedupeState& dedupe, DedupeReporter reporter) {
    if (dedupe.scan_running->load(std::memory_order_acquire))
        return fail(AppError::invalid_argument("扫描进行中，等它结束再查找重复照片"));
    bool expected = false;
    // Test and claim are one atomic step, so of two simultaneous calls only one goes on.
    if (!dedupe.flags.running->compare_exchange_strong(expected, true))
        return fail(AppError::invalid_argument("已经在查找重复照片"));
    // Reset only after the claim: a refused call must not wipe out a cancel meant for the job that
    // is running.
    dedupe.flags.cancel->store(false, std::memory_order_release);
    auto dir = media::thumbs_dir(app);
    if (!dir) {
        // Every failure after the claim has to give the flag back, or no later run could start.
        dedupe.flags.running->store(false);
        return fail(dir.error());
    }
    Job job{&app, std::move(reporter), *dir, dedupe.flags.running, dedupe.flags.cancel};
    try {
        std::thread([job = std::move(job)]() mutable {
            set_current_thread_name("dedupe-hash");
            run_dedupe_hashing(std::move(job));
        }).detach();
    } catch (const std::system_error& e) {
        dedupe.flags.running->store(false);
        return fail(AppError::internal(std::string("无法启动哈希线程：") + e.code().message()));
    }
    return {};
}

// With no job running the request has no lasting effect, since the next start clears it.
bool cancel_dedupe_hashing(DedupeState& dedupe) {
    dedupe.flags.cancel->store(true, std::memory_order_release);
    return dedupe.flags.running->load(std::memory_order_acquire);
}

}  // namespace tavrin::dedupe
