#pragma once
// The duplicates view: the hashing job, its status, and the groups with their
// dismissals. (Moving spare copies to the Trash is in commands/trash.)

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply dedupe_status(AppHandle& app, const CommandArgs& args);
Reply dedupe_analyze(AppHandle& app, const CommandArgs& args);
Reply dedupe_cancel(AppHandle& app, const CommandArgs& args);
Reply dedupe_groups(AppHandle& app, const CommandArgs& args);
Reply dedupe_ignore(AppHandle& app, const CommandArgs& args);
Reply dedupe_unignore(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::entry
