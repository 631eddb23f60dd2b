/*
 * Scales and sums face vectors, converts them to and from bytes, and labels them by density
 * clustering. The centroid needs no division by the count, because l2_normalize rescales the sum
 * anyway. For clustering, the vectors are checked, laid row after row in one flat array and handed
 * to hdbscan, whose failure is wrapped in an internal error.
 */
#include "domain/face_vectors.hpp"

#include <bit>
#include <cmath>
#include <cstring>

#include <fmt/format.h>

#include "domain/hdbscan.hpp"

namespace tavrin::domain {

bool l2_normalize(std::span<float> v) {
    if (v.empty()) return false;
    float sum = -0.0f;
    for (float x : v) {
        // volatile also keeps the multiply and add from being fused into one rounding, which could
        // change the last bits.
        volatile float sq = x * x;  // rounded to single precision before the add
        sum += sq;
    }
    float norm = std::sqrt(sum);
    // Tested before any element is written, so a refused vector keeps its values.
    if (!std::isfinite(norm) || !(norm > 1.1920929e-7f)) return false;
    for (float& x : v) x = x / norm;
    return true;
}

std::optional<std::vector<float>> cluster_centroid(std::span<const std::vector<float>> vectors) {
    if (vectors.empty() || vectors.front().empty()) return std::nullopt;
    std::vector<float> sum(vectors.front().size(), 0.0f);
    for (const auto& v : vectors) {
        if (v.size() != sum.size()) return std::nullopt;
        for (std::size_t i = 0; i < v.size(); ++i) sum[i] += v[i];
    }
    // Opposed vectors can cancel: {1, 0} and {-1, 0} sum to zero, which has no direction.
    if (!l2_normalize(sum)) return std::nullopt;
    return sum;
}

std::string f32_blob(std::span<const float> v) {
    std::string out(v.size() * 4, '\0');
    for (std::size_t i = 0; i < v.size(); ++i) {
        uint32_t bits = std::bit_cast<uint32_t>(v[i]);
        // Shifting makes the byte order independent of the host: 1.0f has the bits 0x3f800000 and
        // is stored as 00 00 80 3f.
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xff);
    }
    return out;
}

std::optional<std::vector<float>> f32_from_blob(std::span<const uint8_t> blob) {
    if (blob.empty() || blob.size() % 4 != 0) return std::nullopt;
    std::vector<float> out(blob.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= uint32_t(blob[i * 4 + b]) << (8 * b);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

Result<std::vector<int32_t>> cluster_faces(std::span<const std::vector<float>> vectors) {
    const std::size_t n = vectors.size();
    if (n == 0) return std::vector<int32_t>{};
    const std::size_t dim = vectors.front().size();
    if (dim == 0) return fail(AppError::internal("人脸特征为空"));
    for (const auto& v : vectors)
        if (v.size() != dim) return fail(AppError::internal("人脸特征维度不一致"));
    for (const auto& v : vectors)
        for (float x : v)
            if (!std::isfinite(x)) return fail(AppError::internal("人脸特征包含非有限值"));
    if (n == 1) return std::vector<int32_t>{-1};

    std::vector<float> flat;
    flat.reserve(n * dim);
    for (const auto& v : vectors) flat.insert(flat.end(), v.begin(), v.end());
    HdbscanParams params;
    // For two faces this gives 2, yet both still come out as noise, since hdbscan never selects
    // the root cluster.
    params.min_cluster_size = std::min<std::size_t>(n, 3);
    params.min_samples = 2;
    auto labels = hdbscan(flat, dim, params);
    if (!labels)
        return fail(AppError::internal(fmt::format("人脸聚类失败：{}", labels.error().text())));
    if (labels->size() != n) return fail(AppError::internal("人脸聚类返回的标签数量不一致"));
    return labels;
}

}  // namespace tavrin::domain
