#pragma once
#include <string_view>

namespace tavrin::shell {

// The Content-Security-Policy header value sent with the page.
std::string_view page_security_policy();

}  // namespace tavrin::shell
