#pragma once
// One library root in a scan: load what the index knows of it, walk its folder
// tree, probe and write new and changed files in batches, then mark the rows of
// vanished files missing and record the root's outcome.

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "domain/asset_enums.hpp"
#include "domain/probe_types.hpp"
#include "index/app_state.hpp"
#include "index/roots.hpp"
#include "index/scan_rows.hpp"
#include "lib/job_flags.hpp"
#include "scan/progress.hpp"
#include "scan/seams.hpp"
#include "scan/walker.hpp"

namespace tavrin::scan {

inline constexpr std::size_t kScanBatchSize = 256;

using index::KnownRow;
using index::KnownRows;

struct WalkCounters {
    uint64_t files_seen = 0;
    uint64_t candidates = 0;
    uint64_t skipped_unsupported = 0;
    uint64_t skipped_invalid_name = 0;
    uint64_t skipped_unreadable = 0;
};

struct BatchCounters {
    uint64_t indexed = 0;
    uint64_t unchanged = 0;
    uint64_t failed = 0;
};

// What every root of one job shares.
struct JobContext {
    AppState& state;
    ProgressSink& sink;
    SharedFlag cancel;
    int64_t scan_time = 0;
    Clock::time_point started;
    uint64_t roots_total = 0;
    ScanTotals totals;  // all roots finished so far
    uint64_t roots_done = 0;
    ScanHooks hooks;
};

enum class RootOutcome { Done, Cancelled, Failed };
struct RootResult {
    RootOutcome outcome = RootOutcome::Done;
    std::optional<AppError> error;  // the failure reported in the failed message
};

// Scans one root after the job has sent its walking message. An error return is a
// failure that ended the root without a message (loading the known rows, marking
// missing, recording the outcome).
Result<RootResult> scan_root(JobContext& job, const index::RootRow& root);

// Time the scans of this process spent writing (with the database lock held),
// for the benchmarks: rows written, time in their batches' writes, and time
// making the indexes of bulk fills again.
struct WriteTimes {
    uint64_t rows = 0;
    double batch_seconds = 0;
    double index_seconds = 0;
};
WriteTimes write_times();

// The walk's folder filter: keep or drop one child of `dir`. `home` is $HOME.
bool keep_scan_dir_entry(const std::string& dir, const DirChild& child,
                         const std::optional<std::string>& home);

}  // namespace tavrin::scan
