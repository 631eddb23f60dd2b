#pragma once
// The text forms around a face: its box as stored in the library, and the id in
// a face or person image request. Free of the inference and image code, so that
// the readers can be fuzzed on their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "domain/face_box.hpp"

namespace tavrin::media {

// The face box and its stored text live with the other face data.
using domain::FaceRect;
using domain::face_rect_text;
using domain::parse_face_rect;

// Every leading "/" removed, then one signed decimal 64-bit id of at least 1 and
// nothing else.
std::optional<int64_t> parse_request_id(std::string_view path);

}  // namespace tavrin::media
