/*
 * Groups face vectors on a detached thread and writes the resulting labels back as persons.
 * cluster_and_rebuild_persons loads the rows under the connection lock, releases it, hands copies
 * of the vectors to spawn_face_cluster_thread and polls the ClusterReceiver until an answer, the
 * thread's end or a cancel. Thread and waiter share one ClusterChannel, guarded by its mutex and
 * kept alive by whichever side still holds it. After a cancel the thread computes on and its
 * answer goes unread.
 */
#include "faces/clustering.hpp"

#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "domain/face_vectors.hpp"
#include "index/person_writeback.hpp"
#include "lib/thread_name.hpp"

namespace tavrin::faces {

namespace {
std::mutex g_cluster_hooks_mu;
ClusterHooks g_cluster_hooks;

// Returns a copy, so the cluster thread calls its hook without holding the mutex and a later
// change does not reach it.
ClusterHooks cluster_hooks_now() {
    std::lock_guard lock(g_cluster_hooks_mu);
    return g_cluster_hooks;
}
}  // namespace

void set_cluster_hooks_for_tests(ClusterHooks hooks) {
    std::lock_guard lock(g_cluster_hooks_mu);
    g_cluster_hooks = std::move(hooks);
}

struct ClusterChannel {
    std::mutex mu;
    std::condition_variable cv;
    std::optional<Result<std::vector<int32_t>>> message;
    bool sender_gone = false;
};

namespace {
// Marks the sender gone however the thread ends, so a thread that dies without
// an answer is seen as a disconnect.
struct SenderGuard {
    std::shared_ptr<ClusterChannel> channel;
    // Runs after the inner scope that stored the message has released the mutex, so locking it
    // again here does not deadlock.
    ~SenderGuard() {
        std::lock_guard lock(channel->mu);
        channel->sender_gone = true;
        channel->cv.notify_all();
    }
};
}  // namespace

WaitResult ClusterReceiver::wait(std::optional<Result<std::vector<int32_t>>>& out,
                                 std::chrono::milliseconds slice) {
    std::unique_lock lock(channel->mu);
    const auto deadline = std::chrono::steady_clock::now() + slice;
    // The predicate is tested before sleeping, so an answer that arrived between two slices is not
    // missed.
    channel->cv.wait_until(lock, deadline,
                           [&] { return channel->message.has_value() || channel->sender_gone; });
    // The message is looked at first: a finished thread has usually set sender_gone too, and the
    // reverse order would lose its answer.
    if (channel->message) {
        out = std::move(channel->message);
        // A moved-from optional still counts as holding a value; without the reset a second wait
        // would report Ready again.
        channel->message.reset();
        return WaitResult::Ready;
    }
    return channel->sender_gone ? WaitResult::Disconnected : WaitResult::Timeout;
}

Result<ClusterReceiver> spawn_face_cluster_thread(
    std::shared_ptr<const std::vector<std::vector<float>>> vectors) {
    auto channel = std::make_shared<ClusterChannel>();
    try {
        // The thread owns its share of the channel and the vectors, because the caller may return
        // on a cancel while it still computes.
        std::thread worker([channel, vectors = std::move(vectors), hooks = cluster_hooks_now()] {
            SenderGuard guard{channel};
            set_current_thread_name("face-cluster");
            try {
                if (hooks.before_computing) hooks.before_computing();
                auto labels = domain::cluster_faces(*vectors);
                std::lock_guard lock(channel->mu);
                channel->message = std::move(labels);
                channel->cv.notify_all();
            } catch (...) {
                // No answer: the waiting side reports the thread's abnormal end.
            }
        });
        worker.detach();
    } catch (const std::system_error& e) {
        return fail(AppError::internal(fmt::format("无法启动人脸聚类线程：{}", e.what())));
    }
    return ClusterReceiver{channel};
}

Result<ClusterOutcome> cluster_and_rebuild_persons(AppState& state,
                                                   const std::atomic<bool>& cancel) {
    std::vector<index::ClusterRow> rows;
    {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto loaded = index::load_cluster_embeddings(**db);
        if (!loaded) return fail(loaded.error());
        rows = std::move(*loaded);
    }
    // With no rows the rebuild still runs, with no labels, so persons left from earlier runs are
    // tidied.
    if (rows.empty()) {
        auto db = lock_db(state);
        if (!db) return fail(db.error());
        auto written = index::rebuild_persons(**db, rows, {});
        if (!written) return fail(written.error());
        return ClusterOutcome{ClusterOutcome::Kind::NoFaces, 0};
    }
    auto vectors = std::make_shared<std::vector<std::vector<float>>>();
    vectors->reserve(rows.size());
    // Copied, not moved, since rows goes to rebuild_persons later; the vectors keep the order of
    // the rows.
    for (const auto& r : rows) vectors->push_back(r.vector);
    auto receiver = spawn_face_cluster_thread(vectors);
    if (!receiver) return fail(receiver.error());
    // Leaves the thread as the only owner, so the copies are freed when it ends.
    vectors.reset();

    std::optional<Result<std::vector<int32_t>>> answer;
    for (;;) {
        WaitResult w = receiver->wait(answer);
        if (w == WaitResult::Ready) break;
        if (w == WaitResult::Disconnected) return fail(AppError::internal("人脸聚类线程异常退出"));
        // Reached only after a slice ran out, so a cancel is noticed within about 150 ms, and an
        // answer already there wins over it.
        if (cancel.load(std::memory_order_acquire))
            return ClusterOutcome{ClusterOutcome::Kind::Cancelled, 0};
    }
    if (!*answer) return fail(AppError::internal(answer->error().text()));
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto written = index::rebuild_persons(**db, rows, **answer);
    if (!written) return fail(written.error());
    return ClusterOutcome{ClusterOutcome::Kind::Done, *written};
}

}  // namespace tavrin::faces
