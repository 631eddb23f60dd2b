#pragma once
// The face index commands: start, status, statistics and the wipe.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply faces_index_start(const Context& cx, const CommandArgs& args);
Reply faces_status(const Context& cx, const CommandArgs& args);
Reply faces_stats(const Context& cx, const CommandArgs& args);
Reply faces_reset(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
