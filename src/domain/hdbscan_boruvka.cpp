// The spanning tree of the clustering from lists of near neighbours, without
// Prim's pass over every outside point at every step.
//
// One pass over all pairs, in tiles that stay in cache, keeps for every point
// its nearest neighbours (all of those tied with the last one too); the core
// distances come from these lists. Borůvka's rounds then look for each
// component's lightest edge to the outside in the lists of its points. A list
// also says how light an edge it does not hold can be; when that does not rule
// out an edge lighter than (or as light as) the best one found, the point's list
// is rebuilt from all points outside its component, ordered by weight this time.
// The weights are computed exactly as the plain way computes them.
//
// Borůvka finds one minimum spanning tree, but among equal weights the labels
// depend on which tree and in which order its edges arrive, and that is fixed by
// Prim's algorithm over all pairs. Every edge that Prim can take lies in some
// minimum spanning tree, and every edge of some minimum spanning tree is, in some
// round, one of the lightest edges leaving a component (the lightest edge on
// its tree path that weighs as much lies inside a component that left by it).
// So each round keeps every edge that ties with its component's lightest, merges
// along one of them only (the smallest by weight and ends, so the components
// stay subtrees of one tree), and Prim then runs over the kept edges alone.

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numeric>
#include <queue>
#include <thread>
#include <tuple>
#include <utility>

#include "domain/hdbscan_kernels.hpp"

namespace tavrin::domain::hdbscan_impl {

namespace {

// Neighbours kept per point, besides those tied with the last.
constexpr std::size_t kListLength = 32;
// A point tied with this many others at once: the lists would grow without
// bound (many equal vectors), so the plain way takes over.
constexpr std::size_t kListLimit = 2048;

struct Neighbour {
    float key;  // the full squared distance, or the weight once rebuilt
    uint32_t id;
    float weight;  // squared mutual-reachability distance
};

// The split sum of a pair never rounds below this share of its full sum (and
// so of any full sum below it): the lanes add at most dim/8 + 8 roundings of
// 2^-24 each.
double shrink_for(std::size_t dim) {
    return 1.0 - static_cast<double>(dim + 64) * std::ldexp(1.0, -22);
}

// The weight of a pair as Prim's pass computes it.
inline __attribute__((always_inline)) float pair_weight(const float* a, const float* b,
                                                        std::size_t head, std::size_t tail,
                                                        float floor) {
    float d = squared_distance(a, b, head);
    if (tail) d += squared_distance(a + head, b + head, tail);
    return std::max(floor, d);
}

// Keeps the `keep` smallest keys and every entry tied with the largest of them,
// ascending; false when the ties outgrow the limit.
struct ShortList {
    std::vector<Neighbour> items;
    float limit = kInf;  // a key above this cannot enter

