#include "scan/index_upkeep.hpp"

#include <pthread.h>

#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <string>
#include <thread>
#include <vector>

#include "index/bulk_fill.hpp"
#include "lib/kill_point.hpp"
#include "lib/log.hpp"
#include "scan/root_removal.hpp"

namespace tavrin::scan {

namespace {

constexpr const char* kUpkeepLogTarget = "tavrin_lib::scan::upkeep";

// Rows the text indexes take in under one database lock (about a tenth of a
// second of work), so that a command waiting meanwhile waits about that long.
constexpr int64_t kUpkeepTextIds = 20000;
// Pages of each text index a merge step writes at most (2 MB, a few tens of
// milliseconds).
constexpr int64_t kUpkeepMergePages = 500;

std::mutex g_upkeep_mu;
std::condition_variable g_upkeep_cv;
int g_upkeeps = 0;

// Commands woken when the database is let go of take it before the next step.
void let_waiters_in_first(AppState& state) {
    using Clock = std::chrono::steady_clock;
    for (const auto until = Clock::now() + std::chrono::milliseconds(20);
         state.db.has_waiters() && Clock::now() < until;)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

}  // namespace

Status run_index_upkeep(AppState& state) {
    // Text indexes behind when this begins were left so by a killed fill; a note
    // made later is a running scan's own, which catches up at its end.
    bool behind = false;
    {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto resumed = index::resume_cut_first_fill(**db);
        if (!resumed) return fail(resumed.error());
        auto noted = index::text_indexes_noted_behind(**db);
        if (!noted) return fail(noted.error());
        behind = *noted;
    }
    // Rows deleted first are rows the text indexes need not take in.
    if (auto s = finish_open_root_removals(state); !s) return s;
    // What removals and fills left of small segments is merged in steps.
    for (bool more = true; more;) {
        let_waiters_in_first(state);
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto merged = index::merge_text_indexes_a_step(**db, kUpkeepMergePages);
        if (!merged) return fail(merged.error());
        more = *merged;
    }
    // Only what is listed now: an index a running job sets aside from now on is
    // that job's to make again.
    std::vector<std::string> listed;
    {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto keys = index::set_aside_indexes(**db);
        if (!keys) return fail(keys.error());
        listed = std::move(*keys);
    }
    while (behind) {
        let_waiters_in_first(state);
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto part = index::catch_up_text_indexes_in_part(**db, true, kUpkeepTextIds);
        if (!part) return fail(part.error());
        behind = !*part;
        kill_point("upkeep:text-caught-up");
    }
    for (const auto& key : listed) {
        let_waiters_in_first(state);
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto made = index::make_index_again(**db, key);
        if (!made) return fail(made.error());
        if (*made) kill_point("upkeep:index-made");
    }
    return {};
}

void start_index_upkeep(std::shared_ptr<AppState> state) {
    {
        std::lock_guard lock(g_upkeep_mu);
        ++g_upkeeps;
    }
    auto finished = [] {
        std::lock_guard lock(g_upkeep_mu);
        --g_upkeeps;
        g_upkeep_cv.notify_all();
    };
    try {
        std::thread([state = std::move(state), finished]() mutable {
            pthread_setname_np(pthread_self(), "index-upkeep");
            try {
                if (auto s = run_index_upkeep(*state); !s)
                    log::warn(kUpkeepLogTarget, "启动后整理索引没能做完，下次启动再接着做：{}",
                              s.error().display());
            } catch (const std::exception& e) {
                log::warn(kUpkeepLogTarget, "启动后整理索引没能做完，下次启动再接着做：{}", e.what());
            }
            // Let go of the library before saying so: whoever waits for the
            // upkeep may close it, and the last holder's close copies its log in.
            state.reset();
            finished();
        }).detach();
    } catch (const std::system_error& e) {
        finished();
        log::warn(kUpkeepLogTarget, "启动后整理索引没能做完，下次启动再接着做：{}", e.what());
    }
}

bool wait_for_index_upkeep(std::chrono::milliseconds timeout) {
    std::unique_lock lock(g_upkeep_mu);
    return g_upkeep_cv.wait_for(lock, timeout, [] { return g_upkeeps == 0; });
}

}  // namespace tavrin::scan
