/*
 * Turns session markers, crash markers and events into JSON text, and reads the two markers back,
 * without touching the disk. Text that is not valid UTF-8 makes the session marker and the event
 * line return an error, while the crash marker replaces the bad bytes and still yields text. The
 * readers parse without exceptions and answer nullopt for malformed JSON.
 */
#include "diagnostics/log_format.hpp"

namespace tavrin::diagnostics {

Result<std::string> session_marker_text(const SessionMarker& m) {
    Json j = Json::object();
    j["startedAt"] = m.started_at;
    // An explicit null marks a session that is still open; parse_session_marker reads it back as
    // no clean_at.
    j["cleanAt"] = m.clean_at ? Json(*m.clean_at) : Json(nullptr);
    j["version"] = m.version;
    j["sessionId"] = m.session_id;
    try {
        return j.dump();
    } catch (const std::exception& e) {
        return fail(AppError::internal(std::string("序列化会话标记失败：") + e.what()));
    }
}

// Only startedAt is required. A missing or null cleanAt means the session was not closed, and a
// missing version or sessionId stays empty, but a member present with the wrong type rejects the
// whole marker.
std::optional<SessionMarker> parse_session_marker(std::string_view text) {
    Json j = Json::parse(text, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return std::nullopt;
    auto started = j.find("startedAt");
    if (started == j.end() || !started->is_number_integer()) return std::nullopt;
    SessionMarker m;
    m.started_at = started->get<int64_t>();
    if (auto c = j.find("cleanAt"); c != j.end() && !c->is_null()) {
        if (!c->is_number_integer()) return std::nullopt;
        m.clean_at = c->get<int64_t>();
    }
    if (auto v = j.find("version"); v != j.end()) {
        if (!v->is_string()) return std::nullopt;
        m.version = v->get<std::string>();
    }
    if (auto s = j.find("sessionId"); s != j.end()) {
        if (!s->is_string()) return std::nullopt;
        m.session_id = s->get<std::string>();
    }
    return m;
}

std::string crash_marker_text(int64_t at, const std::string& location, const std::string& message,
                              const std::string& thread) {
    Json marker = Json::object();
    marker["at"] = at;
    marker["location"] = location;
    marker["message"] = message;
    marker["thread"] = thread;
    // The replace handler keeps dump from throwing on an exception message that is not UTF-8, so
    // the marker is not lost.
    return marker.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::optional<Json> crash_event_payload(std::string_view text) {
    Json value = Json::parse(text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    // JSON that is not an object passes through unchanged; event_line_text then leaves it out and
    // writes the event without payload members.
    if (value.is_object()) value["reason"] = "panic";
    return value;
}

Json abnormal_exit_payload(const SessionMarker& previous, std::string_view reason) {
    Json payload = Json::object();
    payload["sessionStartedAt"] = previous.started_at;
    payload["version"] = previous.version;
    payload["reason"] = std::string(reason);
    return payload;
}

Json scan_event_payload(const ScanRecord& r) {
    Json j = Json::object();
    j["startedAt"] = r.started_at;
    j["finishedAt"] = r.finished_at;
    j["durationMs"] = r.duration_ms;
    j["scanned"] = r.scanned;
    j["candidates"] = r.candidates;
    j["indexed"] = r.indexed;
    j["unchanged"] = r.unchanged;
    j["failed"] = r.failed;
    j["skippedUnsupported"] = r.skipped_unsupported;
    j["skippedInvalidName"] = r.skipped_invalid_name;
    j["skippedUnreadable"] = r.skipped_unreadable;
    j["roots"] = r.roots;
    j["completed"] = r.completed;
    j["message"] = r.message ? Json(*r.message) : Json(nullptr);
    return j;
}

Result<std::string> event_line_text(const std::string& kind, const Json& payload, int64_t at,
                                    const std::optional<std::string>& session) {
    // A std::map underneath keeps every level in ascending byte order of names.
    SortedJson line = SortedJson::object();
    if (payload.is_object()) line = SortedJson(payload);
    // Set after the payload is copied in, so a payload's own "kind" or "at" is overwritten. Its
    // own "session" is overwritten only when a session id is given.
    line["kind"] = kind;
    line["at"] = at;
    if (session) line["session"] = *session;
    try {
        return line.dump();
    } catch (const std::exception& e) {
        return fail(AppError::internal(std::string("序列化事件失败：") + e.what()));
    }
}

}  // namespace tavrin::diagnostics
