#pragma once
// The duplicate hashing job: content and perceptual fingerprints of the photos
// and videos whose hashes are missing or outdated, in batches on a private pool,
// each row written only while it still describes the file that was hashed.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dedupe/state.hpp"
#include "index/app_state.hpp"
#include "index/dedupe.hpp"
#include "lib/app.hpp"
#include "lib/blocking_pool.hpp"
#include "lib/error.hpp"

namespace tavrin::dedupe {

inline constexpr std::size_t kHashBatch = 24;
inline constexpr std::size_t kHashWorkers = 3;

// One entry per candidate, in the batch's order, whatever thread finished first.
std::vector<Result<index::FileFingerprint>> fingerprint_files(
    std::span<const index::HashCandidate> batch, DbMutex& db,
    const std::filesystem::path& thumbs_dir, int64_t now, BlockingPool& pool);

// One progress record of a run: "hashing", then "done" or "cancelled".
struct DedupeProgress {
    std::string phase;
    uint64_t hashed = 0, total = 0, failed = 0, elapsed_ms = 0;
};
// Where a run's records go: each one as it comes, and the last once more when
// the run finished (not when it was cancelled or failed), after the running
// flag is cleared. A failure to deliver one does not stop the run.
struct DedupeReporter {
    std::function<void(const DedupeProgress&)> progress;
    std::function<void(const DedupeProgress&)> done;
};

// dedupe_analyze: refuses during a scan or a second run, claims the running flag
// and starts the thread "dedupe-hash". The handle outlives the job.
Status start_dedupe_hashing(AppHandle& app, DedupeState& dedupe, DedupeReporter reporter);

// dedupe_cancel: asks the job to stop before its next batch; whether it runs.
bool cancel_dedupe_hashing(DedupeState& dedupe);

}  // namespace tavrin::dedupe
