#pragma once
// The face index commands: start, status, statistics and the wipe.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply faces_index_start(AppHandle& app, const CommandArgs& args);
Reply faces_status(AppHandle& app, const CommandArgs& args);
Reply faces_stats(AppHandle& app, const CommandArgs& args);
Reply faces_reset(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::entry
