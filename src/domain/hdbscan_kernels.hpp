#pragma once
// Shared between the two ways the clustering builds its spanning tree: the
// distance arithmetic must be the same instruction for instruction, or the two
// would round differently and could pick different trees.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <thread>
#include <vector>

#include "domain/hdbscan.hpp"

namespace tavrin::domain::hdbscan_impl {

constexpr float kInf = std::numeric_limits<float>::infinity();

// The distance loops are built twice, for the baseline and for AVX2 machines,
// and the loader picks one.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && \
    !defined(__SANITIZE_ADDRESS__)
#define HDBSCAN_HOT __attribute__((target_clones("arch=x86-64-v3", "default")))
#else
#define HDBSCAN_HOT
#endif

// Squared distance with eight partial sums, so the compiler can keep them in
// vector lanes.
inline __attribute__((always_inline)) float squared_distance(const float* a, const float* b,
                                                             std::size_t dim) {
    float acc[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    std::size_t i = 0;
    for (; i + 8 <= dim; i += 8) {
        for (std::size_t k = 0; k < 8; ++k) {
            float d = a[i + k] - b[i + k];
            acc[k] += d * d;
        }
    }
    float tail = 0;
    for (; i < dim; ++i) {
        float d = a[i] - b[i];
        tail += d * d;
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7])) + tail;
}

// The spanning tree compares the first coordinates on their own (a lower bound
// of the whole distance) and adds the rest only when it still matters; the
// weight of a pair is that sum, so every builder splits at the same place.
inline std::size_t tree_head_dims(std::size_t dim) {
    return dim >= 64 ? 32 : dim;
}

// `rows_per_worker`: below that many rows per thread the hand-over costs more
// than it saves.
inline unsigned worker_count(const HdbscanParams& params, std::size_t n,
                             std::size_t rows_per_worker) {
    unsigned hw =
        params.threads ? params.threads : std::max(1u, std::thread::hardware_concurrency());
    std::size_t useful = n / rows_per_worker + 1;
    return static_cast<unsigned>(std::min<std::size_t>(hw, useful));
}

struct Edge {
    uint32_t a, b;
    float weight;  // squared mutual-reachability distance
};

// The spanning tree found from lists of near neighbours: the core distances, then the edges
// in the order Prim's algorithm over all pairs adds them (from point 0, the
// nearest outside point next, ties to the smaller id, each joined to the
// earliest tree point at that distance). False when many equal distances would
// make the candidate graph too large; the caller then takes the plain way.
bool neighbour_list_spanning_tree(const float* pts, std::size_t n, std::size_t dim, std::size_t k,
                                  unsigned threads, std::vector<float>& core,
                                  std::vector<Edge>& edges);

}  // namespace tavrin::domain::hdbscan_impl
