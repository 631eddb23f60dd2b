#pragma once
// The route /face/<id>: a 128 x 128 JPEG of one detected face, cut from its
// photo's cached thumbnail, revalidated cheaply through an entity tag.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "media/face_text.hpp"
#include "shell/media.hpp"

namespace tavrin::media {

// The entity tag of a face row: "\"<16 hex>\"".
std::string face_entity_tag(int64_t face_id, int64_t asset_id, int64_t mtime,
                            std::string_view bbox_json);

shell::MediaResponse face_protocol_task(AppHandle& app, const shell::MediaRequest& request);

void register_face_route();

}  // namespace tavrin::media
