#include "commands/update_json.hpp"

#include "update/manifest_format.hpp"

namespace tavrin::commands {

Json update_status_json(const update::UpdateStatus& s) {
    Json o = Json::object();
    o["currentVersion"] = s.current_version;
    o["autoCheck"] = s.auto_check;
    o["lastCheckedAt"] = json_or_null(s.last_checked_at);
    o["latestVersion"] = json_or_null(s.latest_version);
    o["updateAvailable"] = s.update_available;
    o["publishedAt"] = json_or_null(s.published_at);
    o["notes"] = update::notes_json(s.notes);
    o["size"] = json_or_null(s.size);
    o["minSystemVersion"] = json_or_null(s.min_system_version);
    o["update"] = s.update ? update::artifact_json(*s.update) : Json(nullptr);
    return o;
}

Json update_state_json(const update::UpdateState& s) {
    return update::state_json(s);
}

}  // namespace tavrin::commands
