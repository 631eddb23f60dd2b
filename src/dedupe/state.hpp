#pragma once
// What duplicate fingerprinting keeps for itself: its flags, and a view of the
// running flag of the scan, beside which it never starts (wired by the
// composition root).

#include "lib/job_flags.hpp"

namespace tavrin::dedupe {

struct DedupeState {
    JobFlags flags;
    SharedFlag scan_running = new_job_flag();
};

}  // namespace tavrin::dedupe
