#include "shell/security_policy.hpp"

#include <string>

#include "shell/embedded_assets.hpp"

namespace tavrin::shell {

namespace {

// The page, its media routes, its command endpoint and its event stream all
// share the bridge's origin, so 'self' covers what custom schemes covered
// elsewhere. The only outside origins are the map's three tile servers (street,
// satellite, terrain), and for images only.
constexpr const char* kTileOrigins =
    "https://tile.openstreetmap.org https://server.arcgisonline.com "
    "https://*.tile.opentopomap.org";

std::string build_policy() {
    std::string p;
    p += "default-src 'self'";
    p += "; img-src 'self' data: blob: ";
    p += kTileOrigins;
    p += "; media-src 'self' data: blob:";
    p += "; style-src 'self' 'unsafe-inline'";
    p += "; font-src 'self' data:";
    p += "; connect-src 'self'";
    p += "; frame-ancestors 'none'";  // no other page may frame this one
    p += "; script-src 'self'";
    if (auto hashes = embedded_inline_script_hashes(); !hashes.empty()) {
        p += ' ';
        p += hashes;
    }
    return p;
}

}  // namespace

std::string_view page_security_policy() {
    static const std::string policy = build_policy();
    return policy;
}

}  // namespace tavrin::shell
