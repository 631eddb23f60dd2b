#pragma once
// Thumbnail commands of the page.

#include <cstdint>
#include <vector>

#include "commands/context.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

// `thumb_prefetch` (assetIds): queues the 256 thumbnails of the first 200 ids for
// rendering in the background and answers how many were queued.
Result<Json> thumb_prefetch(const Context& cx, const std::vector<int64_t>& asset_ids);

// Blocks until every prefetch queued so far has run (tests).
void wait_for_thumb_prefetch_for_tests();

}  // namespace tavrin::commands
