#pragma once
// The home page's summary and its top places.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply home_summary(AppHandle& app, const CommandArgs& args);
Reply home_places(AppHandle& app, const CommandArgs& args);

}  // namespace tavrin::commands::entry
