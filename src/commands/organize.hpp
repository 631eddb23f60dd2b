#pragma once
// The organize commands: plan preview, creation and confirmation, the history of
// plans that ran, the batch flags, and the scope queries of the workbench.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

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
