#pragma once
// The box of one detected face in fractions of its photo's width and height, and
// its stored text (the column bbox_json of faces). Free of the inference and
// image code, so that the reader can be fuzzed on its own.

#include <optional>
#include <string>
#include <string_view>

namespace tavrin::domain {

struct FaceRect {
    float x = 0, y = 0, width = 0, height = 0;
    bool operator==(const FaceRect&) const = default;
};

// {"x":..,"y":..,"width":..,"height":..} with each float in its shortest
// round-trip form, null when not finite.
std::string face_rect_text(const FaceRect& r);
// An object with the four keys once each (other keys ignored), or an array of
// exactly four numbers; surrounding white space is fine, anything else is not.
std::optional<FaceRect> parse_face_rect(std::string_view text);

}  // namespace tavrin::domain
