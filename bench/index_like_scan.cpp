/*
 * Probes a list of files in parallel and writes the results to the library database, one batch at
 * a time. Worker threads each fill their own slot of the batch's result vector, so that step needs
 * no lock. The calling thread then takes the database lock and upserts the whole batch, and a
 * failed look, lock or write ends the program.
 */
#include "index_like_scan.hpp"

#include <sys/stat.h>

#include <tbb/parallel_for.h>

#include <algorithm>
#include <span>
#include <string>

#include "bench_util.hpp"
#include "fsops/file_fingerprint.hpp"
#include "index/assets.hpp"
#include "lib/time.hpp"
#include "media/probe.hpp"

namespace tavrin::bench {

void index_like_scan(AppState& state, const std::vector<std::filesystem::path>& files) {
    constexpr std::size_t kBatch = 256;  // as the scan's batches
    // 600 files make batches of 256, 256 and 88; an empty list does nothing.
    for (std::size_t from = 0; from < files.size(); from += kBatch) {
        const std::span<const std::filesystem::path> part(files.data() + from,
                                                          std::min(kBatch, files.size() - from));
        std::vector<domain::ProbeResult> probed(part.size());
        tbb::parallel_for(std::size_t(0), part.size(), [&](std::size_t i) {
            struct stat st {};
            if (::lstat(part[i].c_str(), &st) != 0) die("cannot look at " + part[i].string());
            domain::ProbeInput in;
            in.path = part[i];
            in.volume_id = std::to_string(uint64_t(st.st_dev));
            std::string ext = part[i].extension().string();
            // extension() keeps the dot: ".JPG" becomes "jpg" here and below.
            if (!ext.empty()) ext.erase(0, 1);
            for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
            in.ext = ext;
            in.size = int64_t(st.st_size);
            in.mtime = fsops::index_mtime(st);
            probed[i] = media::probe_media_file(in);
        });
        auto db = state.db.lock();
        if (!db) die("lock");
        must(index::upsert_batch(**db, probed, now_unix_secs()), "upsert");
    }
}

}  // namespace tavrin::bench
