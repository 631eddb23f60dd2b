#include "domain/hdbscan.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <set>

#include "domain/face_vectors.hpp"

using namespace tavrin::domain;

namespace {

// A plain HDBSCAN*: full distance matrix, Prim on the matrix, the condensed tree
// as a list of (parent, child, lambda, size) rows, excess of mass without the
// root. Slow and obvious on purpose.
std::vector<int32_t> reference_hdbscan(const std::vector<std::vector<double>>& x,
                                       std::size_t min_cluster, std::size_t min_samples) {
    const std::size_t n = x.size();
    std::vector<std::vector<double>> d(n, std::vector<double>(n, 0.0));
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < n; ++j) {
            double s = 0;
            for (std::size_t k = 0; k < x[i].size(); ++k)
                s += (x[i][k] - x[j][k]) * (x[i][k] - x[j][k]);
            d[i][j] = std::sqrt(s);
        }
    std::vector<double> core(n);
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<double> row = d[i];
        std::sort(row.begin(), row.end());
        core[i] = row[min_samples - 1];
    }
    auto mr = [&](std::size_t i, std::size_t j) { return std::max({core[i], core[j], d[i][j]}); };
    // Prim.
    std::vector<bool> in(n, false);
    std::vector<double> best(n, std::numeric_limits<double>::infinity());
    std::vector<std::size_t> from(n, 0);
    std::vector<std::tuple<double, std::size_t, std::size_t>> edges;
    in[0] = true;
    std::size_t cur = 0;
    for (std::size_t step = 1; step < n; ++step) {
        for (std::size_t u = 0; u < n; ++u)
            if (!in[u] && mr(cur, u) < best[u]) best[u] = mr(cur, u), from[u] = cur;
        std::size_t pick = n;
        for (std::size_t u = 0; u < n; ++u)
            if (!in[u] && (pick == n || best[u] < best[pick])) pick = u;
        edges.emplace_back(best[pick], from[pick], pick);
        in[pick] = true;
        cur = pick;
    }
    std::sort(edges.begin(), edges.end());
    // Single linkage with member lists.
    std::vector<std::vector<std::size_t>> members(n);
    std::vector<std::pair<int, int>> kids(n, {-1, -1});
    std::vector<double> dist(n, 0.0);
    std::vector<int> top(n);
    for (std::size_t i = 0; i < n; ++i) members[i] = {i}, top[i] = static_cast<int>(i);
    std::vector<int> group(n);
    for (std::size_t i = 0; i < n; ++i) group[i] = static_cast<int>(i);
    for (auto& [w, a, b] : edges) {
        int ga = group[a], gb = group[b];
        int node = static_cast<int>(members.size());
        members.push_back(members[ga]);
        members.back().insert(members.back().end(), members[gb].begin(), members[gb].end());
        kids.push_back({ga, gb});
        dist.push_back(w);
        for (std::size_t m : members.back()) group[m] = node;
    }
    // Condensed tree rows.
    struct Row {
        int parent, child;
        double lambda;
        std::size_t size;
    };
    std::vector<Row> rows;
    int next_cluster = static_cast<int>(n) + 1;  // clusters numbered after the points
    const int root_cluster = static_cast<int>(n);
    std::function<void(int, int)> walk = [&](int node, int cluster) {
        if (node < static_cast<int>(n)) return;
        double lambda = dist[node] > 0 ? 1.0 / dist[node] : std::numeric_limits<double>::infinity();
        auto [l, r] = kids[node];
        bool bl = members[l].size() >= min_cluster, br = members[r].size() >= min_cluster;
        auto spill = [&](int sub) {
            for (std::size_t m : members[sub])
                rows.push_back({cluster, static_cast<int>(m), lambda, 1});
        };
        if (bl && br) {
            for (int ch : {l, r}) {
                int id = next_cluster++;
                rows.push_back({cluster, id, lambda, members[ch].size()});
                walk(ch, id);
            }
        } else if (bl) {
            spill(r);
            walk(l, cluster);
        } else if (br) {
            spill(l);
            walk(r, cluster);
        } else {
            spill(l);
            spill(r);
        }
    };
    walk(static_cast<int>(members.size()) - 1, root_cluster);
    std::map<int, double> birth{{root_cluster, 0.0}};
    std::map<int, int> parent_of;
    for (auto& r : rows)
        if (r.child > static_cast<int>(n)) birth[r.child] = r.lambda, parent_of[r.child] = r.parent;
    std::map<int, double> stab;
    for (auto& [c, b] : birth) stab[c] = 0.0;
    for (auto& r : rows) stab[r.parent] += (r.lambda - birth[r.parent]) * r.size;
    std::map<int, bool> chosen;
    for (auto it = stab.rbegin(); it != stab.rend(); ++it) {
        int c = it->first;
        if (c == root_cluster) continue;
        double sub = 0;
        bool has = false;
        for (auto& [ch, p] : parent_of)
            if (p == c) sub += stab[ch], has = true;
        if (has && sub > stab[c]) {
            stab[c] = sub;
            chosen[c] = false;
        } else {
            chosen[c] = true;
            std::function<void(int)> clear = [&](int q) {
                for (auto& [ch, p] : parent_of)
                    if (p == q) chosen[ch] = false, clear(ch);
            };
            clear(c);
        }
    }
    std::vector<int32_t> labels(n, -1);
    std::map<int, int32_t> numbers;
    for (std::size_t i = 0; i < n; ++i) {
        int c = -1;
        for (auto& r : rows)
            if (r.child == static_cast<int>(i)) c = r.parent;
        while (c != root_cluster && !chosen[c]) c = parent_of[c];
        if (c == root_cluster) continue;
        auto [it, fresh] = numbers.emplace(c, static_cast<int32_t>(numbers.size()));
        labels[i] = it->second;
    }
    return labels;
}

