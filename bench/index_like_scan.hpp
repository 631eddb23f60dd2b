#pragma once
// A benchmark's library indexed the way a scan indexes it: each file's size and
// time as the scan's walk reads them, the file probed, and the rows written by
// the scan's own upsert, so that the writes the benchmark times find the rows a
// user's library has (what each file holds among them).

#include <filesystem>
#include <vector>

#include "index/app_state.hpp"

namespace tavrin::bench {

// Dies (bench_util's die) when a file cannot be looked at or a write fails.
void index_like_scan(AppState& state, const std::vector<std::filesystem::path>& files);

}  // namespace tavrin::bench
