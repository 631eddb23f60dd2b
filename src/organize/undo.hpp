#pragma once
// Undo of executed plans: the journal rows are walked newest first, each file
// goes back to its old place without replacing anything, the index rows follow,
// and copies go to the Trash only when they are provably the plan's own.

#include <cstdint>
#include <optional>
#include <string>

#include "index/app_state.hpp"
#include "lib/error.hpp"
#include "organize/execute.hpp"

namespace tavrin::organize {

struct SessionUndoResult {
    int64_t undone = 0;
    int64_t remaining = 0;
    std::optional<std::string> error;
};

// The body of plan_undo.
Result<PlanRunResult> undo_plan(AppState& state, BatchGate& gate, int64_t plan_id,
                                const ProgressSink& progress);

// The body of plans_undo_session: the session's executed plans, newest first,
// stopping at the first plan that could not be undone completely.
Result<SessionUndoResult> undo_plan_session(AppState& state, BatchGate& gate,
                                            const std::string& session_id,
                                            const ProgressSink& progress);

}  // namespace tavrin::organize
