#pragma once
// What the scan keeps for itself: its flags. The jobs that must not run beside a
// scan hold a view of its running flag, wired by the composition root.

#include "lib/job_flags.hpp"

namespace tavrin::scan {

struct ScanState {
    JobFlags flags;
};

}  // namespace tavrin::scan
