#pragma once
// The duplicates view: the hashing job, its status, and the groups with their
// dismissals. (Moving spare copies to the Trash is in commands/trash.)

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply dedupe_status(const Context& cx, const CommandArgs& args);
Reply dedupe_analyze(const Context& cx, const CommandArgs& args);
Reply dedupe_cancel(const Context& cx, const CommandArgs& args);
Reply dedupe_groups(const Context& cx, const CommandArgs& args);
Reply dedupe_ignore(const Context& cx, const CommandArgs& args);
Reply dedupe_unignore(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
