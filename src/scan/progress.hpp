#pragma once
// The scan's progress record, sent on the page's channel after every step and
// emitted again with `scan://done` when a scan completes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tavrin::scan {

enum class ScanPhase { Walking, Probing, Done, Cancelled, Failed };
std::string_view to_str(ScanPhase p);

struct ScanTotals {
    uint64_t files_seen = 0;
    uint64_t candidates = 0;
    uint64_t indexed = 0;
    uint64_t unchanged = 0;
    uint64_t failed = 0;
    uint64_t skipped_unsupported = 0;
    uint64_t skipped_invalid_name = 0;
    uint64_t skipped_unreadable = 0;

    ScanTotals& operator+=(const ScanTotals& o);
};

struct ScanProgress {
    ScanPhase phase = ScanPhase::Walking;
    std::optional<std::string> current_root;
    std::optional<std::string> current_file;
    uint64_t roots_done = 0;
    uint64_t roots_total = 0;
    ScanTotals counters;
    uint64_t elapsed_ms = 0;
    std::optional<std::string> message;
};

// Where a scan's records go: every progress message, and the last one once more
// when a scan completes. The command that starts the scan shapes what the page
// hears of them.
using ScanProgressFn = std::function<void(const ScanProgress&)>;
struct ScanListener {
    ScanProgressFn progress;
    ScanProgressFn done;
};

// The root's name for messages: its last component (lossy UTF-8), else the path
// without trailing slashes.
std::string current_root_name(std::string_view root_path);

using Clock = std::chrono::steady_clock;

ScanProgress update_scan_progress(uint64_t roots_total, Clock::time_point started, ScanPhase phase,
                                  std::optional<std::string_view> root_path,
                                  std::optional<std::string> current_file,
                                  const ScanTotals& counters, uint64_t roots_done,
                                  std::optional<std::string> message);

// The listener's progress function and the last message handed to it.
class ProgressSink {
  public:
    explicit ProgressSink(ScanProgressFn send) : send_(std::move(send)) {}
    void send(const ScanProgress& p);
    const std::optional<ScanProgress>& last() const { return last_; }

  private:
    ScanProgressFn send_;
    std::optional<ScanProgress> last_;
};

// The error's display text cut before its first line break ("\r\n" or "\n").
std::string error_first_line(const AppError& e);

}  // namespace tavrin::scan
