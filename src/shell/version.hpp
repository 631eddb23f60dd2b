#pragma once
#include <string>

namespace tavrin::shell {

// Version text of the desktop shell in use: the WebKitGTK the window runs on.
std::string shell_version();

}  // namespace tavrin::shell
