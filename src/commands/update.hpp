#pragma once
// Command bodies of the updater: status, check, local state, download, cancel
// and install.

#include "commands/args.hpp"

namespace tavrin::commands::update_cmd {

Reply update_status(const Context& cx, const CommandArgs& args);
Reply update_check(const Context& cx, const CommandArgs& args);
Reply update_local_state(const Context& cx, const CommandArgs& args);
Reply update_download(const Context& cx, const CommandArgs& args);
Reply update_cancel(const Context& cx, const CommandArgs& args);
Reply update_install(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::update_cmd
