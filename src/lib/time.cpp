/*
 * Reads the system clock, which can be set back, so a later call may return less.
 */
#include "lib/time.hpp"

#include <chrono>

namespace tavrin {

int64_t now_unix_secs() {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch())
                    .count();
    return secs < 0 ? 0 : static_cast<int64_t>(secs);
}

}  // namespace tavrin
