/*
 * Writes the updater's status and download state as JSON for the page. A value the status lacks is
 * written as null, so its keys are the same in every answer. Notes, the package and the download
 * state are left to the writers of the manifest format.
 */
#include "commands/update_json.hpp"

#include "update/manifest_format.hpp"

namespace tavrin::commands {

namespace {

// The shared json_or_null lives beside the error header, which this file stays
// free of (see update_json.hpp).
template <typename T>
Json value_or_null(const std::optional<T>& v) {
    // The test comes first because reading an empty optional is undefined.
    return v ? Json(*v) : Json(nullptr);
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
    o["notes"] = update::notes_json(s.notes);
    o["size"] = value_or_null(s.size);
    o["minSystemVersion"] = value_or_null(s.min_system_version);
    o["update"] = s.update ? update::artifact_json(*s.update) : Json(nullptr);
    return o;
}

Json update_state_json(const update::UpdateState& s) {
    return update::state_json(s);
}

}  // namespace tavrin::commands
