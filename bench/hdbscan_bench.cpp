// Face clustering, same run:
//   - the whole clustering of N generated face vectors (unit length, read back
//     from their 512-byte stored form) at 128 dimensions, then at 512;
//   - on a sample of 10,000 of them: a plain brute-force O(n²) nearest-neighbour
//     pass (one thread, no blocking) beside our whole clustering of the sample,
//     and the sample clustered the plain way (Prim over every pair), whose
//     labels must match.
// Prints seconds (wall and CPU), clusters, noise and the peak resident memory.
//
//   hdbscan_bench [--faces=100000] [--people=5000] [--skip512]

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "domain/face_vectors.hpp"
#include "domain/hdbscan.hpp"

#include "bench_util.hpp"

using namespace tavrin;
using namespace tavrin::bench;

namespace {

// CPU seconds of every thread so far: on a shared machine the wall time says
// little about the work.
double cpu_seconds() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long peak_mib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss / 1024;
}

// People as random unit directions; each face is its person's direction plus
// noise, normalised, stored as bytes and read back. A tenth are strays.
std::vector<std::vector<float>> faces(std::size_t n, std::size_t people, std::size_t dim,
                                      unsigned seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<float> g(0.0f, 1.0f);
    std::vector<std::vector<float>> centres(people, std::vector<float>(dim));
    for (auto& c : centres) {
        for (auto& x : c) x = g(rng);
        domain::l2_normalize(c);
    }
    std::vector<std::vector<float>> out;
    out.reserve(n);
    const float spread = 0.35f / std::sqrt(static_cast<float>(dim));
    for (std::size_t i = 0; i < n; ++i) {
        std::vector<float> v(dim);
        if (i % 10 == 9) {
            for (auto& x : v) x = g(rng);
        } else {
            const auto& c = centres[rng() % people];
            for (std::size_t k = 0; k < dim; ++k) v[k] = c[k] + spread * g(rng);
        }
        domain::l2_normalize(v);
        std::string blob = domain::f32_blob(v);
        out.push_back(*domain::f32_from_blob(
            std::span(reinterpret_cast<const uint8_t*>(blob.data()), blob.size())));
    }
    return out;
}

std::vector<int32_t> cluster_run(const char* what, const std::vector<std::vector<float>>& v) {
    auto t0 = Clock::now();
    double c0 = cpu_seconds();
    auto labels = domain::cluster_faces(v);
    double s = since(t0);
    double cpu = cpu_seconds() - c0;
    if (!labels) {
        std::printf("%s: failed: %s\n", what, labels.error().display().c_str());
        return {};
    }
    int32_t clusters = 0;
    std::size_t noise = 0;
    for (int32_t l : *labels) {
        clusters = std::max(clusters, l + 1);
        noise += l < 0;
    }
    std::printf("%s: n=%zu dim=%zu  %.2f s (cpu %.1f s)  clusters=%d noise=%zu  peak=%ld MiB\n",
                what, v.size(), v.empty() ? 0 : v[0].size(), s, cpu, clusters, noise, peak_mib());
    std::fflush(stdout);
    return *labels;
}

// The sample once more the plain way (core distances and Prim's algorithm over
// every pair): the labels must be the same.
void plain_run(const std::vector<std::vector<float>>& v, const std::vector<int32_t>& fast) {
    std::vector<float> flat;
    for (const auto& x : v) flat.insert(flat.end(), x.begin(), x.end());
    domain::HdbscanParams params;
    params.min_cluster_size = std::min<std::size_t>(v.size(), 3);
    params.min_samples = 2;
    params.streaming_tree = true;
    auto t0 = Clock::now();
    auto labels = domain::hdbscan(flat, v[0].size(), params);
    double s = since(t0);
    std::printf("the sample the plain way: %.2f s  same labels: %s\n", s,
                labels && *labels == fast ? "yes" : "NO");
}

double brute_force_neighbours(const std::vector<std::vector<float>>& v) {
    auto t0 = Clock::now();
    double checksum = 0;
    for (std::size_t i = 0; i < v.size(); ++i) {
        float best = INFINITY;
        for (std::size_t j = 0; j < v.size(); ++j) {
            if (i == j) continue;
            float d = 0;
            for (std::size_t k = 0; k < v[i].size(); ++k) {
                float t = v[i][k] - v[j][k];
                d += t * t;
            }
            best = std::min(best, d);
        }
        checksum += best;
    }
    double s = since(t0);
    std::printf("brute-force nearest neighbours: n=%zu  %.2f s  (checksum %.3f)\n", v.size(), s,
                checksum);
    return s;
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t n = 100000, people = 5000;
    bool skip512 = false;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a.rfind("--faces=", 0) == 0) n = std::stoul(a.substr(8));
        if (a.rfind("--people=", 0) == 0) people = std::stoul(a.substr(9));
        if (a == "--skip512") skip512 = true;
    }
    auto sample = faces(10000, 500, 128, 7);
    brute_force_neighbours(sample);
    plain_run(sample, cluster_run("clustering of the sample", sample));

    {
        auto v = faces(n, people, 128, 1);
        cluster_run("clustering at 128 dimensions", v);
    }
    if (!skip512) {
        auto v = faces(n, people, 512, 2);
        cluster_run("clustering at 512 dimensions", v);
    }
    return 0;
}
