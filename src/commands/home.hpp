#pragma once
// The home page's summary and its top places.

#include <vector>

#include "commands/args.hpp"
#include "index/home.hpp"

namespace tavrin::commands {

Json home_summary_json(const index::HomeSummary& home);
Json home_places_json(const std::vector<index::HomePlace>& places);

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

Reply home_summary(const Context& cx, const CommandArgs& args);
Reply home_places(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
