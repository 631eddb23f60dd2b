#pragma once
// The report's history: the event log folded into a digest, and the newest
// application log files as they are.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/json.hpp"

namespace tavrin::report {

inline constexpr std::size_t kMaxReportEvents = 600;
inline constexpr std::size_t kMaxLogFiles = 7;

// The whole content of a file, or nullopt when it cannot be read.
std::optional<std::string> read_whole(const std::filesystem::path& path);

// The events of one file's text, oldest first. Bytes after the last line feed
// (a line being appended) do not count against the file's UTF-8 test; a file
// whose complete lines are not UTF-8 gives nothing.
std::vector<Json> parse_event_file(std::string_view bytes);
// events.2.jsonl, events.1.jsonl, events.jsonl of `dir`, the last 600 values.
std::vector<Json> read_event_log(const std::optional<std::filesystem::path>& dir);

struct ErrorSummary {
    std::string code, command;
    uint64_t count = 0;
    int64_t first_at = 0, last_at = 0;
};
struct WindowSize {
    uint32_t width = 0, height = 0;
};
struct EventDigest {
    std::vector<Json> actions;
    std::vector<ErrorSummary> errors;
    std::vector<Json> recent_errors;
    std::vector<Json> render_errors;
    std::vector<Json> crashes;
    std::optional<Json> last_scan;
    std::optional<std::string> user_agent, resolved_locale, timezone;
    std::optional<int64_t> tz_offset_min;
    std::optional<WindowSize> window, screen;
    std::optional<double> device_pixel_ratio;
};
EventDigest summarize_events(const std::vector<Json>& events, const std::string& session_id);
// {detectedAt, message, reason, sessionStartedAt}.
Json last_crash_summary(const Json& crash);
Json to_json(const ErrorSummary& e);

struct ReportLogFile {
    std::string name;
    int64_t modified_at = 0;
    uint64_t bytes = 0;
    uint64_t lines = 0;
    bool truncated = false;
    std::string content;
};
// Lines as the event reader splits them; a final line feed starts no line.
uint64_t count_lines(std::string_view text);
// The "*.log" files of `dir`, newest first, at most seven.
std::vector<ReportLogFile> collect_log_files(const std::filesystem::path& dir);

}  // namespace tavrin::report
