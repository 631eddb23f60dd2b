/*
 * Turns a face rectangle into compact JSON text and reads it back from an object or a four-number
 * array. A non-finite field is written as null, which the reader refuses, so such a box does not
 * survive the round trip.
 */
#include "domain/face_box.hpp"

#include <fmt/format.h>

#include <cmath>

#include "lib/json.hpp"

namespace tavrin::domain {

namespace {

std::string box_float_text(float v) {
    if (!std::isfinite(v)) return "null";
    return fmt::format("{}", v);
}

}  // namespace

std::string face_rect_text(const FaceRect& r) {
    // Doubled braces are fmt's escape for literal ones; the single pairs take the four numbers.
    return fmt::format(R"({{"x":{},"y":{},"width":{},"height":{}}})", box_float_text(r.x),
                       box_float_text(r.y), box_float_text(r.width), box_float_text(r.height));
}

std::optional<FaceRect> parse_face_rect(std::string_view text) {
    auto doc = parse_json_keep_duplicates(text);
    if (!doc) return std::nullopt;
    auto number = [](const Json& v) -> std::optional<float> {
        if (!v.is_number()) return std::nullopt;
        return static_cast<float>(v.get<double>());
    };
    FaceRect r;
    if (doc->is_array()) {
        if (doc->size() != 4) return std::nullopt;
        float* out[] = {&r.x, &r.y, &r.width, &r.height};
        for (std::size_t i = 0; i < 4; ++i) {
            auto v = number((*doc)[i]);
            if (!v) return std::nullopt;
            *out[i] = *v;
        }
        return r;
    }
    if (!doc->is_object()) return std::nullopt;
    const std::pair<const char*, float*> keys[] = {
        {"x", &r.x}, {"y", &r.y}, {"width", &r.width}, {"height", &r.height}};
    // Counts sightings per key: a second "x" makes its count 2 and is refused at once, while a key
    // that never came stays at 0 and fails the loop after this one.
    int seen[4] = {0, 0, 0, 0};
    for (auto it = doc->begin(); it != doc->end(); ++it) {
        for (std::size_t k = 0; k < 4; ++k) {
            if (it.key() != keys[k].first) continue;
            auto v = number(it.value());
            if (!v || ++seen[k] > 1) return std::nullopt;
            *keys[k].second = *v;
        }
    }
    for (int s : seen)
        if (s != 1) return std::nullopt;
    return r;
}

}  // namespace tavrin::domain
