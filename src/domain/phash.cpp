#include "domain/phash.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <mutex>
#include <numbers>
#include <unordered_map>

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

std::vector<uint32_t> phash_components(std::span<const uint64_t> hashes, uint32_t threshold) {
    const uint32_t t = std::min(threshold, kMaxPhashThreshold);
    const auto n = static_cast<uint32_t>(hashes.size());
    UnionFind uf(n);
    if (t == 0) return uf.roots();  // distinct hashes are never within 0 bits
    static constexpr int kShift[4] = {0, 16, 32, 48};
    static constexpr int kBits[4] = {16, 16, 16, 15};
    for (int piece = 0; piece < 4; ++piece) {
        const uint64_t mask = (uint64_t{1} << kBits[piece]) - 1;
        std::unordered_map<uint32_t, std::vector<uint32_t>> buckets;
        buckets.reserve(n);
        for (uint32_t i = 0; i < n; ++i)
            buckets[static_cast<uint32_t>((hashes[i] >> kShift[piece]) & mask)].push_back(i);
        for (const auto& [value, members] : buckets) {
            // Within the bucket, then against every bucket one bit away (each
            // such pair of buckets once: towards the larger value only).
            for (std::size_t p = 0; p < members.size(); ++p)
                for (std::size_t q = p + 1; q < members.size(); ++q)
                    if (std::popcount(hashes[members[p]] ^ hashes[members[q]]) <= static_cast<int>(t))
                        uf.unite(members[p], members[q]);
            for (int bit = 0; bit < kBits[piece]; ++bit) {
                uint32_t other = value ^ (1u << bit);
                if (other < value) continue;
                auto it = buckets.find(other);
                if (it == buckets.end()) continue;
                for (uint32_t i : members)
                    for (uint32_t j : it->second)
                        if (std::popcount(hashes[i] ^ hashes[j]) <= static_cast<int>(t))
                            uf.unite(i, j);
            }
        }
    }
    return uf.roots();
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
