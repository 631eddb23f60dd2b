#pragma once
// Command bodies of the updater: status, check, local state, download, cancel
// and install.

#include "commands/args.hpp"

namespace tavrin::commands::update_cmd {

Reply update_status(AppHandle& app, const CommandArgs& args);
Reply update_check(AppHandle& app, const CommandArgs& args);
Reply update_local_state(AppHandle& app, const CommandArgs& args);
Reply update_download(AppHandle& app, const CommandArgs& args);
Reply update_cancel(AppHandle& app, const CommandArgs& args);
Reply update_install(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::update_cmd
