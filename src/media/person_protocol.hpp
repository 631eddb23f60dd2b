#pragma once
// The media route /person/<id>: a 128 x 128 portrait of a person, cut from the
// cached thumbnail of the cover face or of the best face, and kept as a file in
// <thumbs>/people so that later requests only read it back.

#include <cstdint>
#include <filesystem>
#include <string>

#include "shell/media.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::media {

void register_person_route();

shell::MediaResponse person_protocol_task(AppHandle& app, const shell::MediaRequest& request);

// "<person>-<face>-<asset>-v2.jpg"
std::string person_avatar_name(int64_t person_id, int64_t face_id, int64_t asset_id);
// Removes the person's other portraits; other persons' files and temporary files stay.
void prune_person_avatars(const std::filesystem::path& dir, int64_t person_id, int64_t face_id,
                          int64_t asset_id);

}  // namespace tavrin::media
