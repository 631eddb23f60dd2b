#pragma once
// `root_removals`: library folders whose removal is under way. A removal takes
// the root row away and records itself in one transaction, then deletes the
// folder's asset rows in batches, each a transaction of its own, so that the
// program's other writes get the database between two; the record goes with the
// last batch. A process that dies in between leaves the record, and the next
// start finishes the removal. The caller holds the connection lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "index/roots.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct RootRemoval {
    // The removal's own key: ending it closes this record and no other.
    int64_t id = 0;
    int64_t root_id = 0;
    std::string path;
    // The time every mark the removal archives carries, whichever batch and
    // whichever process archives it.
    int64_t detached_at = 0;
};

// Records the removal of `root` and deletes its root row (one transaction).
Result<RootRemoval> begin_root_removal(Connection& conn, const RootRow& root, int64_t now);

// The asset rows of the removal's folder still there.
Result<int64_t> count_removal_rows(Connection& conn, const RootRemoval& removal);

// The removals under way, in the order they began.
Result<std::vector<RootRemoval>> open_root_removals(Connection& conn);

// The folder of a removal under way that is `path`, holds it or lies inside it.
Result<std::optional<std::string>> root_removal_overlapping(Connection& conn,
                                                            std::string_view path);

struct RemovalBatch {
    int64_t deleted = 0;
    // No row was left: the record is deleted and the removal is over.
    bool done = false;
    // The thumbnail cache files of the rows deleted, as their rows named them.
    std::vector<std::string> cache_paths;
};

// Inside the caller's transaction: takes up to `rows` asset rows of the folder,
// the first in path order, archives their marks, collects their thumbnail
// files and deletes them (their thumbnails, edits, faces and the rest go with
// them through the schema's cascades). With no row left, deletes the record.
Result<RemovalBatch> remove_root_batch(Connection& conn, const RootRemoval& removal, int64_t rows);

}  // namespace tavrin::index
