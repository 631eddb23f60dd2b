#pragma once
// One update download at a time: the process-wide control with its busy flag and
// the current download's cancel flag, the progress messages, and the job that
// brings a package onto the disk, checks it and unpacks it into staging.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "update/files.hpp"
#include "update/records.hpp"

namespace tavrin::update {

using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag new_cancel_flag();

struct DownloadControl {
    std::mutex mu;
    bool busy = false;
    CancelFlag cancel;
};
DownloadControl& download_control();

struct UpdateProgress {
    std::string phase;
    uint64_t downloaded = 0;
    uint64_t total = 0;
    double percent = 0;
    uint64_t bytes_per_sec = 0;
    std::optional<std::string> error_code;
};
UpdateProgress make_update_progress(std::string phase, uint64_t downloaded, uint64_t total,
                                    uint64_t bytes_per_sec);
// Sends one message; a channel that is gone is ignored.
using ProgressFn = std::function<void(const UpdateProgress&)>;

struct DownloadJob {
    UpdateArtifact package;
    UpdatePaths paths;
    std::string signature;
    std::string target_version;
    ProgressFn progress;
    CancelFlag cancel;
};

// Runs to its end; its outcome is state.json and the last progress message.
void update_download_job(DownloadJob job);
// Starts the job on a detached thread of its own.
void spawn_update_download_job(DownloadJob job);

// Bytes available to an unprivileged user on the volume of `path`.
Result<uint64_t> volume_available_bytes(const std::filesystem::path& path);

}  // namespace tavrin::update
