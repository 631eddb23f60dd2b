// Reverse geocoding on one thread: 1,000,000 lookups of random coordinates
// spread evenly over latitude and longitude (mostly sea and polar cap, as random
// points are), then 1,000,000 lookups near places of the table (as photos are).
// Also the one-time parse of the embedded table. The goal is at least
// 1,000,000 lookups per second.
//
//   geocode_bench [--lookups=1000000] [--seed=17]

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "geocode/city_table_data.hpp"
#include "geocode/gazetteer.hpp"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

struct Point {
    double lat, lon;
};

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// CPU time of this thread: on a shared machine the wall time also counts the
// time other programs held the core.
double thread_cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

void run(const char* label, const std::vector<Point>& points) {
    std::size_t found = 0, bytes = 0;
    auto t = Clock::now();
    double c0 = thread_cpu_seconds();
    for (const auto& p : points)
        if (auto place = geocode::nearest_place(p.lat, p.lon)) {
            ++found;
            bytes += place->city.size();
        }
    double s = seconds_since(t);
    double cpu = thread_cpu_seconds() - c0;
    std::printf("%-22s %9zu lookups  %6.3f s  %10.0f lookups/s  cpu %6.3f s  %10.0f lookups per "
                "cpu-second  %5.1f%% named  (%zu)\n",
                label, points.size(), s, points.size() / s, cpu, points.size() / cpu,
                100.0 * found / points.size(), bytes);
}

}  // namespace

int main(int argc, char** argv) {
    std::size_t lookups = 1'000'000;
    unsigned seed = 17;
    for (int i = 1; i < argc; ++i) {
        std::string_view a = argv[i];
        if (a.starts_with("--lookups=")) lookups = std::strtoull(argv[i] + 10, nullptr, 10);
        if (a.starts_with("--seed="))
            seed = static_cast<unsigned>(std::strtoul(argv[i] + 7, nullptr, 10));
    }

    auto t = Clock::now();
    const auto& g = geocode::embedded_gazetteer();
    std::printf("table: %zu bytes, %zu places, parsed in %.1f ms\n",
                geocode::embedded_city_table().size(), g.size(), seconds_since(t) * 1000);

    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> lat(-90.0, 90.0), lon(-180.0, 180.0);
    std::vector<Point> globe(lookups);
    for (auto& p : globe) p = {lat(rng), lon(rng)};

    // Near places: a random line of the table, moved up to 0.3 degree.
    std::string_view table = geocode::embedded_city_table();
    std::vector<Point> anchors;
    for (std::size_t pos = 0; pos < table.size();) {
        std::size_t end = table.find('\n', pos);
        std::string line(table.substr(pos, end - pos));
        anchors.push_back({std::strtod(line.c_str(), nullptr),
                           std::strtod(line.c_str() + line.find('\t') + 1, nullptr)});
        pos = end + 1;
    }
    std::uniform_int_distribution<std::size_t> pick(0, anchors.size() - 1);
    std::uniform_real_distribution<double> jitter(-0.3, 0.3);
    std::vector<Point> near(lookups);
    for (auto& p : near) {
        const Point& a = anchors[pick(rng)];
        p = {std::clamp(a.lat + jitter(rng), -90.0, 90.0),
             std::clamp(a.lon + jitter(rng), -180.0, 180.0)};
    }

    run("random over the globe", globe);
    run("near places", near);
    return 0;
}
