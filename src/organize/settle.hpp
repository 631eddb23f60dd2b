#pragma once
// Start-up's settling of organize runs and undos a crash interrupted: the one
// file each had in flight is finished or rolled back by what the disk shows,
// with the index following; a run's destinations become library folders as
// its end would have made them; the plan's history says what happened.

#include <cstdint>

#include "index/app_state.hpp"
#include "lib/error.hpp"

namespace tavrin::organize {

Status settle_plan_journal(AppState& state, int64_t now);

}  // namespace tavrin::organize
