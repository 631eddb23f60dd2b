#include "shell/embedded_assets.hpp"

namespace tavrin::shell {

// Replaced by the generated table once the front-end build is wired in.
const EmbeddedAsset* find_embedded_asset(std::string_view) {
    return nullptr;
}

}  // namespace tavrin::shell
