#pragma once
// What a command handler works with: the application handle, the library, and
// the states the jobs keep for themselves. The dispatcher hands it over only
// when the library's state is there, so a handler uses it without a check.

#include "dedupe/state.hpp"
#include "faces/state.hpp"
#include "folders/state.hpp"
#include "index/app_state.hpp"
#include "lib/app.hpp"
#include "lib/job_flags.hpp"
#include "organize/batch_gate.hpp"
#include "scan/state.hpp"
#include "themes/state.hpp"
#include "trash/state.hpp"

namespace tavrin::commands {

// One per application, built and wired by the composition root (each job's
// views of the others' running flags point at those jobs' own flags), and
// alive until the process ends.
struct JobStates {
    JobStates() = default;
    JobStates(const JobStates&) = delete;
    JobStates& operator=(const JobStates&) = delete;

    scan::ScanState scan;
    // The search of the disks for photo folders (roots_discover), whose code
    // lives with its command.
    JobFlags discover;
    dedupe::DedupeState dedupe;
    faces::FaceState faces;
    themes::ThemeState themes;
    organize::BatchGate batch;
    trash::TrashState trash;
    folders::FolderState folders;
};

struct Context {
    AppHandle& app;
    AppState& state;
    JobStates& jobs;
};

}  // namespace tavrin::commands
