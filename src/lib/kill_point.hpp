#pragma once
// Crash tests stop the process at chosen steps of a file operation. The variable
// TAVRIN_TEST_KILL_AT=<point>:<n> makes the process SIGKILL itself the n-th time
// it passes the named point; without it a pass costs one relaxed load.

#include <functional>
#include <string_view>

namespace tavrin {

void kill_point(std::string_view point);

// Tests only: `observer` is called at every pass of every point, on the thread
// that passes it and before any kill, so that a test can change the disk at an
// exact step of a file operation; an empty one removes it. Set it while no file
// operation runs.
void set_kill_point_observer_for_tests(std::function<void(std::string_view)> observer);

}  // namespace tavrin
