#pragma once
// Views of the running flags of the jobs that read every file, beside which no
// folder is renamed (wired by the composition root).

#include "lib/job_flags.hpp"

namespace tavrin::folders {

struct FolderState {
    SharedFlag scan_running = new_job_flag();
    SharedFlag dedupe_running = new_job_flag();
};

}  // namespace tavrin::folders
