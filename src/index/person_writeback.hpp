#pragma once
// Turning the cluster labels of a face index run into persons: every cluster
// carries over the person most of its faces belonged to (at least two votes),
// pinned faces never move, persons left without faces disappear.

#include <cstdint>
#include <span>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct ClusterRow {
    int64_t face_id = 0;
    int64_t asset_id = 0;
    std::vector<float> vector;
};

// The faces nobody pinned, on photos that are present, by ascending face id.
// Rows whose vector bytes are empty or not a multiple of 4 are passed over.
Result<std::vector<ClusterRow>> load_cluster_embeddings(Connection& conn);

// One transaction; the number of clusters written (each is one person).
// `labels` has one entry per row (-1 noise).
Result<uint64_t> rebuild_persons(Connection& conn, std::span<const ClusterRow> rows,
                                 std::span<const int32_t> labels);

}  // namespace tavrin::index
