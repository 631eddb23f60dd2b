#pragma once
// The jobs' states of a test application, wired as the program wires them, and
// the context a command handler gets from the dispatcher.

#include "app/services.hpp"
#include "commands/context.hpp"

namespace tavrin::testkit {

struct WiredJobs : commands::JobStates {
    WiredJobs() { services::wire_job_states(*this); }
};

}  // namespace tavrin::testkit
