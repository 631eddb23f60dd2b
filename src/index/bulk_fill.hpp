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

// The indexes ordered by the shown place. Every place a refresh names lands at
// a random spot in each of them, so a refresh of a large share of the library
// rewrites most of their pages with every batch; made again at its end they
// cost one pass over the table. They are set aside and listed in
// deferred_indexes the same way as for a first scan, so a process that dies
// meanwhile makes them again when it next opens the database.

// Sets the place indexes aside (one transaction) when at least `min_rows`
// located rows without a typed place are behind `version` and they are at least
// an eighth of the assets; answers whether it did. Indexes already set aside or
// missing are left as they are.
Result<bool> set_aside_place_indexes(Connection& conn, int64_t version, int64_t min_rows);

// Makes one place index that is set aside again (one transaction, so that the
// caller can let others at the database between two) and answers true, or
// answers false when none is left or a first scan's bulk fill, which makes them
// at its end, is under way.
Result<bool> make_place_index_again(Connection& conn);

}  // namespace tavrin::index
