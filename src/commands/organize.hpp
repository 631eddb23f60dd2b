#pragma once
// The organize commands: plan preview, creation and confirmation, the history of
// plans that ran, the batch flags, and the scope queries of the workbench.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"
#include "lib/app.hpp"
#include "organize/execute.hpp"
#include "organize/plans.hpp"
#include "organize/scope_queries.hpp"
#include "organize/undo.hpp"

namespace tavrin::commands {

// The page's objects of the organize records, keys in this order.
// {id, kind, status, createdAt, root, items, itemsTruncated, summary, error}: the
// items and the summary in their stored form; the session is not sent.
Json to_json(const organize::StoredPlan& plan);
// [{id, sessionId, kind, status, createdAt, count, bytes, destinations, root, error}]
Json to_json(const std::vector<organize::RecentPlan>& plans);
// {planId, done, failed, cancelled, failures: [{source, message}], createdAssetIds, addedRootIds,
// foldersMade, foldersRemoved, foldersLeft}
Json to_json(const organize::PlanRunResult& r);
// {phase, done, total, failed, current, message}
Json to_json(const organize::PlanProgress& p);
// {undone, remaining, error}
Json to_json(const organize::SessionUndoResult& r);
// {count, bytes}
Json to_json(const organize::ScopeSummary& s);
// {total, bytes, dated, undated, lowConfidence, withCamera, withPlace, videos, dateMin, dateMax}
Json to_json(const organize::ScopeProfile& p);
// [{key, label, count, bytes, coverAssetId}]
Json to_json(const std::vector<organize::AssetGroup>& groups);

// Progress of a run or an undo as messages on the page's channel; a failed send
// is ignored.
organize::ProgressSink progress_to(const ChannelPtr& channel);

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

// A preview narrowed by `filter` or `search` lists the matching items and adds
// `matched` {count, groups} after the plan object's own keys.
Reply plan_preview(const Context& cx, const CommandArgs& args);
Reply plan_create(const Context& cx, const CommandArgs& args);
Reply plan_confirm(const Context& cx, const CommandArgs& args);
Reply plans_recent(const Context& cx, const CommandArgs& args);
Reply plan_execute(const Context& cx, const CommandArgs& args);
Reply plan_undo(const Context& cx, const CommandArgs& args);
Reply plans_undo_session(const Context& cx, const CommandArgs& args);
Reply plan_cancel(const Context& cx, const CommandArgs& args);
Reply plan_busy(const Context& cx, const CommandArgs& args);
Reply organize_profile(const Context& cx, const CommandArgs& args);
Reply assets_groups(const Context& cx, const CommandArgs& args);
Reply assets_scope_summary(const Context& cx, const CommandArgs& args);
Reply scope_asset_ids(const Context& cx, const CommandArgs& args);

// Readers of the `PlanRequest` and `AssetScope` arguments.
std::expected<std::any, std::string> read_plan_request_arg(const Json& value);
std::expected<std::any, std::string> read_asset_scope_arg(const Json& value);

}  // namespace tavrin::commands::entry
