#pragma once
// The page's browse requests read from their JSON. Readers are lenient about keys
// they do not know and strict about the values of the keys they do; a refusal is
// the argument reader's text (see lib/arg_errors.hpp), which the dispatcher wraps
// in its "invalid args" rejection.

#include <expected>
#include <optional>
#include <string>

#include "index/browse_request.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

template <typename T>
using ReadResult = std::expected<T, std::string>;

ReadResult<index::BrowseRequest> deserialize_browse_request(const Json& value);
ReadResult<index::BrowseScope> deserialize_browse_scope(const Json& value);
// null gives none.
ReadResult<std::optional<index::BrowseFilters>> deserialize_browse_filters(const Json& value);
ReadResult<std::optional<index::BrowseCursor>> deserialize_browse_cursor(const Json& value);

}  // namespace tavrin::commands