std::vector<std::vector<double>> blobs(std::mt19937& rng, std::size_t dim, std::size_t groups,
                                       std::size_t per_group, std::size_t scattered) {
    std::normal_distribution<double> noise(0.0, 0.3);
    std::uniform_real_distribution<double> place(-10.0, 10.0);
    std::vector<std::vector<double>> pts;
    for (std::size_t g = 0; g < groups; ++g) {
        std::vector<double> centre(dim);
        for (auto& c : centre) c = place(rng);
        std::size_t count = per_group + rng() % 5;
        for (std::size_t i = 0; i < count; ++i) {
            std::vector<double> p = centre;
            for (auto& c : p) c += noise(rng);
            pts.push_back(p);
        }
    }
    for (std::size_t i = 0; i < scattered; ++i) {
        std::vector<double> p(dim);
        for (auto& c : p) c = place(rng);
        pts.push_back(p);
    }
    std::shuffle(pts.begin(), pts.end(), rng);
    return pts;
}

std::vector<float> flat(const std::vector<std::vector<double>>& pts) {
    std::vector<float> out;
    for (auto& p : pts)
        for (double c : p) out.push_back(static_cast<float>(c));
    return out;
}

std::vector<std::vector<double>> widened(const std::vector<std::vector<double>>& pts) {
    std::vector<std::vector<double>> out;
    for (auto& p : pts) {
        std::vector<double> q;
        for (double c : p) q.push_back(static_cast<double>(static_cast<float>(c)));
        out.push_back(q);
    }
    return out;
}

TEST(Hdbscan, MatchesThePlainAlgorithmOnRandomBlobs) {
    struct Case {
        std::size_t dim, groups, per_group, scattered;
        unsigned threads;
    };
    const Case cases[] = {{2, 3, 10, 5, 1},   {2, 6, 4, 10, 1}, {8, 4, 20, 8, 3},
                          {128, 5, 12, 6, 4}, {3, 1, 30, 0, 1}, {2, 10, 3, 20, 2}};
    std::mt19937 rng(20261214);
    std::size_t clustered = 0, noise = 0;
    for (const Case& c : cases) {
        for (int round = 0; round < 5; ++round) {
            auto pts = blobs(rng, c.dim, c.groups, c.per_group, c.scattered);
            HdbscanParams params;
            params.min_cluster_size = std::min<std::size_t>(pts.size(), 3);
            params.min_samples = 2;
            params.threads = c.threads;
            auto got = hdbscan(flat(pts), c.dim, params);
            ASSERT_TRUE(got) << got.error().debug();
            auto want = reference_hdbscan(widened(pts), params.min_cluster_size, 2);
            EXPECT_EQ(*got, want) << "dim " << c.dim << " groups " << c.groups << " round "
                                  << round;
            for (int32_t l : *got) (l < 0 ? noise : clustered)++;
        }
    }
    // Both kinds of answer were compared.
    EXPECT_GT(clustered, 500u);
    EXPECT_GT(noise, 50u);
}

