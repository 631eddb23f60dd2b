#pragma once
// The organize commands: plan preview, creation and confirmation, the history of
// plans that ran, the batch flags, and the scope queries of the workbench.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply plan_preview(AppHandle& app, const CommandArgs& args);
Reply plan_create(AppHandle& app, const CommandArgs& args);
Reply plan_confirm(AppHandle& app, const CommandArgs& args);
Reply plans_recent(AppHandle& app, const CommandArgs& args);
Reply plan_execute(AppHandle& app, const CommandArgs& args);
Reply plan_undo(AppHandle& app, const CommandArgs& args);
Reply plans_undo_session(AppHandle& app, const CommandArgs& args);
Reply plan_cancel(AppHandle& app, const CommandArgs& args);
Reply plan_busy(AppHandle& app, const CommandArgs& args);
Reply organize_profile(AppHandle& app, const CommandArgs& args);
Reply assets_groups(AppHandle& app, const CommandArgs& args);
Reply assets_scope_summary(AppHandle& app, const CommandArgs& args);
Reply scope_asset_ids(AppHandle& app, const CommandArgs& args);

// Readers of the `PlanRequest` and `AssetScope` arguments.
std::expected<std::any, std::string> read_plan_request_arg(const Json& value);
std::expected<std::any, std::string> read_asset_scope_arg(const Json& value);

}  // namespace tavrin::commands::entry
