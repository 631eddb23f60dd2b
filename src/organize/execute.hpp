#pragma once
// Running a confirmed plan: every destination is checked before any file moves,
// then each item is moved, renamed or copied under its journal row, the index
// follows each success, and progress goes to the caller's sink. The undo of
// plans and sessions answers with the same records.

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"
#include "organize/batch_gate.hpp"
#include "organize/plans.hpp"

namespace tavrin::organize {

struct PlanProgress {
    std::string phase;  // preparing, working, done, cancelled
    int64_t done = 0;
    int64_t total = 0;
    int64_t failed = 0;
    std::optional<std::string> current;
    std::optional<std::string> message;
};

struct PlanFailure {
    std::string source;
    std::string message;
};

struct PlanRunResult {
    int64_t plan_id = 0;
    int64_t done = 0;
    int64_t failed = 0;
    bool cancelled = false;
    std::vector<PlanFailure> failures;
    std::vector<int64_t> created_asset_ids;
    std::vector<int64_t> added_root_ids;
    // A run's: the folders it made below the destinations chosen, which are
    // the folders its undo removes when they are empty again.
    int64_t folders_made = 0;
    // An undo's: the folders the run made that it removed, and those that
    // still stand (they hold something).
    int64_t folders_removed = 0;
    int64_t folders_left = 0;
};

inline constexpr std::size_t kMaxListedPlanFailures = 20;

// Where a run or an undo reports how far it got; may be empty. It must not
// throw: the run does not depend on anyone listening.
using ProgressSink = std::function<void(const PlanProgress&)>;
void send_progress(const ProgressSink& sink, const PlanProgress& p);

// "{} B" below 1024, else one decimal and KB, MB or GB.
std::string format_bytes(uint64_t bytes);

// The body of plan_execute; the caller runs it on the blocking pool.
Result<PlanRunResult> execute_plan(AppState& state, BatchGate& gate, int64_t plan_id,
                                   const ProgressSink& progress);

struct PlanAnchors;

// After the last item (and, for a run a crash interrupted, at the next start):
// destinations outside the library become library folders when the settings
// say so (their ids appended to `added`), and every destination used is
// remembered, with the identity the plan confirmed for it when it has one.
void add_destination_roots(AppState& state, const std::set<std::string>& roots, int64_t now,
                           std::vector<int64_t>* added, const PlanAnchors* anchors = nullptr);

// The destination root (of the plan's targets, else its root) holding `path`.
std::optional<std::string> destination_root_of(const StoredPlan& plan, const std::string& path);

}  // namespace tavrin::organize
