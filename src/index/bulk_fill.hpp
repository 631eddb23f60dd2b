#pragma once
// Filling an empty asset table in bulk (a library's first scan): the secondary
// indexes of assets and the trigger that feeds the text index are set aside and
// made again once at the end, which costs far less than keeping each up to date
// row by row. What was set aside is listed in deferred_indexes in the same
// transaction, so a process that dies in between finds it there and makes it
// again when it next opens the database.

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// When the asset table is empty and nothing is set aside yet: sets the indexes
// and the trigger aside (one transaction) and answers true. Otherwise false, and
// nothing changes.
Result<bool> begin_bulk_fill(Connection& conn);

// Makes again everything deferred_indexes lists and fills the text index from the
// table when its trigger was among them (one transaction). Nothing to do is
// success.
Status end_bulk_fill(Connection& conn);

}  // namespace tavrin::index
