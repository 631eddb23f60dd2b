#pragma once
// The Trash engine: plans a move of assets to the desktop Trash, carries it out
// as one journalled batch, and puts a batch back from what the journal holds.
// Files are never deleted outright and a restore never replaces anything.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"
#include "trash/records.hpp"
#include "trash/state.hpp"

namespace tavrin::trash {

// At most this many distinct assets per batch.
inline constexpr std::size_t kMaxTrashAssets = 2000;

// Refuses while a job that reads the same files runs (scan first, then
// duplicate hashing).
Status ensure_trash_allowed(const TrashState& trash);

// The plan of moving `ids` to the Trash; reads only. The caller holds the
// database lock and read `offline_prefixes` under it. With `protect_last_copy`,
// selected copies that would leave no intact copy of their content are blocked.
Result<TrashPreview> plan_trash(index::Connection& conn, std::span<const int64_t> ids,
                                std::span<const std::string> offline_prefixes,
                                bool protect_last_copy);

// Plans again and, when nothing is blocked, moves the files one by one under the
// journal. The caller holds the batch gate.
Result<TrashOutcome> execute_trash(AppState& state, const TrashState& trash,
                                   std::span<const int64_t> ids, int64_t now,
                                   std::string_view source, bool protect_last_copy);

// Puts back what is left of a batch, telling `progress` how far it is. The
// caller holds the batch gate.
Result<TrashUndoOutcome> undo_trash_batch(AppState& state, const TrashState& trash,
                                          int64_t batch_id, int64_t now,
                                          const TrashUndoSink& progress = {});

// Settles what a crash left of Trash batches and their undo (start-up): a file
// that reached the Trash is recorded as moved, a file that never left has its
// reservation and info file withdrawn, a file that came back is stamped
// restored; a batch that was interrupted gets a note for the history.
Status settle_trash_journal(AppState& state, int64_t now);

}  // namespace tavrin::trash
