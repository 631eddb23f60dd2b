#pragma once
// Density clustering of points in Euclidean space (HDBSCAN*): core distances to
// the k-th nearest point, the minimum spanning tree of the mutual-reachability
// distances, the condensed tree and the excess-of-mass selection. The root is
// never selected, so one dense group with nothing beside it is all noise.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::domain {

struct HdbscanParams {
    std::size_t min_cluster_size = 3;
    // The core distance is the distance to the min_samples-th nearest point, the
    // point itself counted first.
    std::size_t min_samples = 2;
    // 0: one per hardware thread.
    unsigned threads = 0;
    // The plain way's spanning tree is split over threads only when each gets
    // this many rows.
    std::size_t rows_per_tree_thread = 16384;
    // Brute force over all pairs for the core distances and the spanning tree,
    // instead of the ball tree; the same tree either way, only slower (the fast
    // way is checked against it).
    bool streaming_tree = false;
};

struct HdbscanEdge {
    uint32_t a, b;  // the point already in the tree, the point it brings in
    float weight;   // squared mutual-reachability distance
};

// `points` holds n rows of `dim` floats. One label per row: -1 noise, clusters
// numbered 0, 1, ... in the input order of their first member. The values must be
// finite; equal rows are fine.
Result<std::vector<int32_t>> hdbscan(std::span<const float> points, std::size_t dim,
                                     const HdbscanParams& params);

// The minimum spanning tree of the mutual-reachability distances the labels are
// built from, edges in the order Prim's algorithm from row 0 adds them (the
// nearest outside row next, ties to the smaller row).
Result<std::vector<HdbscanEdge>> hdbscan_spanning_tree(std::span<const float> points,
                                                       std::size_t dim,
                                                       const HdbscanParams& params);

}  // namespace tavrin::domain
