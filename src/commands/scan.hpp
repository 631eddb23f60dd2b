#pragma once
// Command bodies of the scan job: start, cancel, status. All three are light:
// they answer at once, the scan itself runs on its own thread.

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/context.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"
#include "scan/progress.hpp"

namespace tavrin::commands {

// {phase, currentRoot, currentFile, rootsDone, rootsTotal, filesSeen, candidates,
// indexed, unchanged, failed, skippedUnsupported, skippedInvalidName,
// skippedUnreadable, elapsedMs, message}: each message of the progress channel,
// and the payload of `scan://done`.
Json scan_progress_json(const scan::ScanProgress& p);

// `channel`: the page's progress channel; `rootIds`: optional ids (absent, null or
// empty: every enabled, reachable root). null once the job's thread runs. `app`
// must outlive the job (it is the application's own handle).
Result<Json> scan_start(const Context& cx, ChannelPtr channel,
                        const std::optional<std::vector<int64_t>>& root_ids);
// Whether a scan was running (it is then asked to stop).
Result<Json> scan_cancel(const Context& cx);
// {running, cancelled, rootsTotal}.
Result<Json> scan_status(const Context& cx);

}  // namespace tavrin::commands
