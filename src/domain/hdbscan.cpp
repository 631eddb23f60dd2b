#include "domain/hdbscan.hpp"

#include "domain/hdbscan_kernels.hpp"

#include <algorithm>
#include <atomic>
#include <barrier>
#include <cmath>
#include <limits>
#include <numeric>
#include <thread>
#include <utility>

namespace tavrin::domain {

namespace hdbscan_impl {

// The `keep` smallest squared distances of rows start..end-1 to every other row,
// ascending, into best[(i - start) * keep ...].
HDBSCAN_HOT
void nearest_block(const float* pts, std::size_t n, std::size_t dim, std::size_t start,
                   std::size_t end, std::size_t keep, float* best) {
    for (std::size_t j = 0; j < n; ++j) {
        const float* pj = pts + j * dim;
        for (std::size_t i = start; i < end; ++i) {
            if (i == j) continue;
            float d = squared_distance(pts + i * dim, pj, dim);
            float* b = best + (i - start) * keep;
            if (d >= b[keep - 1]) continue;
            std::size_t at = keep - 1;
            while (at > 0 && b[at - 1] > d) {
                b[at] = b[at - 1];
                --at;
            }
            b[at] = d;
        }
    }
}

// Squared distance to the k-th nearest point, the point itself counted first (k >= 2).
std::vector<float> core_distances(const float* pts, std::size_t n, std::size_t dim, std::size_t k,
                                  unsigned threads) {
    std::vector<float> core(n, 0.0f);
    if (k <= 1 || n <= 1) return core;
    const std::size_t keep = std::min(k - 1, n - 1);
    constexpr std::size_t kBlock = 32;  // rows sharing one pass over the others
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        std::vector<float> best(kBlock * keep);
        for (;;) {
            std::size_t start = next.fetch_add(kBlock);
            if (start >= n) return;
            std::size_t end = std::min(n, start + kBlock);
            std::fill(best.begin(), best.end(), kInf);
            nearest_block(pts, n, dim, start, end, keep, best.data());
            for (std::size_t i = start; i < end; ++i) core[i] = best[(i - start) * keep + keep - 1];
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
    return core;
}

// The vertices outside the tree, kept in slots 0..m-1 with their vectors side by
// side, so every step streams through contiguous blocks. The first coordinates
// of each vector sit in a block of their own: their part of the distance is a
// lower bound, and when it already rules out an improvement the rest of the
// vector is never read.
struct OutsideSlots {
    std::vector<float> head, tail;
    std::vector<uint32_t> vertex;
    std::vector<float> core, best;
    std::vector<uint32_t> link;
};

struct SliceMin {
    float value = kInf;
    uint32_t vertex = 0;
    std::size_t slot = SIZE_MAX;  // SIZE_MAX: the slice was empty
    char pad[48] = {};            // one cache line per worker
};

// Updates slots lo..hi-1 against the vertex added last and returns their minimum
// (ties to the smaller vertex id).
HDBSCAN_HOT
SliceMin prim_slice(const float* pc, float cc, uint32_t current, std::size_t h, std::size_t t,
                    std::size_t lo, std::size_t hi, const float* head, const float* tail,
                    const uint32_t* vertex, const float* core, float* best, uint32_t* link) {
    SliceMin l;
    for (std::size_t s = lo; s < hi; ++s) {
        const float floor = std::max(cc, core[s]);
        if (floor < best[s]) {
            float d = squared_distance(pc, head + s * h, h);
            if (d < best[s]) {
                if (t) d += squared_distance(pc + h, tail + s * t, t);
                float w = std::max(floor, d);
                if (w < best[s]) {
                    best[s] = w;
                    link[s] = current;
                }
            }
        }
        float bs = best[s];
        if (l.slot == SIZE_MAX || bs < l.value || (bs == l.value && vertex[s] < l.vertex)) {
            l.value = bs;
            l.vertex = vertex[s];
            l.slot = s;
        }
    }
    return l;
}

// Prim's algorithm over the complete mutual-reachability graph, without a
// matrix: each step updates every vertex outside the tree against the vertex
// added last. The workers split the outside slots and meet at a barrier.
std::vector<Edge> mutual_reachability_mst(const float* pts, std::size_t n, std::size_t dim,
                                          const std::vector<float>& core, unsigned threads) {
    std::vector<Edge> edges;
    if (n < 2) return edges;
    edges.reserve(n - 1);
    const std::size_t h = tree_head_dims(dim);
    const std::size_t t = dim - h;
    OutsideSlots o;
    o.head.resize((n - 1) * h);
    o.tail.resize((n - 1) * t);
    for (std::size_t i = 1; i < n; ++i) {
        std::copy_n(pts + i * dim, h, o.head.data() + (i - 1) * h);
        std::copy_n(pts + i * dim + h, t, o.tail.data() + (i - 1) * t);
    }
    o.vertex.resize(n - 1);
    std::iota(o.vertex.begin(), o.vertex.end(), 1u);
    o.core.assign(core.begin() + 1, core.end());
    o.best.assign(n - 1, kInf);
    o.link.assign(n - 1, 0);
    std::size_t m = n - 1;
    std::vector<float> current_vec(pts, pts + dim);
    uint32_t current = 0;
    float current_core = core[0];
    bool finished = false;
    std::vector<SliceMin> local(threads);

    auto reduce = [&]() noexcept {
        const SliceMin* pick = nullptr;
        for (const SliceMin& l : local) {
            if (l.slot == SIZE_MAX) continue;
            if (!pick || l.value < pick->value ||
                (l.value == pick->value && l.vertex < pick->vertex))
                pick = &l;
        }
        const std::size_t s = pick->slot;
        edges.push_back(Edge{o.link[s], pick->vertex, pick->value});
        current = pick->vertex;
        current_core = o.core[s];
        std::copy_n(o.head.data() + s * h, h, current_vec.data());
        std::copy_n(o.tail.data() + s * t, t, current_vec.data() + h);
        const std::size_t last = m - 1;
        if (s != last) {
            std::copy_n(o.head.data() + last * h, h, o.head.data() + s * h);
            std::copy_n(o.tail.data() + last * t, t, o.tail.data() + s * t);
            o.vertex[s] = o.vertex[last];
            o.core[s] = o.core[last];
            o.best[s] = o.best[last];
            o.link[s] = o.link[last];
        }
        m = last;
        if (m == 0) finished = true;
    };
    std::barrier sync(static_cast<std::ptrdiff_t>(threads), reduce);

    auto work = [&](unsigned w) {
        while (!finished) {
            const std::size_t lo = m * w / threads;
            const std::size_t hi = m * (w + 1) / threads;
            local[w] = prim_slice(current_vec.data(), current_core, current, h, t, lo, hi,
                                  o.head.data(), o.tail.data(), o.vertex.data(), o.core.data(),
                                  o.best.data(), o.link.data());
            sync.arrive_and_wait();
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned w = 1; w < threads; ++w) pool.emplace_back(work, w);
    work(0);
    return edges;
}

// inf - inf counts as no growth, so equal points never produce NaN.
double lambda_gap(double later, double earlier) {
    if (later == earlier) return 0.0;
    return later - earlier;
}

}  // namespace hdbscan_impl

using namespace hdbscan_impl;

namespace {

Result<std::size_t> checked_point_count(std::span<const float> points, std::size_t dim) {
    if (dim == 0) return fail(AppError::internal("向量维度为 0"));
    if (points.size() % dim != 0) return fail(AppError::internal("点的数据长度不是维度的整数倍"));
    const std::size_t n = points.size() / dim;
    if (n > std::numeric_limits<uint32_t>::max() / 2)
        return fail(AppError::internal("点的数量超出上限"));
    for (float v : points)
        if (!std::isfinite(v)) return fail(AppError::internal("点的坐标不是有限值"));
    return n;
}

// The tree's edges in the order Prim's algorithm from point 0 adds them.
std::vector<Edge> spanning_tree(const float* pts, std::size_t n, std::size_t dim,
                                const HdbscanParams& params) {
    const std::size_t k = std::max<std::size_t>(params.min_samples, 1);
    const unsigned threads = worker_count(params, n, 1024);
    std::vector<float> core;
    std::vector<Edge> edges;
    if (!params.streaming_tree && neighbour_list_spanning_tree(pts, n, dim, k, threads, core, edges))
        return edges;
    // Every step of the tree ends at a barrier, so it takes far more rows per thread.
    const unsigned tree_threads =
        worker_count(params, n, std::max<std::size_t>(params.rows_per_tree_thread, 1));
    core = core_distances(pts, n, dim, k, threads);
    return mutual_reachability_mst(pts, n, dim, core, tree_threads);
}

}  // namespace

Result<std::vector<HdbscanEdge>> hdbscan_spanning_tree(std::span<const float> points,
                                                       std::size_t dim,
                                                       const HdbscanParams& params) {
    auto n = checked_point_count(points, dim);
    if (!n) return fail(n.error());
    std::vector<HdbscanEdge> out;
    if (*n < 2) return out;
    for (const Edge& e : spanning_tree(points.data(), *n, dim, params))
        out.push_back(HdbscanEdge{e.a, e.b, e.weight});
    return out;
}

Result<std::vector<int32_t>> hdbscan(std::span<const float> points, std::size_t dim,
                                     const HdbscanParams& params) {
    auto counted = checked_point_count(points, dim);
    if (!counted) return fail(counted.error());
    const std::size_t n = *counted;
    if (n == 0) return std::vector<int32_t>{};
    std::vector<int32_t> labels(n, -1);
    const std::size_t min_size = std::max<std::size_t>(params.min_cluster_size, 2);
    if (n < 2 || n < min_size) return labels;

    std::vector<Edge> edges = spanning_tree(points.data(), n, dim, params);
    std::stable_sort(edges.begin(), edges.end(),
                     [](const Edge& x, const Edge& y) { return x.weight < y.weight; });

    // Single-linkage tree: leaves 0..n-1, merge k makes node n + k.
    const std::size_t nodes = 2 * n - 1;
    std::vector<uint32_t> left(nodes, 0), right(nodes, 0), size(nodes, 1);
    std::vector<double> height(nodes, 0.0);
    std::vector<uint32_t> uf_parent(nodes);
    std::iota(uf_parent.begin(), uf_parent.end(), 0u);
    auto find = [&](uint32_t x) {
        while (uf_parent[x] != x) {
            uf_parent[x] = uf_parent[uf_parent[x]];
            x = uf_parent[x];
        }
        return x;
    };
    for (std::size_t k = 0; k < edges.size(); ++k) {
        uint32_t ra = find(edges[k].a), rb = find(edges[k].b);
        uint32_t node = static_cast<uint32_t>(n + k);
        left[node] = ra;
        right[node] = rb;
        size[node] = size[ra] + size[rb];
        height[node] = std::sqrt(static_cast<double>(edges[k].weight));
        uf_parent[ra] = node;
        uf_parent[rb] = node;
    }
    const uint32_t root = static_cast<uint32_t>(nodes - 1);

    // Condensed tree. Cluster 0 is the root; a child cluster always gets a larger
    // id than its parent.
    std::vector<int64_t> cluster_parent{-1};
    std::vector<double> birth{0.0};
    std::vector<double> stability{0.0};
    std::vector<uint32_t> fell_from(n, 0);  // the cluster each point drops out of
    auto lambda_of = [&](uint32_t node) {
        double h = height[node];
        return h > 0 ? 1.0 / h : std::numeric_limits<double>::infinity();
    };
    auto drop_out = [&](uint32_t sub, uint32_t cluster, double lambda) {
        std::vector<uint32_t> stack{sub};
        while (!stack.empty()) {
            uint32_t x = stack.back();
            stack.pop_back();
            if (x < n) {
                fell_from[x] = cluster;
                stability[cluster] += lambda_gap(lambda, birth[cluster]);
            } else {
                stack.push_back(left[x]);
                stack.push_back(right[x]);
            }
        }
    };
    std::vector<std::pair<uint32_t, uint32_t>> work{{root, 0u}};
    while (!work.empty()) {
        auto [node, cluster] = work.back();
        work.pop_back();
        if (node < n) {  // a lone point left in a cluster (only when min size is 1)
            fell_from[node] = cluster;
            continue;
        }
        const double lambda = lambda_of(node);
        const uint32_t l = left[node], r = right[node];
        const bool big_l = size[l] >= min_size, big_r = size[r] >= min_size;
        if (big_l && big_r) {
            for (uint32_t child : {l, r}) {
                uint32_t id = static_cast<uint32_t>(cluster_parent.size());
                cluster_parent.push_back(cluster);
                birth.push_back(lambda);
                stability.push_back(0.0);
                stability[cluster] += lambda_gap(lambda, birth[cluster]) * size[child];
                work.emplace_back(child, id);
            }
        } else if (big_l) {
            drop_out(r, cluster, lambda);
            work.emplace_back(l, cluster);
        } else if (big_r) {
            drop_out(l, cluster, lambda);
            work.emplace_back(r, cluster);
        } else {
            drop_out(l, cluster, lambda);
            drop_out(r, cluster, lambda);
        }
    }

    // Excess of mass, leaves first; the root never counts.
    const std::size_t clusters = cluster_parent.size();
    std::vector<std::vector<uint32_t>> children(clusters);
    for (std::size_t c = 1; c < clusters; ++c)
        children[static_cast<std::size_t>(cluster_parent[c])].push_back(static_cast<uint32_t>(c));
    std::vector<char> selected(clusters, 0);
    std::vector<double> value = stability;
    for (std::size_t c = clusters; c-- > 1;) {
        double below = 0.0;
        for (uint32_t ch : children[c]) below += value[ch];
        if (!children[c].empty() && below > value[c]) {
            value[c] = below;
        } else {
            selected[c] = 1;
            std::vector<uint32_t> stack(children[c].begin(), children[c].end());
            while (!stack.empty()) {
                uint32_t x = stack.back();
                stack.pop_back();
                selected[x] = 0;
                for (uint32_t ch : children[x]) stack.push_back(ch);
            }
        }
    }

    // A point belongs to the selected cluster above the one it dropped out of.
    std::vector<int64_t> owner(clusters, -1);
    for (std::size_t c = 1; c < clusters; ++c) {
        if (selected[c])
            owner[c] = static_cast<int64_t>(c);
        else if (cluster_parent[c] > 0)
            owner[c] = owner[static_cast<std::size_t>(cluster_parent[c])];
    }
    std::vector<int32_t> number(clusters, -1);
    int32_t next = 0;
    for (std::size_t i = 0; i < n; ++i) {
        int64_t o = owner[fell_from[i]];
        if (o < 0) continue;
        if (number[o] < 0) number[o] = next++;
        labels[i] = number[o];
    }
    return labels;
}

}  // namespace tavrin::domain
