#include "commands/organize.hpp"

#include "commands/destinations.hpp"
#include "index/app_state.hpp"
#include "index/batch_gate.hpp"
#include "lib/app.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/scope_queries.hpp"
#include "organize/undo.hpp"

namespace tavrin::commands::entry {

namespace {

Result<std::shared_ptr<AppState>> library_state_of(AppHandle& app) {
    auto s = app.state();
    if (!s) return fail(AppError::internal("数据库连接不可用"));
    return s;
}

// Every folder a plan would write into follows the rules of a library root
// before anything is planned.
Status check_plan_destinations(const organize::PlanRequest& r) {
    if (r.destination_root)
        if (auto s = check_destination_rules(*r.destination_root); !s) return s;
    if (r.targets)
        for (const auto& t : *r.targets)
            if (auto s = check_destination_rules(t.destination_root); !s) return s;
    return {};
}

}  // namespace

std::expected<std::any, std::string> read_plan_request_arg(const Json& value) {
    auto r = organize::read_plan_request(value);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

std::expected<std::any, std::string> read_asset_scope_arg(const Json& value) {
    auto r = organize::read_asset_scope(value);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

Reply plan_preview(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    const auto& request = args.decoded<organize::PlanRequest>("request");
    if (auto rules = check_plan_destinations(request); !rules) return rules.error();
    auto plan = organize::plan_preview_blocking(**state, request);
    if (!plan) return plan.error();
    return organize::plan_to_json(*plan);
}

Reply plan_create(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    const auto& request = args.decoded<organize::PlanRequest>("request");
    if (auto rules = check_plan_destinations(request); !rules) return rules.error();
    auto plan = organize::plan_create_blocking(**state, request, args.opt_text("sessionId"));
    if (!plan) return plan.error();
    return organize::plan_to_json(*plan);
}

Reply plan_confirm(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    auto plan = organize::confirm_plan(**state, args.integer("planId"));
    if (!plan) return plan.error();
    return organize::plan_to_json(*plan);
}

Reply plans_recent(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    std::optional<uint32_t> limit;
    if (auto l = args.opt_integer("limit")) limit = static_cast<uint32_t>(*l);
    return organize::recent_plans(**state, limit);
}

Reply plan_execute(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    auto r = organize::execute_plan(**state, args.integer("planId"), args.channel("channel"));
    if (!r) return r.error();
    return organize::run_result_to_json(*r);
}

Reply plan_undo(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    auto r = organize::undo_plan(**state, args.integer("planId"), args.channel("channel"));
    if (!r) return r.error();
    return organize::run_result_to_json(*r);
}

Reply plans_undo_session(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    auto r = organize::undo_plan_session(**state, args.text("sessionId"), args.channel("channel"));
    if (!r) return r.error();
    return organize::session_undo_to_json(*r);
}

Reply plan_cancel(AppHandle& app, const CommandArgs&) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    return Json(request_batch_cancel(**state));
}

Reply plan_busy(AppHandle& app, const CommandArgs&) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    return Json(batch_busy(**state));
}

Reply organize_profile(AppHandle& app, const CommandArgs& args) {
    // `destinationRoot` is accepted for the page's sake and plays no part.
    auto state = library_state_of(app);
    if (!state) return state.error();
    return organize::organize_profile(**state, args.decoded<organize::AssetScope>("scope"));
}

Reply assets_groups(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    return organize::assets_groups(**state, args.text("kind"), args.opt_integer("limit"));
}

Reply assets_scope_summary(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    return organize::assets_scope_summary(**state, args.decoded<organize::AssetScope>("scope"));
}

Reply scope_asset_ids(AppHandle& app, const CommandArgs& args) {
    auto state = library_state_of(app);
    if (!state) return state.error();
    return organize::scope_asset_ids(**state, args.decoded<organize::AssetScope>("scope"),
                                     args.opt_integer("limit"));
}

}  // namespace tavrin::commands::entry
