#pragma once
// The full records of one asset or a selection, opening an asset's file in its
// default application, and capture dates proposed for a selection.

#include "commands/args.hpp"
#include "index/date_suggestions.hpp"

namespace tavrin::commands {

// {assetId, current, currentSource, suggested, suggestedSource, reason}.
Json date_suggestion_json(const index::DateSuggestion& s);

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

Reply asset_get(AppHandle& app, const CommandArgs& args);
Reply assets_details(AppHandle& app, const CommandArgs& args);
Reply asset_open_external(AppHandle& app, const CommandArgs& args);
Reply assets_date_suggestions(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::entry
