#pragma once
// The face index: finds the faces of every eligible photo in batches of 32 on up
// to three workers, each with its own pair of model sessions, stores each batch
// in one transaction, then groups the faces into persons. It runs on the thread
// "face-index" and reports through the progress channel and "faces://done".

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "faces/state.hpp"
#include "index/app_state.hpp"
#include "index/face_rows.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "media/face.hpp"

namespace tavrin::faces {

inline constexpr std::size_t kMaxFaceWorkers = 3;

// The folder holding both model files: the bundled resources, else the per-user
// data folder; else Unsupported with the install message naming the data folder.
Result<std::filesystem::path> face_model_dir();

// One examined photo: its faces, or the error that stopped its examination.
struct AssetResult {
    int64_t asset_id = 0;
    Result<std::vector<media::FaceDetection>> outcome;
};

// What the workers of one batch share.
struct FaceBatch {
    std::span<const index::FaceBatchRow> items;
    std::atomic<std::size_t> next{0};
    const std::atomic<bool>* cancel = nullptr;
    AppState* state = nullptr;
    std::filesystem::path thumbs_dir;
    std::mutex results_mu;
    std::vector<AssetResult> results;  // in the order the workers finished
};

// One worker's loop over the batch: takes items from the shared counter until
// none are left or the cancel flag is set after an item.
Status process_face_asset(FaceBatch& batch, media::FaceModels& models);

// All workers of one batch, one thread per model pair; the first failure in
// start order, or the results.
Result<std::vector<AssetResult>> run_face_workers(std::span<media::FaceModels> models,
                                                  std::span<const index::FaceBatchRow> items,
                                                  AppState& state,
                                                  const std::filesystem::path& thumbs_dir,
                                                  const std::atomic<bool>& cancel);

// One progress record of a run: "indexing", "clustering", then "done",
// "cancelled" or "failed"; the counts so far, and a message for the user.
struct FaceProgress {
    const char* phase = "indexing";
    uint64_t current = 0, total = 0, faces = 0, persons = 0;
    std::optional<std::string> message;
};
// Where a run's records go; a failure to deliver one does not stop the run.
using FaceProgressSink = std::function<void(const FaceProgress&)>;

// The body of the thread "face-index". The running flag is set on entry and
// cleared, before the last record and "faces://done", on exit.
void face_index_job(AppHandle& app, FaceProgressSink progress, SharedFlag running,
                    SharedFlag cancel);

// faces_index_start: refuses while a conflicting job runs, claims the running
// flag, wipes the index first when `force`, and starts the thread.
Status start_face_index(AppHandle& app, AppState& state, FaceState& faces,
                        FaceProgressSink progress, bool force);

}  // namespace tavrin::faces