    bool offer(std::size_t keep, Neighbour n) {
        if (n.key > limit) return true;
        auto at = std::upper_bound(items.begin(), items.end(), n.key,
                                   [](float k, const Neighbour& x) { return k < x.key; });
        items.insert(at, n);
        if (items.size() > keep) {
            const float last = items[keep - 1].key;
            while (items.back().key > last) items.pop_back();
            limit = last;
        }
        return items.size() <= kListLimit;
    }
};

struct Candidate {
    float weight;
    uint32_t a, b;
};

// Prim's algorithm from point 0 over the candidate edges only, with the plain
// way's rules: the outside point with the lightest edge next (ties to the
// smaller id), joined to the first tree point that reached that weight.
std::vector<Edge> prim_over(std::size_t n, const std::vector<Candidate>& kept) {
    std::vector<uint32_t> start(n + 1, 0);
    for (const Candidate& e : kept) {
        ++start[e.a + 1];
        ++start[e.b + 1];
    }
    for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
    std::vector<std::pair<uint32_t, float>> adj(start[n]);
    {
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (const Candidate& e : kept) {
            adj[fill[e.a]++] = {e.b, e.weight};
            adj[fill[e.b]++] = {e.a, e.weight};
        }
    }
    std::vector<float> best(n, kInf);
    std::vector<uint32_t> link(n, 0);
    std::vector<char> in(n, 0);
    using Item = std::pair<float, uint32_t>;
    std::priority_queue<Item, std::vector<Item>, std::greater<Item>> heap;
    std::vector<Edge> edges;
    edges.reserve(n - 1);
    uint32_t current = 0;
    in[0] = 1;
    for (;;) {
        for (uint32_t k = start[current]; k < start[current + 1]; ++k) {
            auto [v, w] = adj[k];
            if (in[v] || !(w < best[v])) continue;
            best[v] = w;
            link[v] = current;
            heap.emplace(w, v);
        }
        if (edges.size() + 1 == n) break;
        for (;;) {
            auto [w, v] = heap.top();
            heap.pop();
            if (!in[v] && w == best[v]) {
                current = v;
                break;
            }
        }
        in[current] = 1;
        edges.push_back(Edge{link[current], current, best[current]});
    }
    return edges;
}

// Rows per block of the points whose lists are filled, and per tile of the
// points they are compared with: the block stays in the second-level cache, the
// tile in the first.
std::size_t block_rows(std::size_t dim) {
    return std::max<std::size_t>(8, (256u << 10) / (dim * 4));
}
std::size_t tile_rows(std::size_t dim) {
    return std::max<std::size_t>(4, (16u << 10) / (dim * 4));
}

template <typename Fn>
void parallel_blocks(std::size_t count, std::size_t block, unsigned threads, Fn&& fn) {
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (;;) {
            std::size_t start = next.fetch_add(block);
            if (start >= count) return;
            fn(start, std::min(count, start + block));
        }
    };
    std::vector<std::jthread> pool;
    for (unsigned w = 1; w < threads; ++w) pool.emplace_back(work);
    work();
}

typedef float Lanes __attribute__((vector_size(32)));

// squared_distance of four rows against two, the same lanes in the same order
// (so the same bits), each row loaded once for several pairs.
inline __attribute__((always_inline)) void distances_4x2(const float* const a[4],
                                                         const float* const b[2], std::size_t dim,
                                                         float out[4][2]) {
    Lanes acc[4][2] = {};
    std::size_t i = 0;
    for (; i + 8 <= dim; i += 8) {
        Lanes y0, y1;
        __builtin_memcpy(&y0, b[0] + i, sizeof y0);
        __builtin_memcpy(&y1, b[1] + i, sizeof y1);
        for (int r = 0; r < 4; ++r) {
            Lanes x;
            __builtin_memcpy(&x, a[r] + i, sizeof x);
            Lanes d0 = x - y0, d1 = x - y1;
            acc[r][0] += d0 * d0;
            acc[r][1] += d1 * d1;
        }
    }
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 2; ++c) {
            float tail = 0;
            for (std::size_t j = i; j < dim; ++j) {
                float d = a[r][j] - b[c][j];
                tail += d * d;
            }
            const Lanes& v = acc[r][c];
            out[r][c] = ((v[0] + v[1]) + (v[2] + v[3])) + ((v[4] + v[5]) + (v[6] + v[7])) + tail;
        }
}

// Offers every pair of a row in [a0, a1) and a row in [b0, b1) to both rows'
// lists, by full squared distance; on one range (a0 == b0) each pair once.
HDBSCAN_HOT
bool fill_nearest(const float* pts, std::size_t dim, std::size_t a0, std::size_t a1, std::size_t b0,
                  std::size_t b1, std::size_t keep, ShortList* lists) {
    bool ok = true;
    const bool same = a0 == b0;
    auto offer = [&](std::size_t a, std::size_t b, float d) {
        if (same && b <= a) return;
        if (d <= lists[a].limit) ok &= lists[a].offer(keep, Neighbour{d, uint32_t(b), 0.0f});
        if (d <= lists[b].limit) ok &= lists[b].offer(keep, Neighbour{d, uint32_t(a), 0.0f});
    };
    const std::size_t tile = tile_rows(dim);
    for (std::size_t t0 = b0; t0 < b1; t0 += tile) {
        const std::size_t t1 = std::min(b1, t0 + tile);
        // On one range only pairs a < b count: rows past the tile have none in
        // it, and `offer` passes over the rest below the diagonal.
        std::size_t a = a0;
        const std::size_t a_end = same ? std::min(a1, t1) : a1;
        for (; a + 4 <= a_end; a += 4) {
            const float* pa[4];
            for (int x = 0; x < 4; ++x) pa[x] = pts + (a + x) * dim;
            std::size_t b = same ? std::max(t0, a + 1) : t0;
            for (; b + 2 <= t1; b += 2) {
                const float* pb[2] = {pts + b * dim, pts + (b + 1) * dim};
                float d[4][2];
                distances_4x2(pa, pb, dim, d);
                for (int x = 0; x < 4; ++x) {
                    offer(a + x, b, d[x][0]);
                    offer(a + x, b + 1, d[x][1]);
                }
            }
            for (; b < t1; ++b)
                for (int x = 0; x < 4; ++x)
                    offer(a + x, b, squared_distance(pa[x], pts + b * dim, dim));
        }
        for (; a < a_end; ++a)
            for (std::size_t b = same ? std::max(t0, a + 1) : t0; b < t1; ++b)
                offer(a, b, squared_distance(pts + a * dim, pts + b * dim, dim));
    }
    return ok;
}

