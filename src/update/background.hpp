#pragma once
// The daily update check in the background, started once by the set-up step.

#include "update/client.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::update {

// Starts the check loop on a detached thread; `app` outlives the process's work.
void spawn_update_check_task(AppHandle& app, UpdateAnnouncer announce);
// One pass of the loop (exposed for tests): checks when the last usable answer
// is at least a day old and updates.auto_check is on.
void update_check_pass(AppHandle& app, const UpdateAnnouncer& announce);

}  // namespace tavrin::update
