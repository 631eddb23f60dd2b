#pragma once
// What the themes keep for themselves: the theme index's flags and its cache of
// prompt vectors, the query text encoder's holder, and views of the running
// flags of the jobs a theme run never starts beside (wired by the composition
// root).

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "lib/job_flags.hpp"
#include "themes/query.hpp"

namespace tavrin::themes {

struct ThemeState {
    JobFlags flags;
    std::mutex prompt_cache_mu;
    std::map<std::string, std::vector<float>> prompt_cache;  // under prompt_cache_mu
    std::shared_ptr<QueryTextTower> query_tower;
    SharedFlag scan_running = new_job_flag();
    SharedFlag faces_running = new_job_flag();
};

}  // namespace tavrin::themes
