#pragma once
// The text of what the diagnostics folder keeps: session.json, pending-crash.json
// and the lines of the event log. This file alone reads and writes that JSON;
// the event log's payloads are JSON objects as the page and the jobs hand them in.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "diagnostics/events.hpp"
#include "diagnostics/session.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::diagnostics {

// session.json, compact: startedAt, cleanAt, version, sessionId.
Result<std::string> session_marker_text(const SessionMarker& marker);
// nullopt when the text is not a marker.
std::optional<SessionMarker> parse_session_marker(std::string_view text);

// pending-crash.json: {at, location, message, thread}.
std::string crash_marker_text(int64_t at, const std::string& location, const std::string& message,
                              const std::string& thread);
// The "crash" event's payload made of a crash marker's text (an object gets
// "reason": "panic"); nullopt when the text is not JSON.
std::optional<Json> crash_event_payload(std::string_view text);
// The "abnormal_exit" event's payload: sessionStartedAt, version, reason.
Json abnormal_exit_payload(const SessionMarker& previous, std::string_view reason);
// The "scan" event's payload.
Json scan_event_payload(const ScanRecord& r);

// One event line without its line break: the payload's members (when it is an
// object) with kind, at and session, every level in ascending byte order of names.
Result<std::string> event_line_text(const std::string& kind, const Json& payload, int64_t at,
                                    const std::optional<std::string>& session);

}  // namespace tavrin::diagnostics
