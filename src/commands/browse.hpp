#pragma once
// Pages and id lists of a view of the library.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"

namespace tavrin::commands {

Reply assets_browse(const Context& cx, const CommandArgs& args);
Reply assets_ids(const Context& cx, const CommandArgs& args);

// Reader of a `BrowseRequest` argument: an index::BrowseRequest.
std::expected<std::any, std::string> read_browse_request(const Json& value);

}  // namespace tavrin::commands
