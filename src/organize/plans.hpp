#pragma once
// Stored plans: the `plans` rows, their status machine with its guarded change,
// the loader that turns a row back into a plan, and the history of plans that ran.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/app_state.hpp"
#include "index/plan_journal.hpp"
#include "lib/error.hpp"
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

// One plan of the history. Its destinations: the distinct roots of its targets,
// else of its groups, else its root.
struct RecentPlan {
    int64_t id = 0;
    std::optional<std::string> session_id;
    std::string kind;
    std::string status;
    int64_t created_at = 0;
    int64_t count = 0;  // 0 when the summary cannot be read
    int64_t bytes = 0;
    std::vector<std::string> destinations;
    std::optional<std::string> root;
    std::optional<std::string> error;
};

// The executed and undone plans, newest first: `limit` within 1..200, 50 when absent.
Result<std::vector<RecentPlan>> recent_plans(AppState& state, std::optional<uint32_t> limit);

}  // namespace tavrin::organize
