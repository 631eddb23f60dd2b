#include "commands/thumbs.hpp"

#include <pthread.h>

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/log.hpp"
#include "lib/time.hpp"
#include "media/thumb.hpp"

namespace tavrin::commands {

namespace {

constexpr std::size_t kPrefetchLimit = 200;
// Batches waiting for the prefetch thread. The page asks for the rows it shows:
// once it has scrolled this far past a batch, the oldest one is not worth
// rendering any more, and a caller cannot pile up work without end.
constexpr std::size_t kPendingBatches = 8;

// Prefetches run one after another on one background thread: their renders go
// through the three-thread pool anyway, and the page's own thumbnail requests are
// served in between.
class PrefetchQueue {
  public:
    void submit(std::function<void()> job) {
        std::lock_guard lock(mu_);
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        if (jobs_.size() >= kPendingBatches) jobs_.pop_front();
        jobs_.push_back(std::move(job));
        cv_.notify_all();
    }
    void wait_idle() {
        std::unique_lock lock(mu_);
        cv_.wait(lock, [this] { return jobs_.empty() && !busy_; });
    }

  private:
    void run() {
        pthread_setname_np(pthread_self(), "thumb-prefetch");
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mu_);
                cv_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
                busy_ = true;
            }
            job();
            {
                std::lock_guard lock(mu_);
                busy_ = false;
            }
            cv_.notify_all();
        }
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::deque<std::function<void()>> jobs_;
    bool started_ = false;
    bool busy_ = false;
};

PrefetchQueue& prefetch_queue() {
    static auto* q = new PrefetchQueue();  // its thread outlives every static
    return *q;
}

}  // namespace

Result<Json> thumb_prefetch(const Context& cx, const std::vector<int64_t>& asset_ids) {
    auto root = media::thumbs_dir(cx.app);
    if (!root) return fail(root.error());
    std::size_t n = std::min(asset_ids.size(), kPrefetchLimit);
    // The prefetch outlives the call: it holds the state.
    std::shared_ptr<AppState> state = cx.app.state();
    if (n > 0 && state) {
        std::vector<int64_t> ids(asset_ids.begin(), asset_ids.begin() + std::ptrdiff_t(n));
        prefetch_queue().submit([state, root = *root, ids = std::move(ids)] {
            int64_t now = now_unix_secs();
            for (int64_t id : ids) (void)media::ensure_thumbnail(state->db, root, id, "256", now);
        });
    }
    return Json(n);
}

void wait_for_thumb_prefetch_for_tests() {
    prefetch_queue().wait_idle();
}

}  // namespace tavrin::commands
