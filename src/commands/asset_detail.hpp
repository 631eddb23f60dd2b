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

Reply asset_get(const Context& cx, const CommandArgs& args);
Reply assets_details(const Context& cx, const CommandArgs& args);
Reply asset_open_external(const Context& cx, const CommandArgs& args);
Reply assets_date_suggestions(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
