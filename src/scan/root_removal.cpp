#include "scan/root_removal.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <utility>

#include "index/bulk_fill.hpp"
#include "lib/kill_point.hpp"

namespace tavrin::scan {

namespace {

using RemovalClock = std::chrono::steady_clock;

// The first batch is small; later ones follow the time the last one took.
constexpr int64_t kFirstRemovalRows = 256;
constexpr int64_t kLeastRemovalRows = 16;
constexpr int64_t kMostRemovalRows = 16384;
// Each batch leaves a small segment in each text index, beside the few large
// ones a first scan's fill writes on the same level; at 512 segments there the
// next write merges all of them at once (some 150 MB at a million assets, seconds
// with every write waiting). A bounded merge step after each batch spreads that
// work over the removal, a few tens of milliseconds at a time.
constexpr int64_t kMergeStepPages = 200;
// A command woken by the end of a batch gets this long to take the database
// before the next batch does.
constexpr auto kMostRemovalHandOver = std::chrono::milliseconds(20);

std::mutex g_removal_hooks_mu;
RemovalHooks g_removal_hooks;

// The removals a thread of this process is working through, by library and key:
// a start's finishing and a command's upkeep list every removal recorded, and
// leave one that is already being worked through to its thread, waiting for it
// to end so that what they do next (making set-aside indexes again) comes after.
using RunningRemoval = std::pair<std::string, int64_t>;
std::mutex g_removals_running_mu;
std::condition_variable g_removals_running_cv;
std::set<RunningRemoval> g_removals_running;

class RemovalClaim {
  public:
    RemovalClaim(const AppState& state, int64_t id) : key_(state.db_path.string(), id) {
        std::lock_guard lock(g_removals_running_mu);
        held_ = g_removals_running.insert(key_).second;
    }
    ~RemovalClaim() {
        if (!held_) return;
        {
            std::lock_guard lock(g_removals_running_mu);
            g_removals_running.erase(key_);
        }
        g_removals_running_cv.notify_all();
    }
    RemovalClaim(const RemovalClaim&) = delete;
    RemovalClaim& operator=(const RemovalClaim&) = delete;
    bool held() const { return held_; }
    // Until the thread that holds the removal lets go of it.
    void wait_for_holder() const {
        std::unique_lock lock(g_removals_running_mu);
        g_removals_running_cv.wait(lock, [&] { return !g_removals_running.contains(key_); });
    }

