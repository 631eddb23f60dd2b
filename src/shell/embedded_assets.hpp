#pragma once
// The front end's built files, compressed at build time and carried in the
// executable.

#include <cstddef>
#include <string_view>

namespace tavrin::shell {

struct EmbeddedAsset {
    std::string_view path;              // "/index.html", "/assets/index-abc.js"
    std::string_view content_type;      // "text/html; charset=utf-8"
    std::string_view content_encoding;  // "gzip", or empty when stored as is
    std::string_view bytes;
};

// nullptr when no such file was embedded. "/" is served as "/index.html".
const EmbeddedAsset* find_embedded_asset(std::string_view path);

// The script-src hash sources ('sha256-...', space-separated) of the inline
// scripts of the embedded index.html; empty when it has none.
std::string_view embedded_inline_script_hashes();

}  // namespace tavrin::shell
