#pragma once
// Work on the index a killed process left and start-up hands to a thread of its
// own, so that the program answers at once: removals of library folders under
// way are finished, the text indexes take in the rows they are behind, and the
// indexes set aside (by a scan's fill, a place refresh or a removal) are made
// again, each step under a database lock of its own. Meanwhile reads that would
// use an index not made yet read the table, and a kill is settled the same way
// at the next start.

#include <chrono>
#include <memory>

#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::scan {

// The whole upkeep on the calling thread.
Status run_index_upkeep(AppState& state);

// The same on the thread "index-upkeep", which keeps the state alive; failures
// are logged, and whatever is left is taken up at the next start.
void start_index_upkeep(std::shared_ptr<AppState> state);

// Waits until no upkeep thread runs; true when none did in time (tests).
bool wait_for_index_upkeep(std::chrono::milliseconds timeout);

}  // namespace tavrin::scan
