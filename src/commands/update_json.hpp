#pragma once
// The answer forms of the updater's records: what the page sees of a check and
// of the download state. Kept free of the error header, like the records, so the
// fuzzing build can write what it reads.

#include <nlohmann/json.hpp>

#include "update/records.hpp"

namespace tavrin {
// The program's JSON type (lib/json.hpp).
using Json = nlohmann::ordered_json;
}  // namespace tavrin

namespace tavrin::commands {

Json update_status_json(const update::UpdateStatus& s);
Json update_state_json(const update::UpdateState& s);

}  // namespace tavrin::commands
