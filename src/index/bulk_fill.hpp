#pragma once
// Filling an empty asset table in bulk (a library's first scan): the secondary
// indexes of assets and the trigger that feeds the text index are set aside and
// made again once at the end, which costs far less than keeping each up to date
// row by row. What was set aside is listed in deferred_indexes in the same
// transaction, so a process that dies in between finds it there and makes it
// again when it next opens the database.

#include <string_view>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// When the asset table is empty and nothing is set aside yet: sets the indexes
// and the trigger aside (one transaction) and answers true. Otherwise false, and
// nothing changes.
Result<bool> begin_bulk_fill(Connection& conn);

// Makes again everything deferred_indexes lists and fills the text indexes from
// the table when their trigger was among them (one transaction). Nothing to do is
// success.
Status end_bulk_fill(Connection& conn);

// Fills the text index `table` (an FTS5 table over assets) from the table at
// once, with a write buffer large enough for a whole library, inside the
// caller's transaction; its own buffer setting is as before afterwards.
Status rebuild_text_index(Connection& conn, std::string_view table);

}  // namespace tavrin::index
