/*
 * Maps texts to enum values by exact, case-sensitive comparison, so "Video" reads as an image and
 * "OK" as an error.
 */
#include "media/asset_codes.hpp"

namespace tavrin::media {

AssetKind asset_kind_code(std::string_view text) {
    if (text == "video") return AssetKind::Video;
    if (text == "live_pair") return AssetKind::LivePair;
    return AssetKind::Image;
}

AssetStatus asset_status_code(std::string_view text) {
    if (text == "ok") return AssetStatus::Ok;
    if (text == "missing") return AssetStatus::Missing;
    return AssetStatus::Error;
}

}  // namespace tavrin::media
