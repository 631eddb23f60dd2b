#pragma once
// The text form of the updater's records: the manifest the update service sends,
// and what the update folder keeps between runs (update.json, state.json,
// install.json). This file alone reads and writes that JSON.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "update/records.hpp"

namespace tavrin {
// The program's JSON type (lib/json.hpp). Named here directly so that these
// readers build without the error header, which the fuzzing compiler cannot read.
using Json = nlohmann::ordered_json;
}  // namespace tavrin

namespace tavrin::update {

// Readers of stored or received text: nullopt on any fault (a repeated member, a
// missing required one, a wrong type, an integer out of range, trailing text).
// `why` gets a short reason when given.
std::optional<UpdateState> parse_update_state(std::string_view text);
std::optional<LocalUpdateState> parse_local_update_state(std::string_view text);
std::optional<Manifest> parse_manifest(std::string_view text, std::string* why = nullptr);
std::optional<InstallRecord> parse_install_record(std::string_view text);

// The records as JSON values, members in the stored form's order; the page is
// shown the update's state and its artifact in these very forms.
Json state_json(const UpdateState& s);
Json artifact_json(const UpdateArtifact& a);
Json notes_json(const std::vector<NoteGroup>& notes);

// Stored form: pretty, two-space indentation, members in declared order.
std::string stored_text(const UpdateState& s);
std::string stored_text(const LocalUpdateState& s);
std::string stored_text(const InstallRecord& r);

// bundle.json of an unpacked package: how the bundle describes itself. Each
// member is nullopt when missing or not a text; `is_object` is false when the
// text is not a JSON object at all.
struct BundleManifest {
    bool is_object = false;
    std::optional<std::string> identifier;
    std::optional<std::string> version;
    std::optional<std::string> executable;
};
BundleManifest parse_bundle_manifest(std::string_view text);

}  // namespace tavrin::update
