#pragma once
// What the start-up needs of subsystems that are built later: the place-name
// refresh, the update check and the record of the last installation, the theme
// model folder, the query text encoder holder and the wiring of the jobs'
// states. Each subsystem replaces its
// entry here when it lands; until then the entries keep the empty initial values.

#include <filesystem>
#include <memory>
#include <vector>

#include "commands/context.hpp"
#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin {
class AppHandle;
struct QueryTextTower;
}
namespace tavrin::shell {
class EventLoop;
}

namespace tavrin::services {

// The image and text model folder, or an error when no model is installed.
Result<std::filesystem::path> theme_model_dir();
std::shared_ptr<QueryTextTower> init_query_text_tower(const std::filesystem::path& model_dir);
// Points each job's views of the other jobs' running flags at those jobs' own
// flags: which work never starts beside which is decided here, in one place.
void wire_job_states(commands::JobStates& jobs);
// Registers the handlers of the media routes (thumb, live, video, edit, person,
// face) with shell::register_media_route; runs before the bridge serves.
void register_media_routes();
// One kind of journal of work on a user's files, and how start-up settles what
// a crash left of it: the file in flight is finished where it can be and rolled
// back where it cannot, with the index following; what the user started gets a
// note in the page's history; everything is logged. A settler sweeps the
// temporary files its open rows name.
struct JournalSettler {
    const char* kind;
    Status (*settle)(AppState& state, int64_t now);
};

// Every journal kind adds its settler to this list (src/app/services.cpp); they
// run in its order, once, before any command is served.
const std::vector<JournalSettler>& journal_settlers();

// Runs every settler; failures are logged and start-up goes on.
void settle_open_journals(AppState& state);
// Place-name refresh, periodic update check, then (synchronously) the settling
// of the last installation's record. Tasks reach the state, emit their events and
// end the application through `app`, which outlives them until the process ends.
void start_background_work(AppHandle& app, shell::EventLoop& loop);
// The place-name refresh of every launch, so that an upgraded table or GPS read
// since the last run gets its places without the user asking.
void spawn_places_refresh_at_startup(AppHandle& app);

}  // namespace tavrin::services
