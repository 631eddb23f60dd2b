#pragma once

namespace tavrin {

// The version this build calls itself; updates compare against it.
inline constexpr const char* kAppVersion = "0.1.4";

}  // namespace tavrin
