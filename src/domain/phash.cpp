#include "domain/phash.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <utility>

#include <immintrin.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "lib/large_alloc.hpp"

namespace tavrin::domain {

namespace {

using Basis = std::array<std::array<double, 32>, 32>;

const Basis& dct_basis() {
    static Basis basis;
    static std::once_flag once;
    std::call_once(once, [] {
        for (int u = 0; u < 32; ++u)
            for (int x = 0; x < 32; ++x)
                basis[u][x] = std::cos(((static_cast<double>(u) * static_cast<double>(2 * x + 1)) *
                                        std::numbers::pi) *
                                       0.015625);
    });
    return basis;
}

// IEEE 754 total order (−0.0 before +0.0).
bool total_less(double a, double b) {
    auto key = [](double v) {
        auto bits = std::bit_cast<int64_t>(v);
        return bits < 0 ? bits ^ INT64_MAX : bits;
    };
    return key(a) < key(b);
}

struct UnionFind {
    explicit UnionFind(std::size_t n) : parent(n), rank(n, 0) {
        for (std::size_t i = 0; i < n; ++i) parent[i] = static_cast<uint32_t>(i);
    }
    uint32_t find(uint32_t i) {
        while (parent[i] != i) {
            parent[i] = parent[parent[i]];
            i = parent[i];
        }
        return i;
    }
    void unite(uint32_t i, uint32_t j) {
        uint32_t ri = find(i), rj = find(j);
        if (ri == rj) return;
        if (rank[ri] == rank[rj]) {
            parent[rj] = ri;
            ++rank[ri];
        } else if (rank[ri] > rank[rj]) {
            parent[rj] = ri;
        } else {
            parent[ri] = rj;
        }
    }
    // Each entry's root, written over the parents (a root is a valid parent);
    // the set is spent afterwards.
    std::vector<uint32_t> roots() {
        for (std::size_t i = 0; i < parent.size(); ++i) parent[i] = find(static_cast<uint32_t>(i));
        return std::move(parent);
    }
    std::vector<uint32_t> parent;
    std::vector<uint8_t> rank;
};

}  // namespace

std::optional<uint64_t> perceptual_hash(std::span<const uint8_t> rgb, uint32_t width,
                                        uint32_t height) {
    const uint64_t w = width, h = height;
    if (w == 0 || h == 0 || rgb.size() < 3 * w * h) return std::nullopt;
    std::array<std::array<double, 32>, 32> grid{};
    for (uint64_t r = 0; r < 32; ++r) {
        uint64_t y0 = r * h / 32;
        uint64_t y1 = std::min(h, std::max((r + 1) * h / 32, y0 + 1));
        for (uint64_t c = 0; c < 32; ++c) {
            uint64_t x0 = c * w / 32;
            uint64_t x1 = std::min(w, std::max((c + 1) * w / 32, x0 + 1));
            uint64_t sum = 0, count = 0;
            for (uint64_t y = y0; y < y1; ++y) {
                const uint8_t* row = rgb.data() + 3 * w * y;
                for (uint64_t x = x0; x < x1; ++x) {
                    sum += luma(row[3 * x], row[3 * x + 1], row[3 * x + 2]);
                    ++count;
                }
            }
            grid[r][c] = count == 0 ? 0.0 : static_cast<double>(sum) / static_cast<double>(count);
        }
    }
    const Basis& b = dct_basis();
    std::array<std::array<double, 8>, 32> rows{};
    for (int y = 0; y < 32; ++y)
        for (int v = 0; v < 8; ++v) {
            double s = 0.0;
            for (int x = 0; x < 32; ++x) {
                double p = grid[y][x] * b[v][x];
                s += p;
            }
            rows[y][v] = s;
        }
    std::array<double, 63> ac{};
    for (int u = 0; u < 8; ++u)
        for (int v = 0; v < 8; ++v) {
            double s = 0.0;
            for (int y = 0; y < 32; ++y) {
                double p = b[u][y] * rows[y][v];
                s += p;
            }
            int i = u * 8 + v;
            if (i > 0) ac[i - 1] = s;
        }
    std::array<double, 63> sorted = ac;
    std::sort(sorted.begin(), sorted.end(), total_less);
    const double median = sorted[31];
    uint64_t hash = 0;
    for (int i = 0; i < 63; ++i)
        if (ac[i] > median) hash |= uint64_t{1} << i;
    return hash;
}

namespace {

constexpr int kPieceShift[4] = {0, 16, 32, 48};
constexpr int kPieceBits[4] = {16, 16, 16, 15};

// The hashes in order of one piece's value: each bucket is one contiguous run
// (a counting sort), so the comparisons read memory in order. A hash's place
// in the input is found again by searching the input (ascending) for it.
struct PieceRuns {
    int bits = 0;
    lib::LargeVector<uint64_t> vals;
    std::vector<uint32_t> start;  // bucket v is [start[v], start[v + 1])
};

void sort_by_piece(std::span<const uint64_t> hashes, int piece, PieceRuns& r) {
    const auto n = static_cast<uint32_t>(hashes.size());
    r.bits = kPieceBits[piece];
    const int shift = kPieceShift[piece];
    const uint32_t buckets = 1u << r.bits;
    const uint64_t mask = buckets - 1;
    r.start.assign(buckets + 1, 0);
    for (uint32_t i = 0; i < n; ++i) ++r.start[((hashes[i] >> shift) & mask) + 1];
    for (uint32_t v = 0; v < buckets; ++v) r.start[v + 1] += r.start[v];
    std::vector<uint32_t> fill(r.start.begin(), r.start.end() - 1);
    r.vals.resize(n);
    for (uint32_t i = 0; i < n; ++i) r.vals[fill[(hashes[i] >> shift) & mask]++] = hashes[i];
}

using NearPair = std::pair<uint64_t, uint64_t>;

// Whether any of a[0, na) is within t bits of any of b[0, nb): eight
// comparisons an instruction, the short tail of each run under a mask.
__attribute__((target("avx512f,avx512vpopcntdq"))) inline bool any_near_vector(
    const uint64_t* a, uint32_t na, const uint64_t* b, uint32_t nb, int t) {
    const __m512i limit = _mm512_set1_epi64(t);
    __mmask8 hit = 0;
    for (uint32_t i = 0; i < na; ++i) {
        const __m512i x = _mm512_set1_epi64(static_cast<long long>(a[i]));
        for (uint32_t j = 0; j < nb; j += 8) {
            const __mmask8 m =
                nb - j >= 8 ? __mmask8{0xFF} : static_cast<__mmask8>((1u << (nb - j)) - 1);
            const __m512i y = _mm512_maskz_loadu_epi64(m, b + j);
            const __m512i d = _mm512_popcnt_epi64(_mm512_xor_si512(x, y));
            hit |= _mm512_mask_cmple_epu64_mask(m, d, limit);
        }
    }
    return hit != 0;
}

// The near pairs of buckets [v0, v1): each bucket with itself and with every
// bucket one bit above it, in that order. Compiled into each build below.
template <bool kVector>
[[gnu::always_inline]] inline void near_pairs_by_pieces(const PieceRuns& r, uint32_t v0,
                                                        uint32_t v1, int t,
                                                        std::vector<NearPair>& out) {
    const uint64_t* vals = r.vals.data();
    // Nearly no pair is near: a branch-free pass over both runs says whether
    // any pair is, and only then are the pairs listed.
    auto join = [&](uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
        if (b0 >= b1) return;
        if constexpr (kVector) {
            if (!any_near_vector(vals + a0, a1 - a0, vals + b0, b1 - b0, t)) return;
        } else {
            int near = 0;
            for (uint32_t a = a0; a < a1; ++a) {
                const uint64_t x = vals[a];
                for (uint32_t b = b0; b < b1; ++b) near |= std::popcount(x ^ vals[b]) <= t;
            }
            if (!near) return;
        }
        for (uint32_t a = a0; a < a1; ++a)
            for (uint32_t b = b0; b < b1; ++b)
                if (std::popcount(vals[a] ^ vals[b]) <= t) out.emplace_back(vals[a], vals[b]);
    };
    for (uint32_t v = v0; v < v1; ++v) {
        const uint32_t a0 = r.start[v], a1 = r.start[v + 1];
        if (a0 == a1) continue;
        for (uint32_t a = a0; a < a1; ++a) join(a, a + 1, a + 1, a1);
        for (int bit = 0; bit < r.bits; ++bit) {
            const uint32_t w = v ^ (1u << bit);
            if (w > v) join(a0, a1, r.start[w], r.start[w + 1]);
        }
    }
}

__attribute__((target("avx512f,avx512vpopcntdq"))) void near_pairs_vector(
    const PieceRuns& r, uint32_t v0, uint32_t v1, int t, std::vector<NearPair>& out) {
    near_pairs_by_pieces<true>(r, v0, v1, t, out);
}

// With the processor's popcount instruction where it has one (the comparisons
// are nearly all popcounts), and plain.
__attribute__((target_clones("popcnt", "default"))) void near_pairs_scalar(
    const PieceRuns& r, uint32_t v0, uint32_t v1, int t, std::vector<NearPair>& out) {
    near_pairs_by_pieces<false>(r, v0, v1, t, out);
}

}  // namespace

namespace {

// The first piece in which two hashes differing in `x` lie in buckets at most
// one bit apart: the one piece whose search lists the pair for the neighbours.
int first_near_piece(uint64_t x) {
    for (int piece = 0; piece < 4; ++piece) {
        const uint64_t mask = (uint64_t{1} << kPieceBits[piece]) - 1;
        if (std::popcount((x >> kPieceShift[piece]) & mask) <= 1) return piece;
    }
    return -1;
}

// The components, and with `pairs` each near pair once (as indices).
std::vector<uint32_t> search_components(std::span<const uint64_t> hashes, uint32_t threshold,
                                        PhashKernel kernel,
                                        std::vector<std::pair<uint32_t, uint32_t>>* pairs) {
    static const bool has_vector = __builtin_cpu_supports("avx512vpopcntdq");
    const bool vector = has_vector && kernel == PhashKernel::Auto;
    const uint32_t t = std::min(threshold, kMaxPhashThreshold);
    const auto n = static_cast<uint32_t>(hashes.size());
    UnionFind uf(n);
    if (t == 0) return uf.roots();  // distinct hashes are never within 0 bits
    auto place = [&](uint64_t h) {
        return static_cast<uint32_t>(std::lower_bound(hashes.begin(), hashes.end(), h) -
                                     hashes.begin());
    };
    // Piece by piece (one buffer serves all four), the buckets are searched in
    // slices on all cores; the pairs found are joined afterwards in the order a
    // single pass over the buckets meets them, so the roots do not depend on
    // the scheduling.
    constexpr uint32_t kSliceBuckets = 1024;
    PieceRuns r;
    std::vector<std::vector<NearPair>> found((1u << 16) / kSliceBuckets);
    for (int piece = 0; piece < 4; ++piece) {
        sort_by_piece(hashes, piece, r);
        const uint32_t buckets = 1u << r.bits;
        const uint32_t slices = (buckets + kSliceBuckets - 1) / kSliceBuckets;
        // Isolated: a thread waiting here takes none of the caller's other work,
        // which may want the lock the caller holds.
        tbb::this_task_arena::isolate([&] {
            tbb::parallel_for(uint32_t{0}, slices, [&](uint32_t s) {
                const uint32_t v0 = s * kSliceBuckets, v1 = std::min(v0 + kSliceBuckets, buckets);
                found[s].clear();
                if (vector)
                    near_pairs_vector(r, v0, v1, static_cast<int>(t), found[s]);
                else
                    near_pairs_scalar(r, v0, v1, static_cast<int>(t), found[s]);
            });
        });
        for (uint32_t s = 0; s < slices; ++s)
            for (const auto& [a, b] : found[s]) {
                const uint32_t i = place(a), j = place(b);
                uf.unite(i, j);
                // A pair near in several pieces is listed by each of them.
                if (pairs && first_near_piece(a ^ b) == piece) pairs->emplace_back(i, j);
            }
    }
    return uf.roots();
}

}  // namespace

std::vector<uint32_t> phash_components(std::span<const uint64_t> hashes, uint32_t threshold,
                                       PhashKernel kernel) {
    return search_components(hashes, threshold, kernel, nullptr);
}

PhashNeighbours phash_neighbours(std::span<const uint64_t> hashes, uint32_t threshold,
                                 PhashKernel kernel) {
    std::vector<std::pair<uint32_t, uint32_t>> pairs;
    PhashNeighbours out;
    out.roots = search_components(hashes, threshold, kernel, &pairs);
    out.start.assign(hashes.size() + 1, 0);
    for (const auto& [i, j] : pairs) {
        ++out.start[i + 1];
        ++out.start[j + 1];
    }
    for (std::size_t i = 0; i < hashes.size(); ++i) out.start[i + 1] += out.start[i];
    out.near.resize(out.start.back());
    std::vector<uint32_t> fill(out.start.begin(), out.start.end() - 1);
    for (const auto& [i, j] : pairs) {
        out.near[fill[i]++] = j;
        out.near[fill[j]++] = i;
    }
    for (std::size_t i = 0; i < hashes.size(); ++i)
        std::sort(out.near.begin() + out.start[i], out.near.begin() + out.start[i + 1]);
    return out;
}

std::vector<uint32_t> phash_components_by_bands(std::span<const uint64_t> hashes,
                                                uint32_t threshold) {
    const uint32_t t = std::min(threshold, kMaxPhashThreshold);
    const auto n = static_cast<uint32_t>(hashes.size());
    UnionFind uf(n);
    for (int band = 0; band < 8; ++band) {
        const uint64_t mask = band < 7 ? 0xFF : 0x7F;
        std::array<std::vector<uint32_t>, 256> lists;
        for (uint32_t i = 0; i < n; ++i) lists[(hashes[i] >> (8 * band)) & mask].push_back(i);
        for (const auto& list : lists)
            for (std::size_t p = 0; p < list.size(); ++p)
                for (std::size_t q = p + 1; q < list.size(); ++q)
                    if (std::popcount(hashes[list[p]] ^ hashes[list[q]]) <= static_cast<int>(t))
                        uf.unite(list[p], list[q]);
    }
    return uf.roots();
}

}  // namespace tavrin::domain
