#pragma once
// Command bodies of the updater: status, check, local state, download, cancel
// and install.

#include "commands/args.hpp"
#include "update/download.hpp"
#include "update/records.hpp"

namespace tavrin::commands {

// One message of a download's progress channel.
Json update_progress_json(const update::UpdateProgress& p);
// Tells the page of a newer release ("update://available").
void announce_update(AppHandle& app, const update::UpdateStatus& status);

}  // namespace tavrin::commands

namespace tavrin::commands::update_cmd {

Reply update_status(const Context& cx, const CommandArgs& args);
Reply update_check(const Context& cx, const CommandArgs& args);
Reply update_local_state(const Context& cx, const CommandArgs& args);
Reply update_download(const Context& cx, const CommandArgs& args);
Reply update_cancel(const Context& cx, const CommandArgs& args);
Reply update_install(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::update_cmd
