#pragma once
// Readers of the `kind` and `status` texts of asset rows. Unknown texts fall back
// to the harmless value (an image, an error) so a row written by a newer version
// still renders and still counts as not-ok.

#include <string_view>

namespace tavrin::media {

enum class AssetKind { Image, Video, LivePair };
enum class AssetStatus { Ok, Missing, Error };

// "video" and "live_pair" exactly; every other text is an image.
AssetKind asset_kind_code(std::string_view text);
// "ok" and "missing" exactly; every other text (including "error") is an error.
AssetStatus asset_status_code(std::string_view text);

}  // namespace tavrin::media
