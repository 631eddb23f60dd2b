#pragma once
// The event log: one JSON object per line in events.jsonl of the diagnostics
// folder, rotated into events.1.jsonl and events.2.jsonl. Also the three
// process-wide session values, each set at most once at start-up.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::diagnostics {

// Set-once cells. A second set is ignored; readers see nullopt until set.
void set_diagnostics_dir(const std::filesystem::path& dir);
std::optional<std::filesystem::path> diagnostics_dir();
void set_session_id(const std::string& id);
std::optional<std::string> session_id();
void set_session_started_at(int64_t at);
std::optional<int64_t> session_started_at();
// Clears the cells; tests only.
void reset_session_for_tests();

inline constexpr std::size_t kMaxEventLineBytes = 4096;
inline constexpr std::uintmax_t kEventLogRotateBytes = 262144;
inline constexpr std::size_t kMaxEventsPerRecord = 64;

// Appends one event line; does nothing (and succeeds) before the folder is set.
Status record_event(const std::string& kind, const Json& payload);

// What the event log keeps of one finished scan ("scan").
struct ScanRecord {
    int64_t started_at = 0;
    int64_t finished_at = 0;
    uint64_t duration_ms = 0;
    uint64_t scanned = 0;
    uint64_t candidates = 0;
    uint64_t indexed = 0;
    uint64_t unchanged = 0;
    uint64_t failed = 0;
    uint64_t skipped_unsupported = 0;
    uint64_t skipped_invalid_name = 0;
    uint64_t skipped_unreadable = 0;
    uint64_t roots = 0;
    bool completed = false;
    std::optional<std::string> message;
};
Status record_scan_event(const ScanRecord& record);

struct DiagnosticEvent {
    std::string kind;
    Json payload;
};
// Body of the `diagnostics_record` command: records the page's own kinds.
Status diagnostics_record(const std::vector<DiagnosticEvent>& events);

}  // namespace tavrin::diagnostics