TEST(Hdbscan, LargerInputSplitOverThreadsMatchesOneThread) {
    std::mt19937 rng(7);
    auto pts = blobs(rng, 80, 40, 60, 200);
    HdbscanParams one;
    one.threads = 1;
    HdbscanParams many;
    many.threads = 4;
    many.rows_per_tree_thread = 64;
    auto a = hdbscan(flat(pts), 80, one);
    auto b = hdbscan(flat(pts), 80, many);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, *b);
    EXPECT_GE(*std::max_element(a->begin(), a->end()), 30);
}

// Points on a coarse lattice, some repeated: many pairs at exactly the same
// distance, so the tree and the order of its edges depend on how ties are broken.
std::vector<float> lattice(std::mt19937& rng, std::size_t n, std::size_t dim, int steps) {
    std::uniform_int_distribution<int> step(0, steps);
    std::vector<float> pts;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && rng() % 8 == 0) {
            std::size_t from = rng() % i;
            for (std::size_t k = 0; k < dim; ++k) pts.push_back(pts[from * dim + k]);
            continue;
        }
        for (std::size_t k = 0; k < dim; ++k) pts.push_back(0.5f * static_cast<float>(step(rng)));
    }
    return pts;
}

TEST(Hdbscan, FastTreeEqualsThePlainOneEdgeForEdge) {
    struct Case {
        std::size_t n, dim;
        int steps;  // lattice steps per axis; 0: random blobs; -1: thousands of one vector
        std::size_t min_samples;
    };
    const Case cases[] = {{60, 2, 3, 2},   {300, 2, 6, 2},   {200, 3, 2, 3},  {400, 8, 2, 2},
                          {250, 70, 1, 2}, {500, 128, 0, 2}, {300, 12, 0, 4}, {2, 5, 1, 2},
                          {40, 1, 4, 2},   {120, 64, 1, 5},  {2300, 4, -1, 2}};
    std::mt19937 rng(99);
    for (const Case& c : cases) {
        for (int round = 0; round < (c.steps < 0 ? 1 : 3); ++round) {
            std::vector<float> pts = c.steps > 0 ? lattice(rng, c.n, c.dim, c.steps)
                                                 : flat(blobs(rng, c.dim, c.n / 25, 20, c.n / 10));
            if (c.steps < 0)
                for (std::size_t i = 0; i < pts.size(); ++i)
                    if ((i / c.dim) % 50 != 0) pts[i] = 1.0f;
            HdbscanParams fast;
            fast.min_samples = c.min_samples;
            fast.threads = 3;
            HdbscanParams plain = fast;
            plain.streaming_tree = true;
            auto a = hdbscan_spanning_tree(pts, c.dim, fast);
            auto b = hdbscan_spanning_tree(pts, c.dim, plain);
            ASSERT_TRUE(a && b);
            ASSERT_EQ(a->size(), b->size());
            for (std::size_t i = 0; i < a->size(); ++i) {
                const HdbscanEdge& x = (*a)[i];
                const HdbscanEdge& y = (*b)[i];
                ASSERT_TRUE(x.a == y.a && x.b == y.b &&
                            std::bit_cast<uint32_t>(x.weight) == std::bit_cast<uint32_t>(y.weight))
                    << "n " << c.n << " dim " << c.dim << " round " << round << " edge " << i
                    << ": " << x.a << "-" << x.b << " " << x.weight << " against " << y.a << "-"
                    << y.b << " " << y.weight;
            }
            fast.min_cluster_size = plain.min_cluster_size = 3;
            auto la = hdbscan(pts, c.dim, fast);
            auto lb = hdbscan(pts, c.dim, plain);
            ASSERT_TRUE(la && lb);
            EXPECT_EQ(*la, *lb);
        }
    }
}

