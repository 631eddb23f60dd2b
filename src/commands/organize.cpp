#include "commands/organize.hpp"

#include "commands/destinations.hpp"
#include "index/app_state.hpp"
#include "lib/app.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/scope_queries.hpp"
#include "organize/undo.hpp"

namespace tavrin::commands::entry {

namespace {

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

Reply plan_preview(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    const auto& request = args.decoded<organize::PlanRequest>("request");
    if (auto rules = check_plan_destinations(request); !rules) return rules.error();
    auto plan = organize::plan_preview_blocking(state, request);
    if (!plan) return plan.error();
    return organize::plan_to_json(*plan);
}

Reply plan_create(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    const auto& request = args.decoded<organize::PlanRequest>("request");
    if (auto rules = check_plan_destinations(request); !rules) return rules.error();
    auto plan = organize::plan_create_blocking(state, request, args.opt_text("sessionId"));
    if (!plan) return plan.error();
    return organize::plan_to_json(*plan);
}

Reply plan_confirm(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto plan = organize::confirm_plan(state, args.integer("planId"));
    if (!plan) return plan.error();
    return organize::plan_to_json(*plan);
}

Reply plans_recent(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    std::optional<uint32_t> limit;
    if (auto l = args.opt_integer("limit")) limit = static_cast<uint32_t>(*l);
    return organize::recent_plans(state, limit);
}

Reply plan_execute(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r = organize::execute_plan(state, cx.jobs.batch, args.integer("planId"),
                                    args.channel("channel"));
    if (!r) return r.error();
    return organize::run_result_to_json(*r);
}

Reply plan_undo(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r =
        organize::undo_plan(state, cx.jobs.batch, args.integer("planId"), args.channel("channel"));
    if (!r) return r.error();
    return organize::run_result_to_json(*r);
}

Reply plans_undo_session(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r = organize::undo_plan_session(state, cx.jobs.batch, args.text("sessionId"),
                                         args.channel("channel"));
    if (!r) return r.error();
    return organize::session_undo_to_json(*r);
}

Reply plan_cancel(const Context& cx, const CommandArgs&) {
    return Json(organize::request_batch_cancel(cx.jobs.batch));
}

Reply plan_busy(const Context& cx, const CommandArgs&) {
    return Json(organize::batch_busy(cx.jobs.batch));
}

Reply organize_profile(const Context& cx, const CommandArgs& args) {
    // `destinationRoot` is accepted for the page's sake and plays no part.
    AppState& state = cx.state;
    return organize::organize_profile(state, args.decoded<organize::AssetScope>("scope"));
}

Reply assets_groups(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    return organize::assets_groups(state, args.text("kind"), args.opt_integer("limit"));
}

Reply assets_scope_summary(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    return organize::assets_scope_summary(state, args.decoded<organize::AssetScope>("scope"));
}

Reply scope_asset_ids(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    return organize::scope_asset_ids(state, args.decoded<organize::AssetScope>("scope"),
                                     args.opt_integer("limit"));
}

}  // namespace tavrin::commands::entry
