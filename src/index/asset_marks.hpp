#pragma once
// The marks the user puts on assets while reviewing them: the favourite flag and
// the cull verdict with its time, set on chosen ids or cleared over a selection,
// and the verdicts counted over a selection. The caller holds the connection
// lock (the writer's for the changes).

#include <cstdint>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/browse.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Each sets the mark on the rows of `ids` that lack it (unknown ids and repeats
// count for nothing), in one transaction, and answers how many rows changed.
// Any number of ids: they are bound in slices the statement limit allows.
Result<uint64_t> set_favorite_flags(Connection& conn, const std::vector<int64_t>& ids, bool favorite);
// A verdict other than Unreviewed is stamped with `now`; Unreviewed clears the time.
Result<uint64_t> set_cull_states(Connection& conn, const std::vector<int64_t>& ids,
                                 domain::CullState cull, int64_t now);

// The present assets of the selection by verdict, with the bytes the maybes and
// rejects hold and the live pairs among the rejects. A verdict that is not one
// of the four counts in the total only. Byte sums that overflow 64 bits are the
// Database error "integer overflow".
struct CullCounts {
    int64_t total = 0, unreviewed = 0, keep = 0, maybe = 0, reject = 0;
    int64_t maybe_bytes = 0, reject_bytes = 0, reject_live = 0;
};
Result<CullCounts> count_cull_states(Connection& conn, const WhereClause& selection);
// Every present asset of the selection back to unreviewed, in one transaction;
// the number of rows changed.
Result<uint64_t> clear_cull_states(Connection& conn, const WhereClause& selection);

}  // namespace tavrin::index
