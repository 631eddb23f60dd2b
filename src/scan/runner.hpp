#pragma once
// The scan job: the thread "library-scan" that scans the roots one after the
// other, reports progress on the page's channel and announces its end.

#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

#include "index/app_state.hpp"
#include "index/roots.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/job_flags.hpp"
#include "scan/progress.hpp"

namespace tavrin::scan {

// Everything the job's thread uses, held by it: the thread runs on after the
// command that started it, and may outlive whoever started that command.
struct ScanJob {
    std::shared_ptr<AppState> state;
    ScanListener listener;
    std::vector<index::RootRow> roots;
    SharedFlag running;
    SharedFlag cancel;
    int64_t started_at = 0;
};

// Runs the job on the calling thread, to its end: clears the running flag,
// records the diagnostics event and tells the listener when it completed.
void run_scan_job(ScanJob job);
// Starts the detached thread "library-scan" running the job. On failure the
// running flag is left as it was; the caller releases it.
Status start_scan_thread(ScanJob job);

// Waits until every job thread started so far has finished (tests).
bool wait_for_scan_threads(std::chrono::milliseconds timeout);

}  // namespace tavrin::scan
