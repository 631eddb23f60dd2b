#pragma once
// Faces in one thumbnail: detection on a 640-pixel letterbox, alignment of each
// face onto a 112-pixel crop by its five landmarks, and a 128-value recognition
// vector of unit length per face. Also the face box's stored text form, the
// 128-pixel face image cut from a thumbnail, and where the model files live.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "media/face_text.hpp"
#include "media/thumb_render.hpp"

namespace tavrin::media {

inline constexpr const char* kFaceDetectorFile = "face_detection_yunet_2023mar.onnx";
inline constexpr const char* kFaceRecognizerFile = "face_recognition_sface_2021dec_int8.onnx";
inline constexpr int kFaceInputSide = 640;
inline constexpr float kFaceScoreThreshold = 0.8f;
inline constexpr float kFaceOverlapThreshold = 0.3f;
inline constexpr float kFaceMinSide = 24.0f;
inline constexpr int kFaceCropSide = 112;
inline constexpr std::size_t kFaceEmbeddingLen = 128;
inline constexpr int kFaceAvatarSide = 128;

struct FaceDetection {
    std::vector<float> embedding;  // empty until embedded, then 128 values of unit length
    FaceRect rect;
    std::array<float, 10> landmarks{};  // five (x, y) points, fractions, not clamped
    float score = 0;
};

// --- steps of detect_and_embed_faces, open for tests ---

// The letterbox size for a W x H picture: the long side fitted to 640.
struct LetterboxSize {
    uint32_t width = 0, height = 0;
};
LetterboxSize face_letterbox_size(uint32_t w, uint32_t h);

// The four outputs of one stride, as flat arrays.
struct StrideOutputs {
    std::span<const float> cls, obj, bbox, kps;
};
// Candidates of the three strides (8, 16, 32) in stride, then row-major cell order.
// Fails with "人脸检测输出尺寸与模型不匹配" when an array is shorter than its grid.
Result<std::vector<FaceDetection>> decode_face_candidates(
    const std::array<StrideOutputs, 3>& strides, uint32_t w, uint32_t h, LetterboxSize box);
// By score, highest first (stable); drops a candidate whose overlap with a kept
// face is above 0.3.
std::vector<FaceDetection> suppress_overlapping_faces(std::vector<FaceDetection> candidates);
// Drops faces narrower or lower than 24 pixels of the W x H picture.
std::vector<FaceDetection> drop_small_faces(std::vector<FaceDetection> faces, uint32_t w,
                                            uint32_t h);
// The inverse similarity transform (crop pixel -> picture pixel) as [a, b, c; d, e, f].
Result<std::array<double, 6>> face_alignment_inverse(const std::array<float, 10>& landmarks,
                                                     uint32_t w, uint32_t h);
// The 112 x 112 RGB crop sampled bilinearly through `inverse`; outside is black.
RgbImage warp_face(const RgbImage& picture, const std::array<double, 6>& inverse);
// Checks the length (128) and normalises.
Result<std::vector<float>> face_embedding_from(std::span<const float> fc1);

// --- model sessions ---

// One detector and one recogniser session, used by one thread at a time.
class FaceModels {
  public:
    FaceModels(FaceModels&&) noexcept;
    FaceModels& operator=(FaceModels&&) noexcept;
    ~FaceModels();
    struct Impl;
    explicit FaceModels(std::unique_ptr<Impl> impl);
    Impl& impl() { return *impl_; }

  private:
    std::unique_ptr<Impl> impl_;
};

// Both sessions from `dir`, two intra-op threads each, all graph optimisations.
Result<FaceModels> load_face_models(const std::filesystem::path& dir);

// The faces of one thumbnail's bytes, by score, highest first.
Result<std::vector<FaceDetection>> detect_and_embed_faces(FaceModels& models,
                                                          std::string_view bytes);

// --- pictures ---

// Decodes image bytes (format from the content) into 8-bit RGB.
Result<RgbImage> decode_rgb(std::string_view bytes);
// The square around the box (1.9 times its larger side, kept inside the picture).
struct AvatarSquare {
    uint32_t left = 0, top = 0, side = 0;
};
Result<AvatarSquare> face_avatar_square(uint32_t w, uint32_t h, const FaceRect& rect);
// That square resized to 128 x 128 with Lanczos3.
Result<RgbImage> crop_face_avatar(const RgbImage& picture, const FaceRect& rect);

}  // namespace tavrin::media