std::vector<float> around(float x, float y, std::size_t dim = 128) {
    std::vector<float> v(dim, 0.0f);
    v[0] = x;
    v[1] = y;
    return v;
}

TEST(FaceClustering, LabelTable) {
    using Vecs = std::vector<std::vector<float>>;
    // Two groups of four and one far point.
    Vecs two_groups = {around(0, 0),       around(0.1f, 0),     around(0, 0.1f),
                       around(0.1f, 0.1f), around(50, 0),       around(50.1f, 0),
                       around(50, 0.1f),   around(50.1f, 0.1f), around(-400, 900)};
    Vecs dense = {around(0, 0), around(0.1f, 0), around(0, 0.1f), around(0.1f, 0.1f),
                  around(0.05f, 0)};
    Vecs equal(7, around(1, 1));
    struct Case {
        const char* name;
        Vecs input;
        std::vector<int32_t> labels;
    };
    const Case cases[] = {
        {"none", {}, {}},
        {"one", {around(1, 2)}, {-1}},
        {"two groups and an outlier", two_groups, {0, 0, 0, 0, 1, 1, 1, 1, -1}},
        {"one dense group", dense, {-1, -1, -1, -1, -1}},
    };
    for (const Case& c : cases) {
        auto got = cluster_faces(c.input);
        ASSERT_TRUE(got) << c.name;
        EXPECT_EQ(*got, c.labels) << c.name;
    }
    auto same = cluster_faces(equal);
    ASSERT_TRUE(same) << "equal vectors";
    EXPECT_EQ(same->size(), equal.size());
}

TEST(FaceClustering, RefusesBadVectors) {
    using Vecs = std::vector<std::vector<float>>;
    auto nan = around(0, 0);
    nan[5] = std::numeric_limits<float>::quiet_NaN();
    const std::pair<Vecs, const char*> cases[] = {
        {{around(0, 0), nan, around(1, 1)}, "内部错误：人脸特征包含非有限值"},
        {{around(0, 0), around(1, 1, 64)}, "内部错误：人脸特征维度不一致"},
        {{{}, {}}, "内部错误：人脸特征为空"},
    };
    for (auto& [input, text] : cases) {
        auto got = cluster_faces(input);
        ASSERT_FALSE(got) << text;
        EXPECT_EQ(got.error().display(), text);
    }
}

TEST(FaceVectors, NormaliseCentroidAndBlob) {
    std::vector<float> zero(4, 0.0f);
    EXPECT_FALSE(l2_normalize(zero));
    EXPECT_EQ(zero, std::vector<float>(4, 0.0f));
    std::vector<float> v = {3, 4};
    EXPECT_TRUE(l2_normalize(v));
    EXPECT_EQ(v, (std::vector<float>{0.6f, 0.8f}));
    std::vector<std::vector<float>> opposite = {{1, 0}, {-1, 0}};
    EXPECT_FALSE(cluster_centroid(opposite));
    std::vector<std::vector<float>> uneven = {{1, 0}, {1, 0, 0}};
    EXPECT_FALSE(cluster_centroid(uneven));
    std::vector<std::vector<float>> two = {{1, 0}, {0, 1}};
    auto c = cluster_centroid(two);
    ASSERT_TRUE(c);
    EXPECT_FLOAT_EQ((*c)[0], std::sqrt(0.5f));
    std::string blob = f32_blob(std::vector<float>{1.0f, -2.5f});
    EXPECT_EQ(blob, std::string("\x00\x00\x80\x3f\x00\x00\x20\xc0", 8));
    auto back =
        f32_from_blob(std::span(reinterpret_cast<const uint8_t*>(blob.data()), blob.size()));
    EXPECT_EQ(*back, (std::vector<float>{1.0f, -2.5f}));
    EXPECT_FALSE(f32_from_blob(std::span(reinterpret_cast<const uint8_t*>(blob.data()), 7)));
}

}  // namespace
