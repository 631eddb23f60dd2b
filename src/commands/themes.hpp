#pragma once
// The theme index and visual search: starting, stopping and clearing the index,
// its status and per-theme counts, the search's status and the search itself.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"
#include "themes/index_job.hpp"
#include "themes/search.hpp"

namespace tavrin::commands::entry {

// The argument reader's refusal text on failure.
std::expected<themes::SemanticRequest, std::string> deserialize_semantic_request(
    const Json& value);
std::expected<std::any, std::string> read_semantic_request(const Json& value);
// A run's progress record as the page reads it on the channel.
Json theme_progress_json(const themes::ThemeProgress& p);
// Sends each record to the channel; nothing when there is none.
themes::ThemeProgressSink theme_progress_to(ChannelPtr channel);
// A page of visual search as the page reads it: {rows, nextCursor, total}.
Json semantic_page_json(const themes::SemanticPage& page);

Reply theme_index_start(const Context& cx, const CommandArgs& args);
Reply theme_index_cancel(const Context& cx, const CommandArgs& args);
Reply theme_status(const Context& cx, const CommandArgs& args);
Reply theme_counts(const Context& cx, const CommandArgs& args);
Reply theme_clear(const Context& cx, const CommandArgs& args);
Reply semantic_status(const Context& cx, const CommandArgs& args);
Reply assets_search_semantic(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
