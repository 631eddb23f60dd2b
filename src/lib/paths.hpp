#pragma once
// Per-user folders of the application identifier "com.tavrin.app", resolved the
// XDG way, and the folder the executable runs from.

#include <filesystem>

#include "lib/error.hpp"

namespace tavrin::paths {

inline constexpr const char* kAppIdentifier = "com.tavrin.app";

// $XDG_DATA_HOME/com.tavrin.app (default ~/.local/share/com.tavrin.app).
Result<std::filesystem::path> app_data_dir();
// $XDG_CACHE_HOME/com.tavrin.app (default ~/.cache/com.tavrin.app).
Result<std::filesystem::path> app_cache_dir();
// <data>/logs.
Result<std::filesystem::path> app_log_dir();
// The folder of bundled resources: <exe dir>/../share/tavrin.
Result<std::filesystem::path> resource_dir();
// The running executable's path (from /proc/self/exe).
Result<std::filesystem::path> current_exe();
// The user's home folder ($HOME, else the password database).
Result<std::filesystem::path> home_dir();

}  // namespace tavrin::paths
