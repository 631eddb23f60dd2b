#pragma once
// Stored plans: the `plans` rows, their status machine with its guarded change,
// the loader that turns a row back into a plan, the plan object the page gets,
// and the history of plans that ran.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/app_state.hpp"
#include "index/plan_journal.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "organize/plan_doc.hpp"

namespace tavrin::organize {

struct StoredPlan {
    int64_t id = 0;
    PlanKind kind = PlanKind::Move;
    int64_t created_at = 0;
    std::string status = "draft";
    PlanSummary summary;
    std::vector<PlanItem> items;
    std::optional<std::string> root;
    std::optional<std::string> error;
    std::optional<std::string> session_id;
    bool items_truncated = false;
};

// The plan object: {id, kind, status, createdAt, root, items, itemsTruncated,
// summary, error}; the session is not sent.
Json plan_to_json(const StoredPlan& plan);
std::string write_plan_json(const StoredPlan& plan);

// 1 to 64 characters of A-Z, a-z, 0-9, "-", "_" after trimming; else none.
std::optional<std::string> usable_session_id(const std::optional<std::string>& given);

// Inserts the plan as a draft and answers the new row's id.
Result<int64_t> insert_plan(index::Connection& conn, const StoredPlan& plan,
                            const std::string& items_json);

Result<StoredPlan> load_plan(AppState& state, int64_t plan_id);

// The guarded status change is the index's (true when exactly one row moved).
using index::set_plan_status;

// Records the display text of a run's failure; never fails itself.
void set_plan_error(AppState& state, int64_t plan_id, const AppError& error);

// draft → confirmed; answers the confirmed plan.
Result<StoredPlan> confirm_plan(AppState& state, int64_t plan_id);

// The executed and undone plans, newest first, as `RecentPlan` objects.
Result<Json> recent_plans(AppState& state, std::optional<uint32_t> limit);

}  // namespace tavrin::organize
