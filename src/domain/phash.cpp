#include "domain/phash.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>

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
    std::vector<uint32_t> roots() {
        std::vector<uint32_t> out(parent.size());
        for (std::size_t i = 0; i < parent.size(); ++i) out[i] = find(static_cast<uint32_t>(i));
        return out;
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

// The search itself, compiled into each build of phash_components below.
[[gnu::always_inline]] inline std::vector<uint32_t> components_by_pieces(
    std::span<const uint64_t> hashes, uint32_t threshold) {
    const uint32_t t = std::min(threshold, kMaxPhashThreshold);
    const auto n = static_cast<uint32_t>(hashes.size());
    UnionFind uf(n);
    if (t == 0) return uf.roots();  // distinct hashes are never within 0 bits
    static constexpr int kShift[4] = {0, 16, 32, 48};
    static constexpr int kBits[4] = {16, 16, 16, 15};
    std::vector<uint64_t> vals(n);
    std::vector<uint32_t> idx(n);
    for (int piece = 0; piece < 4; ++piece) {
        // Counting sort by the piece's value: each bucket is one contiguous run of
        // hashes, so the comparisons below read memory in order.
        const uint32_t buckets = 1u << kBits[piece];
        const uint64_t mask = buckets - 1;
        std::vector<uint32_t> start(buckets + 1, 0);
        for (uint32_t i = 0; i < n; ++i) ++start[((hashes[i] >> kShift[piece]) & mask) + 1];
        for (uint32_t v = 0; v < buckets; ++v) start[v + 1] += start[v];
        std::vector<uint32_t> fill(start.begin(), start.end() - 1);
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t slot = fill[(hashes[i] >> kShift[piece]) & mask]++;
            vals[slot] = hashes[i];
            idx[slot] = i;
        }
        // Nearly no pair is near: a branch-free pass over both runs says whether
        // any pair is (loops the compiler can turn into vector popcounts), and
        // only then are the pairs joined.
        auto join = [&](uint32_t a0, uint32_t a1, uint32_t b0, uint32_t b1) {
            int near = 0;
            for (uint32_t a = a0; a < a1; ++a) {
                const uint64_t x = vals[a];
                for (uint32_t b = b0; b < b1; ++b)
                    near |= std::popcount(x ^ vals[b]) <= static_cast<int>(t);
            }
            if (!near) return;
            for (uint32_t a = a0; a < a1; ++a)
                for (uint32_t b = b0; b < b1; ++b)
                    if (std::popcount(vals[a] ^ vals[b]) <= static_cast<int>(t))
                        uf.unite(idx[a], idx[b]);
        };
        for (uint32_t v = 0; v < buckets; ++v) {
            const uint32_t a0 = start[v], a1 = start[v + 1];
            if (a0 == a1) continue;
            for (uint32_t a = a0; a < a1; ++a) join(a, a + 1, a + 1, a1);
            // Against every bucket one bit away, each such pair of buckets once.
            for (int bit = 0; bit < kBits[piece]; ++bit) {
                uint32_t w = v ^ (1u << bit);
                if (w > v) join(a0, a1, start[w], start[w + 1]);
            }
        }
    }
    return uf.roots();
}


// Vector popcounts: one instruction compares eight hashes.
__attribute__((target("avx512f,avx512vpopcntdq"))) std::vector<uint32_t> components_vector(
    std::span<const uint64_t> hashes, uint32_t threshold) {
    return components_by_pieces(hashes, threshold);
}

// With the processor's popcount instruction where it has one (the comparisons
// are nearly all popcounts), and plain.
__attribute__((target_clones("popcnt", "default"))) std::vector<uint32_t> components_scalar(
    std::span<const uint64_t> hashes, uint32_t threshold) {
    return components_by_pieces(hashes, threshold);
}

}  // namespace

std::vector<uint32_t> phash_components(std::span<const uint64_t> hashes, uint32_t threshold) {
    static const bool vector = __builtin_cpu_supports("avx512vpopcntdq");
    return vector ? components_vector(hashes, threshold) : components_scalar(hashes, threshold);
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
