#pragma once
// What the Trash engine answers: the plan of a move, the outcome of a batch and
// of its undo. Plain values; the command layer turns each into the page's object.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "domain/asset_enums.hpp"

namespace tavrin::trash {

struct TrashPreviewItem {
    int64_t asset_id = 0;
    std::string role;  // "still" or "motion"
    std::string path;
    std::string filename;
    int64_t size = 0;
    domain::AssetKind kind = domain::AssetKind::Image;
};

struct TrashBlockedItem {
    int64_t asset_id = 0;
    std::string filename;
    std::string reason;
};

struct TrashPreview {
    std::vector<TrashPreviewItem> items;
    std::vector<TrashBlockedItem> blocked;
    std::vector<int64_t> asset_ids;
    int64_t total_bytes = 0;
};

struct TrashFailure {
    std::string path;
    std::string message;
};

struct TrashOutcome {
    int64_t batch_id = 0;
    uint64_t assets = 0;
    std::vector<int64_t> asset_ids;
    uint64_t files = 0;
    int64_t bytes = 0;
    uint64_t failed = 0;
    std::vector<TrashFailure> failures;
    uint64_t unrestorable = 0;
};

struct TrashUndoOutcome {
    int64_t batch_id = 0;
    uint64_t done = 0;
    uint64_t failed = 0;
    std::vector<TrashFailure> failures;
    bool fully_undone = false;
};

// How far an undo is, in the shape of a plan's progress: "preparing" (done 0),
// "working" after the first file, every eighth and the last, then "done";
// `total` the files still in the Trash when it started, `done` those handled
// (restored, failed or found back already), `current` the last one's name.
struct TrashUndoProgress {
    std::string phase;
    int64_t done = 0;
    int64_t total = 0;
    int64_t failed = 0;
    std::optional<std::string> current;
};
// May be empty; it must not throw (the undo does not depend on a listener).
using TrashUndoSink = std::function<void(const TrashUndoProgress&)>;

// At most this many failures are listed; the rest are only counted.
inline constexpr std::size_t kMaxListedFailures = 20;

}  // namespace tavrin::trash
