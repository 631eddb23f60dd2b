#pragma once
// The Trash engine for any selection (trash_*), and its twins of the duplicates
// view (dedupe_trash_*), which always protect the last intact copy and mark
// their batches "dedupe". One undo serves both.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply trash_preview(AppHandle& app, const CommandArgs& args);
Reply trash_assets(AppHandle& app, const CommandArgs& args);
Reply trash_undo(AppHandle& app, const CommandArgs& args);
Reply dedupe_trash_preview(AppHandle& app, const CommandArgs& args);
Reply dedupe_trash(AppHandle& app, const CommandArgs& args);
Reply dedupe_trash_recent(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::entry
