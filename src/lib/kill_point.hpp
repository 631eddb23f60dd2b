#pragma once
// Crash tests stop the process at chosen steps of a file operation. The variable
// TAVRIN_TEST_KILL_AT=<point>:<n> makes the process SIGKILL itself the n-th time
// it passes the named point; without it a pass costs one relaxed load.

#include <string_view>

namespace tavrin {

void kill_point(std::string_view point);

}  // namespace tavrin
