#include "commands/update_json.hpp"

namespace tavrin::commands {

namespace {

template <typename T>
Json value_or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

Json artifact_json(const update::UpdateArtifact& a) {
    Json o = Json::object();
    o["url"] = a.url;
    o["size"] = value_or_null(a.size);
    o["sha256"] = value_or_null(a.sha256);
    o["signature"] = value_or_null(a.signature);
    o["format"] = a.format;
    return o;
}

Json notes_json(const std::vector<update::NoteGroup>& notes) {
    Json arr = Json::array();
    for (const auto& g : notes) {
        Json o = Json::object();
        o["title"] = g.title;
        o["items"] = g.items;
        arr.push_back(std::move(o));
    }
    return arr;
}

}  // namespace

Json update_status_json(const update::UpdateStatus& s) {
    Json o = Json::object();
    o["currentVersion"] = s.current_version;
    o["autoCheck"] = s.auto_check;
    o["lastCheckedAt"] = value_or_null(s.last_checked_at);
    o["latestVersion"] = value_or_null(s.latest_version);
    o["updateAvailable"] = s.update_available;
    o["publishedAt"] = value_or_null(s.published_at);
    o["notes"] = notes_json(s.notes);
    o["size"] = value_or_null(s.size);
    o["minSystemVersion"] = value_or_null(s.min_system_version);
    o["update"] = s.update ? artifact_json(*s.update) : Json(nullptr);
    return o;
}

Json update_state_json(const update::UpdateState& s) {
    Json o = Json::object();
    o["version"] = s.version;
    o["phase"] = s.phase;
    o["targetVersion"] = value_or_null(s.target_version);
    o["errorCode"] = value_or_null(s.error_code);
    o["downloaded"] = s.downloaded;
    o["total"] = s.total;
    o["updatedAt"] = value_or_null(s.updated_at);
    return o;
}

}  // namespace tavrin::commands
