#pragma once
// The last step of a face index run: the faces nobody pinned are grouped on a
// detached thread "face-cluster" while the calling thread waits in slices of
// 150 ms and watches the cancel flag; the labels then become persons.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "faces/cluster.hpp"
#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::faces {

inline constexpr std::chrono::milliseconds kClusterWaitSlice{150};

// Loads the unpinned faces, clusters them off the connection lock and writes the
// persons back. Errors: the database's, or Internal with the clustering's text
// ("人脸聚类线程异常退出" when the thread ends without an answer); persons stay as
// they were on any error or cancel.
Result<ClusterOutcome> cluster_and_rebuild_persons(AppState& state,
                                                   const std::atomic<bool>& cancel);

// The one-shot answer of a cluster thread.
struct ClusterChannel;
enum class WaitResult { Ready, Timeout, Disconnected };
struct ClusterReceiver {
    std::shared_ptr<ClusterChannel> channel;
    // Waits up to one slice; on Ready `out` holds the labels or the error.
    WaitResult wait(std::optional<Result<std::vector<int32_t>>>& out,
                    std::chrono::milliseconds slice = kClusterWaitSlice);
};
// Starts the detached thread over the shared vectors.
Result<ClusterReceiver> spawn_face_cluster_thread(
    std::shared_ptr<const std::vector<std::vector<float>>> vectors);

// Tests hold the computation to see a cancel land while it runs.
struct ClusterHooks {
    // On the cluster thread before it computes; the computation waits for it.
    std::function<void()> before_computing;
};
void set_cluster_hooks_for_tests(ClusterHooks hooks);

}  // namespace tavrin::faces
