#pragma once
// The organize planner: one request becomes a complete plan (destinations,
// numbered names, Live Photo companions, sizes, free space, summary). It reads
// the index under the lock, then only looks at the disk; it changes nothing.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/app_state.hpp"
#include "lib/error.hpp"
#include "organize/plan_view.hpp"
#include "organize/plans.hpp"
#include "organize/request.hpp"

namespace tavrin::organize {

Result<StoredPlan> build_plan(AppState& state, const PlanRequest& request, int64_t now);

// A preview answers at most this many items; its summary covers all of them.
inline constexpr std::size_t kPreviewItems = 2000;
// A plan's photos all lie in folders not there now (a card unplugged, or
// another card or folder at the place of the one indexed): nothing to plan.
inline constexpr std::string_view kNothingOnline =
    "这些照片所在的磁盘现在没有接上（或者那里换成了别的存储卡、别的文件夹），没有可以整理的照片；"
    "接上那块磁盘，或重新扫描后再整理";
// Plans without storing: id 0, the first kPreviewItems items.
Result<StoredPlan> plan_preview_blocking(AppState& state, const PlanRequest& request);
// The same narrowed to the items that match `how` (the first kPreviewItems of
// them); the summary stays the whole plan's, and `matched` (when `how` narrows)
// counts every matching item.
struct NarrowedPreview {
    StoredPlan plan;
    std::optional<NarrowedItems> matched;
};
Result<NarrowedPreview> plan_preview_blocking(AppState& state, const PlanRequest& request,
                                             const ItemNarrowing& how);
// Plans and stores a draft tagged with the session (when the id is usable).
Result<StoredPlan> plan_create_blocking(AppState& state, const PlanRequest& request,
                                        const std::optional<std::string>& session_id);

struct ResolvedName {
    std::string destination;
    std::optional<std::string> companion;
    bool conflict = false;
};
// Numbers every planned name that is taken (by an earlier item of the plan, in
// any letter case, or by anything on disk), a companion together with its still.
Result<std::vector<ResolvedName>> resolve_name_conflict(
    const std::vector<std::pair<std::string, std::optional<std::string>>>& planned);

}  // namespace tavrin::organize
