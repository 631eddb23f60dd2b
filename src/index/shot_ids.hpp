#pragma once
// The library's shot ids (media/photo_evidence.hpp), which the probe keeps in
// every photo's row.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "index/db.hpp"

namespace tavrin::index {

// Whether a photo of the library other than `asset_id` carries this shot id, or
// may carry it: a row the probe read before shot ids were kept, of the same make
// and model. A copy of the photo corrected alike (a date row of that asset
// whose first picture is `first_picture`) is the same shot, not another.
Result<bool> shot_id_elsewhere(Connection& conn, std::string_view shot, const std::optional<std::string>& make,
                               const std::optional<std::string>& model, int64_t asset_id,
                               const std::optional<std::string>& first_picture);

}  // namespace tavrin::index
