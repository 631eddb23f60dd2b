#pragma once
// One diagnostics session per run: session.json says when it started and, once
// the application exits normally, when it ended. What the previous run left
// behind (a crash marker, an unclosed session) becomes events at the next start.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::diagnostics {

inline constexpr const char* kAppVersion = "0.1.4";

struct SessionMarker {
    int64_t started_at = 0;
    std::optional<int64_t> clean_at;
    std::string version;
    std::string session_id;
};

// Writes session.json compactly: startedAt, cleanAt, version, sessionId.
Status write_session_marker(const std::filesystem::path& dir, const SessionMarker& marker);
// Reads a marker back; nullopt when the file is missing or is not a marker.
std::optional<SessionMarker> read_session_marker(const std::filesystem::path& file);

// "s" + the first 10 hex digits of a random version-4 UUID.
std::string new_session_id();

// Prepares the folder, turns the previous run's leftovers into events, starts the
// new session and writes its open marker. Never fails the start-up.
void open_diagnostics_session(const Result<std::filesystem::path>& app_data_dir,
                              const Result<std::filesystem::path>& log_dir);
// Stamps the marker with the exit time.
void mark_clean_exit();

// The *.log file modified last in `dir`, if any.
std::optional<std::filesystem::path> newest_log_file(const std::filesystem::path& dir);
// True when one of the last `lines` lines of `text` mentions the web view crash.
bool log_mentions_webview_crash(std::string_view text, std::size_t lines = 200);

}  // namespace tavrin::diagnostics