  private:
    RunningRemoval key_;
    bool held_ = false;
};

RemovalHooks current_removal_hooks() {
    std::lock_guard lock(g_removal_hooks_mu);
    return g_removal_hooks;
}

std::optional<std::string> real_path_of(const std::string& p) {
    char* r = ::realpath(p.c_str(), nullptr);
    if (!r) return std::nullopt;
    std::string out(r);
    std::free(r);
    return out;
}

bool lies_strictly_inside(const std::string& inner, const std::string& outer) {
    if (outer == "/") return inner.size() > 1 && inner[0] == '/';
    return inner.size() > outer.size() && inner.compare(0, outer.size(), outer) == 0 &&
           inner[outer.size()] == '/';
}

// Only files inside the thumbnail cache are ever deleted, whatever a row says.
void delete_thumbnail_files(const std::optional<std::string>& cache_root,
                            const std::vector<std::string>& files) {
    if (!cache_root) return;
    for (const auto& p : files) {
        auto file = real_path_of(p);
        if (file && lies_strictly_inside(*file, *cache_root)) ::unlink(file->c_str());
    }
}

// The rows for the next batch, from what the last one took: about the batch
// time's worth, changing by at most a factor of two from one batch to the next.
int64_t next_removal_rows(int64_t rows, RemovalClock::duration took) {
    const double ratio = std::chrono::duration<double>(kRemovalBatchTime).count() /
                         std::max(1e-6, std::chrono::duration<double>(took).count());
    const auto next = static_cast<int64_t>(static_cast<double>(rows) * std::clamp(ratio, 0.5, 2.0));
    return std::clamp(next, kLeastRemovalRows, kMostRemovalRows);
}

// Commands woken when the database is let go of take it before the next step.
void let_commands_in(AppState& state) {
    for (const auto until = RemovalClock::now() + kMostRemovalHandOver;
         state.db.has_waiters() && RemovalClock::now() < until;)
        std::this_thread::sleep_for(std::chrono::microseconds(200));
}

// Between two batches: a log grown long is copied to its end, so that it starts
// again from its beginning (WalCheckpointer::copy_when_long); grown on to its
// hard limit, the writer would copy all of it while every command waits.
void copy_log_when_long(AppState& state) {
    if (auto* checkpointer = state.db.checkpointer()) checkpointer->copy_when_long();
}

}  // namespace

void set_removal_hooks_for_tests(RemovalHooks hooks) {
    std::lock_guard lock(g_removal_hooks_mu);
    g_removal_hooks = std::move(hooks);
}

Result<index::RootRemoval> begin_root_removal(AppState& state, int64_t root_id, int64_t now) {
    auto db = lock_db_or_restart(state);
    if (!db) return fail(db.error());
    auto root = index::load_root_by_id(**db, root_id);
    if (!root) return fail(root.error());
    if (!*root) return fail(AppError::not_found("来源目录不存在"));
    return index::begin_root_removal(**db, **root, now);
}

Result<bool> remove_root_rows(AppState& state, const index::RootRemoval& removal) {
    const RemovalClaim claim(state, removal.id);
    if (!claim.held()) {
        claim.wait_for_holder();
        return false;
    }
    const auto hooks = current_removal_hooks();
    bool aside = false;
    {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto left = index::count_removal_rows(**db, removal);
        if (!left) return fail(left.error());
        auto many = index::removal_sets_indexes_aside(**db, *left, hooks.aside_from_rows);
        if (!many) return fail(many.error());
        aside = *many;
    }
    // One index at a time: dropping one frees its pages, a moment's work each.
    for (bool more = aside; more;) {
        {
            auto db = lock_db_or_restart(state);
            if (!db) return fail(db.error());
            auto one = index::set_aside_one_scattered_index(**db);
            if (!one) return fail(one.error());
            more = *one;
        }
        let_commands_in(state);
    }
    const auto cache_root = real_path_of(state.thumb_cache_dir.string());
    int64_t rows = hooks.batch_rows > 0 ? hooks.batch_rows : kFirstRemovalRows;
    for (int64_t number = 1;; ++number) {
        const auto began = RemovalClock::now();
        bool done = false;
        {
            auto db = lock_db_or_restart(state);
            if (!db) return fail(db.error());
            auto batch = index::with_transaction(**db, [&]() -> Result<index::RemovalBatch> {
                auto b = index::remove_root_batch(**db, removal, rows);
                // Inside the transaction: killed before its commit, the rows are
                // still there and the next batch deletes whatever file is left.
                if (b) delete_thumbnail_files(cache_root, b->cache_paths);
                return b;
            });
            if (!batch) return fail(batch.error());
            done = batch->done;
        }
        if (done) return aside;
        kill_point("roots:removal-batch");
        if (hooks.between_batches) hooks.between_batches(number);
        if (hooks.batch_rows <= 0) rows = next_removal_rows(rows, RemovalClock::now() - began);
        let_commands_in(state);
        {
            auto db = lock_db_or_restart(state);
            if (!db) return fail(db.error());
            if (auto merged = index::merge_text_indexes_a_step(**db, kMergeStepPages); !merged)
                return fail(merged.error());
        }
        let_commands_in(state);
        copy_log_when_long(state);
    }
}

Status finish_open_root_removals(AppState& state) {
    std::vector<index::RootRemoval> open;
    {
        auto db = lock_db_or_restart(state);
        if (!db) return fail(db.error());
        auto listed = index::open_root_removals(**db);
        if (!listed) return fail(listed.error());
        open = std::move(*listed);
    }
    for (const auto& removal : open)
        if (auto r = remove_root_rows(state, removal); !r) return fail(r.error());
    return {};
}

}  // namespace tavrin::scan
