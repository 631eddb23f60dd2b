#pragma once
// trash_preview, trash_assets, trash_undo: the Trash engine for any selection.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply trash_preview(AppHandle& app, const CommandArgs& args);
Reply trash_assets(AppHandle& app, const CommandArgs& args);
Reply trash_undo(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::entry
