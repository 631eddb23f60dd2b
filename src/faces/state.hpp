#pragma once
// What the face index keeps for itself: its flags, and views of the running
// flags of the work it never starts beside (wired by the composition root).

#include "lib/job_flags.hpp"

namespace tavrin::faces {

struct FaceState {
    JobFlags flags;
    SharedFlag scan_running = new_job_flag();
    SharedFlag batch_busy = new_job_flag();
    SharedFlag dedupe_running = new_job_flag();
    SharedFlag themes_running = new_job_flag();
};

}  // namespace tavrin::faces
