#pragma once
// The image-and-text embedding model on disk: where its folder is, whether it is
// complete, which export of each encoder to load, its tokenizer, the 64 token ids
// of a text, the embedding read out of an inference result, and the signed-byte
// form in which embeddings are stored and compared.

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/error.hpp"

namespace tavrin::themes {

class Tokenizer;

inline constexpr std::string_view kThemeModelName = "siglip2-base-patch16-256";
inline constexpr int kThemeModelVersion = 1;
inline constexpr std::string_view kThemeModelDirEnv = "PHOTO_ORGANIZER_THEME_MODEL_DIR";
inline constexpr std::array<std::string_view, 2> kVisionModelFiles = {"vision_model_quantized.onnx",
                                                                      "vision_model.onnx"};
inline constexpr std::array<std::string_view, 2> kTextModelFiles = {"text_model_quantized.onnx",
                                                                    "text_model.onnx"};
inline constexpr std::string_view kTokenizerFile = "tokenizer.json";
inline constexpr std::size_t kTokenCount = 64;

// The folder among: the environment variable, <resources>/models/<name>,
// <data>/models/<name>, the first complete one; otherwise Unsupported naming the
// data candidate. Resolved again at every call. `resources` and `data` are the
// two bases (nullopt: not resolvable), injectable for tests.
Result<std::filesystem::path> theme_model_dir();
Result<std::filesystem::path> theme_model_dir_in(
    const std::optional<std::filesystem::path>& resources,
    const Result<std::filesystem::path>& data);
// The data candidate (where a later install is looked for), or the resolver's error.
Result<std::filesystem::path> theme_model_data_candidate();

bool theme_model_complete(const std::filesystem::path& dir);
Result<std::filesystem::path> first_existing_model_file(const std::filesystem::path& dir,
                                                        std::string_view preferred,
                                                        std::string_view fallback);
// (text encoder file, tokenizer.json).
Result<std::pair<std::filesystem::path, std::filesystem::path>> tokenizer_json_path(
    const std::filesystem::path& dir);

// The tokenizer, or the reader's text (callers wrap it in their own words).
std::expected<std::shared_ptr<const Tokenizer>, std::string> load_tokenizer(
    const std::filesystem::path& path);

// Exactly 64 ids: padded with 0, or cut to 63 followed by 1.
Result<std::array<int64_t, kTokenCount>> tokenize_fixed_64(const Tokenizer& tokenizer,
                                                           std::string_view text);

// One output of an inference run as the runtime gave it: its name, and its values
// when they could be read as 32-bit floats (else the runtime's text).
struct ModelOutput {
    std::string name;
    std::optional<std::vector<float>> values;
    std::string read_error;
};
// The embedding: "pooler_output", else "image_embeds", else "text_embeds", else
// the first output.
Result<std::vector<float>> model_output_vector(std::span<const ModelOutput> outputs);

struct QuantizedVector {
    std::vector<int8_t> bytes;
    float scale = 1.0f;
};
// None for an empty or non-finite vector.
std::optional<QuantizedVector> quantize_embedding_i8(std::span<const float> values);

}  // namespace tavrin::themes
