#pragma once
// Taking a library folder out of the index: its asset rows are deleted in
// batches, each a short transaction of its own under the database lock, so that
// the program's other writes (a favourite, a rename elsewhere) answer between
// two, and a process killed between two leaves a removal the next start
// finishes. The photo files are never touched; the thumbnail files of a batch's
// rows are deleted inside its transaction, so no cache file outlives its row.

#include <chrono>
#include <cstdint>
#include <functional>

#include "index/app_state.hpp"
#include "index/root_removals.hpp"
#include "lib/error.hpp"

namespace tavrin::scan {

// Begins the removal of the root `root_id`: its root row goes and the removal
// is recorded (NotFound "来源目录不存在" when there is no such root).
Result<index::RootRemoval> begin_root_removal(AppState& state, int64_t root_id, int64_t now);

// Deletes the rows of a removal under way batch after batch, until its record
// is gone. For a large share of the library the indexes whose entries of the
// folder are scattered are set aside first, one per database lock; answers
// whether they were, and so wait to be made again. A removal another thread of
// this process is working through is left to it: answers false once it ends.
Result<bool> remove_root_rows(AppState& state, const index::RootRemoval& removal);

// Finishes every removal a process left under way (what it sets aside stays
// listed for the caller to make again).
Status finish_open_root_removals(AppState& state);

// How long one batch holds the database at most, about: a command that waits
// for it waits about that long.
inline constexpr std::chrono::milliseconds kRemovalBatchTime{15};

// Tests fix the size of the batches and look in between two.
struct RemovalHooks {
    int64_t batch_rows = 0;  // 0: batches follow the time they take
    int64_t aside_from_rows = 0;  // 0: the library's own figure (removal_sets_indexes_aside)
    // After each batch but the last, with the database let go of.
    std::function<void(int64_t batch)> between_batches;
};
void set_removal_hooks_for_tests(RemovalHooks hooks);

}  // namespace tavrin::scan