// The lightest edges of rows[lo..hi) to the points outside their components,
// by weight.
HDBSCAN_HOT
bool fill_lightest_outside(const float* pts, std::size_t n, std::size_t dim, const float* core,
                           const uint32_t* comp, const uint32_t* rows, std::size_t count,
                           std::size_t keep, ShortList* lists) {
    bool ok = true;
    const std::size_t head = tree_head_dims(dim), tail = dim - head;
    const std::size_t tile = tile_rows(dim);
    for (std::size_t b0 = 0; b0 < n; b0 += tile) {
        const std::size_t b1 = std::min(n, b0 + tile);
        for (std::size_t r = 0; r < count; ++r) {
            const uint32_t a = rows[r];
            ShortList& l = lists[r];
            const float* pa = pts + std::size_t{a} * dim;
            const float ca = core[a];
            if (ca > l.limit) continue;
            for (std::size_t b = b0; b < b1; ++b) {
                if (comp[b] == comp[a]) continue;
                const float floor = std::max(ca, core[b]);
                if (floor > l.limit) continue;
                const float* pb = pts + b * dim;
                float d = squared_distance(pa, pb, head);
                if (d > l.limit) continue;
                if (tail) d += squared_distance(pa + head, pb + head, tail);
                const float w = std::max(floor, d);
                if (w > l.limit) continue;
                ok &= l.offer(keep, Neighbour{w, static_cast<uint32_t>(b), w});
            }
        }
    }
    return ok;
}

// The weights of a list of point a's neighbours (built like the plain way's,
// with the same instructions).
HDBSCAN_HOT
void weigh_list(const float* pts, std::size_t dim, const float* core, std::size_t a,
                std::vector<Neighbour>& list) {
    const std::size_t head = tree_head_dims(dim), tail = dim - head;
    for (Neighbour& e : list)
        e.weight = pair_weight(pts + a * dim, pts + std::size_t{e.id} * dim, head, tail,
                               std::max(core[a], core[e.id]));
}

// What a list says about the edges it does not hold: each weighs at least
// `low`, and more than it when `strict`.
struct Unseen {
    double low = INFINITY;
    bool strict = true;
    bool rules_out(float w) const { return w < low || (strict && w == low); }
};

}  // namespace

