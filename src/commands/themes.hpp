#pragma once
// The theme index and visual search: starting, stopping and clearing the index,
// its status and per-theme counts, the search's status and the search itself.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands::entry {

std::expected<std::any, std::string> read_semantic_request(const Json& value);

Reply theme_index_start(const Context& cx, const CommandArgs& args);
Reply theme_index_cancel(const Context& cx, const CommandArgs& args);
Reply theme_status(const Context& cx, const CommandArgs& args);
Reply theme_counts(const Context& cx, const CommandArgs& args);
Reply theme_clear(const Context& cx, const CommandArgs& args);
Reply semantic_status(const Context& cx, const CommandArgs& args);
Reply assets_search_semantic(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
