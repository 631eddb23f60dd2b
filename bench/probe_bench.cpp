// Probes every regular file below a folder once, on one thread, and reports files
// per second. bench/probe_vs_exiftool.sh generates the files and runs exiftool on
// the same set for the ratio.
//
//   probe_bench DIR [PASSES]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "media/probe.hpp"

namespace fs = std::filesystem;
using namespace tavrin::media;

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s DIR [PASSES]\n", argv[0]);
        return 2;
    }
    int passes = argc > 2 ? std::atoi(argv[2]) : 3;
    std::vector<ProbeInput> inputs;
    for (const auto& e : fs::recursive_directory_iterator(argv[1])) {
        if (!e.is_regular_file()) continue;
        struct stat st;
        if (::stat(e.path().c_str(), &st) != 0) continue;
        ProbeInput in;
        in.path = e.path();
        in.volume_id = std::to_string(st.st_dev);
        std::string ext = e.path().extension().string();
        if (!ext.empty()) ext.erase(0, 1);
        for (char& c : ext)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        in.ext = ext;
        in.size = st.st_size;
        in.mtime = st.st_mtime;
        inputs.push_back(std::move(in));
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "no files below %s\n", argv[1]);
        return 1;
    }
    // The first pass warms the page cache; the best of the timed passes counts.
    std::size_t checksum = 0;
    for (const auto& in : inputs) checksum += probe_media_file(in).camera_make.has_value();
    double best = 1e300;
    for (int p = 0; p < passes; ++p) {
        auto t0 = std::chrono::steady_clock::now();
        for (const auto& in : inputs) {
            ProbeResult r = probe_media_file(in);
            checksum += r.width.value_or(0) + r.camera_make.has_value();
        }
        double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        if (s < best) best = s;
    }
    std::printf("probe: %zu files in %.3f s: %.0f files/s (checksum %zu)\n", inputs.size(), best,
                double(inputs.size()) / best, checksum);
    return 0;
}
