#pragma once
// Views of the running flags of the jobs that read every file, beside which the
// trash neither deletes nor restores (wired by the composition root).

#include "lib/job_flags.hpp"

namespace tavrin::trash {

struct TrashState {
    SharedFlag scan_running = new_job_flag();
    SharedFlag dedupe_running = new_job_flag();
};

}  // namespace tavrin::trash
