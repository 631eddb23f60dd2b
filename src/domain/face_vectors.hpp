#pragma once
// Feature vectors of faces: unit length, their centroid, the stored byte form,
// and the grouping of a library's faces into clusters (one label per face).

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::domain {

// The tag stored beside every centroid and face vector of the current recogniser.
inline constexpr std::string_view kFaceModelTag = "opencv_sface_2021dec";

// Scales to unit length in place. False (values unchanged) for an empty vector or
// a norm that is not finite or at most 2^-23. The sum of squares runs in single
// precision, in order, each square rounded before it is added.
bool l2_normalize(std::span<float> v);

// The element-wise sum of the vectors, normalised; none for no vectors, an empty
// first vector, unequal lengths or a sum that cannot be normalised.
std::optional<std::vector<float>> cluster_centroid(std::span<const std::vector<float>> vectors);

// 4 little-endian bytes per float, in order.
std::string f32_blob(std::span<const float> v);
// The reverse; none for an empty blob or one whose length is not a multiple of 4.
std::optional<std::vector<float>> f32_from_blob(std::span<const uint8_t> blob);

// One label per vector (-1 noise, 0, 1, ... clusters by first member), or the
// Internal error the face index reports. n = 0 gives no labels and n = 1 [-1].
Result<std::vector<int32_t>> cluster_faces(std::span<const std::vector<float>> vectors);

}  // namespace tavrin::domain