bool neighbour_list_spanning_tree(const float* pts, std::size_t n, std::size_t dim, std::size_t k,
                                  unsigned threads, std::vector<float>& core,
                                  std::vector<Edge>& edges) {
    const double shrink = shrink_for(dim);
    const std::size_t keep = std::min(n - 1, std::max(kListLength, k > 1 ? k - 1 : 1));
    std::vector<std::vector<Neighbour>> lists(n);
    std::vector<Unseen> unseen(n);
    std::atomic<bool> ok{true};

    // Nearest neighbours of every point, and from them the core distances. Each
    // pair is measured once and offered to both lists; the row ranges are paired
    // off in rounds of a tournament, so no two threads touch one list at once.
    {
        std::vector<ShortList> all(n);
        const std::size_t ranges = std::min<std::size_t>(
            std::max<std::size_t>(2, 4 * std::size_t{threads}) & ~std::size_t{1},
            n & ~std::size_t{1});
        auto start = [&](std::size_t r) { return n * r / ranges; };
        auto pair_ranges = [&](const std::vector<std::pair<std::size_t, std::size_t>>& work) {
            parallel_blocks(work.size(), 1, threads, [&](std::size_t lo, std::size_t) {
                auto [i, j] = work[lo];
                if (!fill_nearest(pts, dim, start(i), start(i + 1), start(j), start(j + 1), keep,
                                  all.data()))
                    ok = false;
            });
        };
        std::vector<std::pair<std::size_t, std::size_t>> work;
        for (std::size_t r = 0; r < ranges; ++r) work.emplace_back(r, r);
        pair_ranges(work);
        // Round p: the last range meets range p, and ranges p - k and p + k meet.
        const std::size_t m = ranges - 1;
        for (std::size_t p = 0; p < m; ++p) {
            work.assign(1, {p, m});
            for (std::size_t k = 1; k < ranges / 2; ++k)
                work.emplace_back((p + k) % m, (p + m - k) % m);
            pair_ranges(work);
        }
        for (std::size_t a = 0; a < n; ++a) lists[a] = std::move(all[a].items);
    }
    if (!ok) return false;
    core.assign(n, 0.0f);
    if (k > 1)
        for (std::size_t a = 0; a < n; ++a) core[a] = lists[a][std::min(k - 1, n - 1) - 1].key;
    parallel_blocks(n, 256, threads, [&](std::size_t lo, std::size_t hi) {
        for (std::size_t a = lo; a < hi; ++a) {
            weigh_list(pts, dim, core.data(), a, lists[a]);
            if (lists[a].size() == n - 1) continue;  // every other point is listed
            // Unlisted points are farther than the last listed one, and so,
            // rounding aside, are their split sums.
            const double far = shrink * lists[a][keep - 1].key;
            unseen[a] = core[a] > far ? Unseen{core[a], false} : Unseen{far, true};
        }
    });

    // Borůvka's rounds.
    std::vector<uint32_t> parent(n);
    std::iota(parent.begin(), parent.end(), 0u);
    auto find = [&](uint32_t x) {
        while (parent[x] != x) {
            parent[x] = parent[parent[x]];
            x = parent[x];
        }
        return x;
    };
    std::vector<uint32_t> comp(n);
    std::vector<float> own(n), comp_best(n);
    std::vector<Candidate> kept, pointer(n);
    const std::size_t kept_limit = 16 * n + 65536;
    std::size_t components = n;
    while (components > 1) {
        for (uint32_t a = 0; a < n; ++a) comp[a] = find(a);
        for (;;) {
            parallel_blocks(n, 1024, threads, [&](std::size_t lo, std::size_t hi) {
                for (std::size_t a = lo; a < hi; ++a) {
                    float best = kInf;
                    for (const Neighbour& e : lists[a])
                        if (comp[e.id] != comp[a] && e.weight < best) best = e.weight;
                    own[a] = best;
                }
            });
            std::fill(comp_best.begin(), comp_best.end(), kInf);
            for (std::size_t a = 0; a < n; ++a)
                comp_best[comp[a]] = std::min(comp_best[comp[a]], own[a]);
            std::vector<uint32_t> doubtful;
            for (uint32_t a = 0; a < n; ++a)
                if (!unseen[a].rules_out(comp_best[comp[a]])) doubtful.push_back(a);
            if (doubtful.empty()) break;
            parallel_blocks(
                doubtful.size(), std::max<std::size_t>(8, block_rows(dim) / 4), threads,
                [&](std::size_t lo, std::size_t hi) {
                    std::vector<ShortList> part(hi - lo);
                    if (!fill_lightest_outside(pts, n, dim, core.data(), comp.data(),
                                               doubtful.data() + lo, hi - lo, keep, part.data()))
                        ok = false;
                    for (std::size_t r = 0; r < part.size(); ++r) {
                        const uint32_t a = doubtful[lo + r];
                        lists[a] = std::move(part[r].items);
                        unseen[a] = lists[a].size() < keep ? Unseen{}
                                                           : Unseen{lists[a][keep - 1].key, true};
                    }
                });
            if (!ok) return false;
        }
        for (auto& c : pointer) c = Candidate{kInf, 0, 0};
        for (uint32_t a = 0; a < n; ++a) {
            const uint32_t c = comp[a];
            const float w = comp_best[c];
            if (own[a] != w) continue;
            for (const Neighbour& e : lists[a]) {
                if (e.weight != w || comp[e.id] == c) continue;
                Candidate x{w, std::min(a, e.id), std::max(a, e.id)};
                kept.push_back(x);
                Candidate& p = pointer[c];
                if (std::tie(x.weight, x.a, x.b) < std::tie(p.weight, p.a, p.b)) p = x;
            }
        }
        if (kept.size() > kept_limit) return false;
        for (uint32_t c = 0; c < n; ++c) {
            if (pointer[c].weight == kInf) continue;
            uint32_t ra = find(pointer[c].a), rb = find(pointer[c].b);
            if (ra == rb) continue;
            parent[std::max(ra, rb)] = std::min(ra, rb);
            --components;
        }
    }
    std::sort(kept.begin(), kept.end(), [](const Candidate& x, const Candidate& y) {
        return std::tie(x.a, x.b) < std::tie(y.a, y.b);
    });
    kept.erase(std::unique(
                   kept.begin(), kept.end(),
                   [](const Candidate& x, const Candidate& y) { return x.a == y.a && x.b == y.b; }),
               kept.end());
    edges = prim_over(n, kept);
    return true;
}

}  // namespace tavrin::domain::hdbscan_impl
