#pragma once
// The Trash engine for any selection (trash_*), and its twins of the duplicates
// view (dedupe_trash_*), which always protect the last intact copy and mark
// their batches "dedupe". One undo serves both.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply trash_preview(const Context& cx, const CommandArgs& args);
Reply trash_assets(const Context& cx, const CommandArgs& args);
Reply trash_undo(const Context& cx, const CommandArgs& args);
Reply dedupe_trash_preview(const Context& cx, const CommandArgs& args);
Reply dedupe_trash(const Context& cx, const CommandArgs& args);
Reply dedupe_trash_recent(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
