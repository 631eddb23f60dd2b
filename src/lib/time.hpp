#pragma once
#include <cstdint>

namespace tavrin {

// Whole seconds since the Unix epoch; 0 when the clock reads earlier than that.
int64_t now_unix_secs();

}  // namespace tavrin
