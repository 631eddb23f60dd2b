#pragma once
// The home page's summary and its top places.

#include "commands/args.hpp"

namespace tavrin::commands::entry {

Reply home_summary(const Context& cx, const CommandArgs& args);
Reply home_places(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
