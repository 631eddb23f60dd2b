/*
 * Works out folder paths by joining fixed names onto a base taken from the environment, the
 * password database or the running executable. An error in finding the base is handed on
 * unchanged. Nothing here creates a folder or checks that it exists.
 */
#include "lib/paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace tavrin::paths {
namespace fs = std::filesystem;

Result<fs::path> home_dir() {
    // An empty HOME counts as unset.
    if (const char* h = std::getenv("HOME"); h && *h) return fs::path(h);
    if (passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && *pw->pw_dir)
        return fs::path(pw->pw_dir);
    return fail(AppError::internal("unknown path"));
}

static Result<fs::path> xdg_base(const char* var, const char* fallback) {
    // A relative value is ignored, as the XDG specification asks.
    if (const char* v = std::getenv(var); v && *v && fs::path(v).is_absolute()) return fs::path(v);
    auto home = home_dir();
    if (!home) return fail(home.error());
    return *home / fallback;
}

Result<fs::path> app_data_dir() {
    auto base = xdg_base("XDG_DATA_HOME", ".local/share");
    if (!base) return base;
    return *base / kAppIdentifier;
}

Result<fs::path> app_cache_dir() {
    auto base = xdg_base("XDG_CACHE_HOME", ".cache");
    if (!base) return base;
    return *base / kAppIdentifier;
}

Result<fs::path> app_log_dir() {
    auto data = app_data_dir();
    if (!data) return data;
    return *data / "logs";
}

Result<fs::path> current_exe() {
    std::error_code ec;
    auto p = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return fail(AppError::io(ec));
    return p;
}

Result<fs::path> resource_dir() {
    auto exe = current_exe();
    if (!exe) return exe;
    // Two steps up drop the file name and its folder: /opt/x/bin/tavrin gives /opt/x/share/tavrin.
    return exe->parent_path().parent_path() / "share" / "tavrin";
}

}  // namespace tavrin::paths
