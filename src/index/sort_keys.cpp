#include "index/sort_keys.hpp"

namespace tavrin::index {

// The sort-key rules arrive with the asset queries; until then there is nothing to do.
Status refresh_sort_keys(Connection&, std::optional<int32_t>) {
    return {};
}

}  // namespace tavrin::index
