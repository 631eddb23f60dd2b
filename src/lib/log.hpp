#pragma once
// The one logging facade. Every message names its target, the module path of the
// code that logs (`tavrin_lib::index::migrations`); the target is the logger name.
// Only <fmt/core.h> here, so that logging stays cheap to include everywhere.

#include <fmt/core.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tavrin::log {

enum class Level { Trace, Debug, Info, Warn, Error };

// Standard output plus "tavrin.log" in `log_dir` (2 MiB, seven dated files kept),
// level Info, local time. Before this runs, messages go to standard error only.
void init(const std::filesystem::path& log_dir);
// Flushes and closes the file.
void shutdown();

void write(Level level, std::string_view target, std::string_view message);

template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Info, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Warn, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Error, target, fmt::format(f, std::forward<Args>(args)...));
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
    write(Level::Debug, target, fmt::format(f, std::forward<Args>(args)...));
}

// Rotation rule of the log file, exposed for tests: the file `base.log` in `dir`
// is moved to a dated name once it has reached `max_bytes`; at most `keep` dated
// files remain.
struct RotationPolicy {
    std::uintmax_t max_bytes = 0x200000;
    std::size_t keep = 7;
};
void set_rotation_policy_for_tests(RotationPolicy p);

}  // namespace tavrin::log
