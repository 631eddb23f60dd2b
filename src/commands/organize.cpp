/*
 * Carries plans between the page and the organize code: arguments are decoded, destinations
 * checked, the work handed on and its result turned into JSON. A plan is previewed or created from
 * a request; confirming, executing and undoing it then go by the plan's id alone. Executing and
 * both undos run under the one batch gate, cx.jobs.batch, which cancel and busy look at too, and
 * report progress through an optional channel while they run. A call that fails as a whole replies
 * with its error, while failures of single items travel inside a successful reply.
 */
#include "commands/organize.hpp"
#include "commands/refusal_words.hpp"

#include "commands/destinations.hpp"
#include "commands/plan_request.hpp"
#include "index/app_state.hpp"
#include "lib/app.hpp"
#include "lib/json.hpp"
#include "lib/text.hpp"
#include "organize/planner.hpp"
#include "organize/plans.hpp"
#include "organize/scope_queries.hpp"
#include "organize/undo.hpp"

namespace tavrin::commands {

// Optional fields are sent as null and not left out, so the object has the same keys for each
// plan. itemsTruncated goes along because the items may be only part of the plan: their number is
// not to be taken for the total.
Json to_json(const organize::StoredPlan& p) {
    Json o = Json::object();
    o["id"] = p.id;
    o["kind"] = organize::plan_kind_text(p.kind);
    o["status"] = p.status;
    o["createdAt"] = p.created_at;
    o["root"] = json_or_null(p.root);
    Json items = Json::array();
    for (const auto& it : p.items) items.push_back(organize::plan_item_to_json(it));
    o["items"] = std::move(items);
    o["itemsTruncated"] = p.items_truncated;
    o["summary"] = organize::plan_summary_to_json(p.summary);
    o["error"] = json_or_null(p.error);
    return o;
}

// The short form for a list of plans: count and bytes stand in for the items. Here kind is sent as
// held, while a StoredPlan's kind goes through plan_kind_text first.
Json to_json(const std::vector<organize::RecentPlan>& plans) {
    Json out = Json::array();
    for (const auto& r : plans) {
        Json o = Json::object();
        o["id"] = r.id;
        o["sessionId"] = json_or_null(r.session_id);
        o["kind"] = r.kind;
        o["status"] = r.status;
        o["createdAt"] = r.created_at;
        o["count"] = r.count;
        o["bytes"] = r.bytes;
        o["destinations"] = r.destinations;
        o["root"] = json_or_null(r.root);
        o["error"] = json_or_null(r.error);
        out.push_back(std::move(o));
    }
    return out;
}

Json to_json(const organize::PlanRunResult& r) {
    Json j = Json::object();
    j["planId"] = r.plan_id;
    j["done"] = r.done;
    j["failed"] = r.failed;
    j["cancelled"] = r.cancelled;
    Json f = Json::array();
    for (const auto& x : r.failures) {
        Json o = Json::object();
        o["source"] = x.source;
        o["message"] = x.message;
        // Works on the entry itself, so it has to come before the entry is moved into the list.
        add_refusal_words(o, x.message, x.source);
        f.push_back(std::move(o));
    }
    j["failures"] = std::move(f);
    j["createdAssetIds"] = r.created_asset_ids;
    j["addedRootIds"] = r.added_root_ids;
    j["foldersMade"] = r.folders_made;
    j["foldersRemoved"] = r.folders_removed;
    j["foldersLeft"] = r.folders_left;
    return j;
}

Json to_json(const organize::PlanProgress& p) {
    Json j = Json::object();
    j["phase"] = p.phase;
    j["done"] = p.done;
    j["total"] = p.total;
    j["failed"] = p.failed;
    j["current"] = json_or_null(p.current);
    j["message"] = json_or_null(p.message);
    return j;
}

// error is part of a successful result, so a session undo that stopped early can still tell how
// far it came, for example undone 2 and remaining 1 beside the error text.
Json to_json(const organize::SessionUndoResult& r) {
    Json j = Json::object();
    j["undone"] = r.undone;
    j["remaining"] = r.remaining;
    j["error"] = json_or_null(r.error);
    return j;
}

Json to_json(const organize::ScopeSummary& s) {
    Json o = Json::object();
    o["count"] = s.count;
    o["bytes"] = s.bytes;
    return o;
}

Json to_json(const organize::ScopeProfile& p) {
    Json o = Json::object();
    o["total"] = p.total;
    o["bytes"] = p.bytes;
    o["dated"] = p.dated;
    o["undated"] = p.undated;
    o["lowConfidence"] = p.low_confidence;
    o["withCamera"] = p.with_camera;
    o["withPlace"] = p.with_place;
    o["videos"] = p.videos;
    // Both ends of the date range are null when the scope has no date to give.
    o["dateMin"] = json_or_null(p.date_min);
    o["dateMax"] = json_or_null(p.date_max);
    return o;
}

Json to_json(const std::vector<organize::AssetGroup>& groups) {
    Json out = Json::array();
    for (const auto& g : groups) {
        Json o = Json::object();
        o["key"] = g.key;
        o["label"] = g.label;
        o["count"] = g.count;
        o["bytes"] = g.bytes;
        o["coverAssetId"] = json_or_null(g.cover_asset_id);
        out.push_back(std::move(o));
    }
    return out;
}

organize::ProgressSink progress_to(const ChannelPtr& channel) {
    // Without a channel the sink is a default-made one, so the code that reports progress must
    // allow for a sink with nothing behind it.
    if (!channel) return {};
    // The channel is captured by value: the parameter is a reference, often to a temporary of the
    // call, and the sink may outlive it.
    return [channel](const organize::PlanProgress& p) {
        // An exception from the send or from building the JSON would otherwise travel up into the
        // running batch. Progress is only for show, so a lost message is dropped and the work goes
        // on.
        try {
            channel->send(to_json(p));
        } catch (...) {
        }
    };
}

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

namespace {

// Every folder a plan would write into follows the rules of a library root
// before anything is planned.
Status check_plan_destinations(const organize::PlanRequest& r) {
    // A request may name one root, a list of targets, both or neither, so each is looked at by
    // itself. The first refusal ends the check, and a request with no destination passes.
    if (r.destination_root)
        if (auto s = check_destination_rules(*r.destination_root); !s) return s;
    if (r.targets)
        for (const auto& t : *r.targets)
            if (auto s = check_destination_rules(t.destination_root); !s) return s;
    return {};
}

}  // namespace

// The value is stored as the type read_plan_request yields; plan_preview and plan_create take it
// out again as organize::PlanRequest, so the two have to stay the same type.
std::expected<std::any, std::string> read_plan_request_arg(const Json& value) {
    auto r = commands::read_plan_request(value);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

std::expected<std::any, std::string> read_asset_scope_arg(const Json& value) {
    auto r = commands::read_asset_scope(value);
    if (!r) return std::unexpected(std::move(r.error()));
    return std::any(std::move(*r));
}

Reply plan_preview(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    const auto& request = args.decoded<organize::PlanRequest>("request");
    if (auto rules = check_plan_destinations(request); !rules) return rules.error();
    // Left as it is when neither filter nor search is given, so the defaults of ItemNarrowing then
    // hold.
    organize::ItemNarrowing how;
    // A filter text that item_narrowing_kind doesn't know is not refused: it counts as All, and
    // the preview shows the plan unnarrowed by kind.
    if (auto filter = args.opt_text("filter"))
        how.kind = organize::item_narrowing_kind(*filter).value_or(organize::ItemNarrowing::Kind::All);
    // Blanks around the search are cut, so "  beach " looks for "beach"; a search of blanks alone
    // becomes an empty text.
    if (auto search = args.opt_text("search")) how.search = std::string(trim_ascii(*search));
    auto preview = organize::plan_preview_blocking(state, request, how);
    if (!preview) return preview.error();
    Json o = commands::to_json(preview->plan);
    // The matched key is added beside the plan's own fields only when the preview has such counts,
    // so a reader must expect it to be absent, not null.
    if (preview->matched) {
        Json m = Json::object();
        m["count"] = preview->matched->count;
        Json groups = Json::array();
        for (const auto& g : preview->matched->groups) groups.push_back(organize::plan_group_to_json(g));
        m["groups"] = std::move(groups);
        o["matched"] = std::move(m);
    }
    return o;
}

// Unlike the preview it takes a sessionId, which may be left out; plans_undo_session later names
// the session by that text.
Reply plan_create(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    const auto& request = args.decoded<organize::PlanRequest>("request");
    if (auto rules = check_plan_destinations(request); !rules) return rules.error();
    auto plan = organize::plan_create_blocking(state, request, args.opt_text("sessionId"));
    if (!plan) return plan.error();
    return commands::to_json(*plan);
}

Reply plan_confirm(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto plan = organize::confirm_plan(state, args.integer("planId"));
    if (!plan) return plan.error();
    return commands::to_json(*plan);
}

Reply plans_recent(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    // Stays unset when the page gives no limit, which leaves the choice of a default to
    // recent_plans.
    std::optional<uint32_t> limit;
    if (auto l = args.opt_integer("limit")) limit = static_cast<uint32_t>(*l);
    auto plans = organize::recent_plans(state, limit);
    if (!plans) return plans.error();
    return commands::to_json(*plans);
}

Reply plan_execute(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r = organize::execute_plan(state, cx.jobs.batch, args.integer("planId"),
                                    progress_to(args.channel("channel")));
    // Only a run that failed as a whole ends here. Items that failed one by one are in the
    // result's failures, so a successful reply doesn't mean that each file was dealt with.
    if (!r) return r.error();
    return commands::to_json(*r);
}

Reply plan_undo(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r = organize::undo_plan(state, cx.jobs.batch, args.integer("planId"),
                                 progress_to(args.channel("channel")));
    if (!r) return r.error();
    return commands::to_json(*r);
}

// Takes a session and not a plan id, and passes the same gate as a single undo.
Reply plans_undo_session(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto r = organize::undo_plan_session(state, cx.jobs.batch, args.text("sessionId"),
                                         progress_to(args.channel("channel")));
    if (!r) return r.error();
    return commands::to_json(*r);
}

// Names no plan: the request goes to the gate, and so concerns whatever batch runs under it, an
// undo as well as an execution. The reply is the answer of request_batch_cancel.
Reply plan_cancel(const Context& cx, const CommandArgs&) {
    return Json(organize::request_batch_cancel(cx.jobs.batch));
}

Reply plan_busy(const Context& cx, const CommandArgs&) {
    return Json(organize::batch_busy(cx.jobs.batch));
}

Reply organize_profile(const Context& cx, const CommandArgs& args) {
    // `destinationRoot` is accepted for the page's sake and plays no part.
    AppState& state = cx.state;
    auto profile = organize::organize_profile(state, args.decoded<organize::AssetScope>("scope"));
    if (!profile) return profile.error();
    return commands::to_json(*profile);
}

// kind is passed on as text, so which kinds exist is settled in organize::assets_groups and not
// here.
Reply assets_groups(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto groups = organize::assets_groups(state, args.text("kind"), args.opt_integer("limit"));
    if (!groups) return groups.error();
    return commands::to_json(*groups);
}

Reply assets_scope_summary(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto summary =
        organize::assets_scope_summary(state, args.decoded<organize::AssetScope>("scope"));
    if (!summary) return summary.error();
    return commands::to_json(*summary);
}

// Replies with a bare array of ids; the limit is handed on as given, unset included.
Reply scope_asset_ids(const Context& cx, const CommandArgs& args) {
    AppState& state = cx.state;
    auto ids = organize::scope_asset_ids(state, args.decoded<organize::AssetScope>("scope"),
                                         args.opt_integer("limit"));
    if (!ids) return ids.error();
    return Json(*ids);
}

}  // namespace tavrin::commands::entry
