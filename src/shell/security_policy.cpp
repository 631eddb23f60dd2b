#include "shell/security_policy.hpp"

namespace tavrin::shell {

std::string_view page_security_policy() {
    return "default-src 'self'; img-src 'self' data: blob:; media-src 'self' blob:; style-src "
           "'self' 'unsafe-inline'";
}

}  // namespace tavrin::shell
