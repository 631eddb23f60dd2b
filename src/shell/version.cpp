/*
 * Reads the version at run time from the loaded WebKitGTK library, as major.minor.micro.
 */
#include "shell/version.hpp"

#include <fmt/format.h>
#include <webkit2/webkit2.h>

namespace tavrin::shell {

std::string shell_version() {
    return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(),
                       webkit_get_micro_version());
}

}  // namespace tavrin::shell
