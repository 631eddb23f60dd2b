/*
 * Locates the model directory and converts data on its way into and out of the models. The search
 * tries an environment setting, the resource directory and the application data directory, and
 * takes the first that holds a complete set of files. For the index job, text becomes a
 * fixed-length id array, a model run's outputs are reduced to one vector, and an embedding is
 * packed into signed bytes with a scale. No result is cached here, so each lookup examines the
 * disk again.
 */
#include "themes/model_files.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "lib/paths.hpp"
#include "themes/tokenizer.hpp"

namespace tavrin::themes {

namespace fs = std::filesystem;

namespace {

// The error_code overload turns a missing or unreadable path into false instead of an exception.
bool is_regular(const fs::path& p) {
    std::error_code ec;
    return fs::is_regular_file(p, ec);  // follows symbolic links
}

fs::path models_under(const fs::path& base) {
    return base / "models" / std::string(kThemeModelName);
}

}  // namespace

bool theme_model_complete(const fs::path& dir) {
    // Either of the two file names will do for each model, whereas the tokenizer has a single
    // accepted name.
    auto any = [&](const auto& pair) {
        return is_regular(dir / pair[0]) || is_regular(dir / pair[1]);
    };
    return any(kVisionModelFiles) && any(kTextModelFiles) && is_regular(dir / kTokenizerFile);
}

Result<fs::path> theme_model_dir_in(const std::optional<fs::path>& resources,
                                    const Result<fs::path>& data) {
    // An unset, empty or incomplete setting is passed over without an error. The std::string
    // supplies the terminating zero getenv needs.
    if (const char* env = std::getenv(std::string(kThemeModelDirEnv).c_str()); env && *env) {
        fs::path p(env);
        if (theme_model_complete(p)) return p;
    }
    if (resources) {
        fs::path p = models_under(*resources);
        if (theme_model_complete(p)) return p;
    }
    // The data directory's error matters only now, so it cannot hide a model found in an earlier
    // place.
    if (!data) return fail(to_internal_error(data.error().text()));
    fs::path p = models_under(*data);
    if (theme_model_complete(p)) return p;
    return fail(AppError::unsupported(fmt::format(
        "分类模型未安装。请把 SigLIP 2 的 vision/text ONNX 和 tokenizer.json 放到 {}，或运行 "
        "scripts/download-theme-model.sh",
        p.string())));
}

Result<fs::path> theme_model_dir() {
    std::optional<fs::path> resources;
    // Without a resource directory the optional stays empty and that step is skipped.
    if (auto r = paths::resource_dir()) resources = *r;
    return theme_model_dir_in(resources, paths::app_data_dir());
}

// Gives the place under the data directory whether or not a model is there.
Result<fs::path> theme_model_data_candidate() {
    auto data = paths::app_data_dir();
    if (!data) return fail(to_internal_error(data.error().text()));
    return models_under(*data);
}

Result<fs::path> first_existing_model_file(const fs::path& dir, std::string_view preferred,
                                           std::string_view fallback) {
    for (auto name : {preferred, fallback})
        if (is_regular(dir / name)) return dir / name;
    return fail(
        AppError::unsupported(fmt::format("分类模型文件缺失：{} / {}", preferred, fallback)));
}

Result<std::pair<fs::path, fs::path>> tokenizer_json_path(const fs::path& dir) {
    auto model = first_existing_model_file(dir, kTextModelFiles[0], kTextModelFiles[1]);
    if (!model) return fail(model.error());
    fs::path tok = dir / kTokenizerFile;
    if (!is_regular(tok)) return fail(AppError::unsupported("主题模型缺少 tokenizer.json"));
    return std::make_pair(*model, tok);
}

std::expected<std::shared_ptr<const Tokenizer>, std::string> load_tokenizer(const fs::path& path) {
    std::string error;
    auto t = Tokenizer::from_file(path, error);
    if (!t) return std::unexpected(error);
    return std::shared_ptr<const Tokenizer>(std::move(t));
}

Result<std::array<int64_t, kTokenCount>> tokenize_fixed_64(const Tokenizer& tokenizer,
                                                           std::string_view text) {
    std::vector<uint32_t> ids;
    std::string error;
    if (!tokenizer.encode(text, ids, error))
        return fail(AppError::internal(fmt::format("主题文本分词失败：{}", error)));
    // Starts as zeros, so a short text is padded: 5 ids fill slots 0 to 4 and the rest stay 0.
    std::array<int64_t, kTokenCount> out{};
    for (std::size_t i = 0; i < ids.size() && i < kTokenCount; ++i)
        out[i] = static_cast<int64_t>(ids[i]);
    // A text that was cut has its last kept id replaced by 1; one of exactly kTokenCount ids is
    // left as it is.
    if (ids.size() > kTokenCount) out[kTokenCount - 1] = 1;
    return out;
}

Result<std::vector<float>> model_output_vector(std::span<const ModelOutput> outputs) {
    if (outputs.empty()) return fail(AppError::internal("主题模型输出为空"));
    const ModelOutput* chosen = nullptr;
    // The names form the outer loop, so their order decides and not the order of the outputs. With
    // no match, the first output is used.
    for (std::string_view name : {"pooler_output", "image_embeds", "text_embeds"}) {
        for (const auto& o : outputs)
            if (o.name == name) {
                chosen = &o;
                break;
            }
        if (chosen) break;
    }
    if (!chosen) chosen = &outputs.front();
    if (!chosen->values)
        return fail(
            AppError::internal(fmt::format("主题模型输出读取失败：{}", chosen->read_error)));
    if (chosen->values->empty()) return fail(AppError::internal("主题模型输出为空"));
    return *chosen->values;
}

std::optional<QuantizedVector> quantize_embedding_i8(std::span<const float> values) {
    if (values.empty()) return std::nullopt;
    // Checked before the maximum is taken, because NaN does not compare and could slip through
    // std::max.
    for (float v : values)
        if (!std::isfinite(v)) return std::nullopt;
    float m = 0.0f;
    for (float v : values) m = std::max(m, std::fabs(v));
    QuantizedVector q;
    q.bytes.assign(values.size(), 0);
    // All zeros would give a scale of 0 and a division by it below; a scale of 1 still restores
    // the zeros.
    if (m == 0.0f) {
        q.scale = 1.0f;
        return q;
    }
    // The largest magnitude maps to 127: for {0.25, -1} the scale is 1/127, and the bytes are 32
    // (from 31.75) and -127. A byte times the scale gives back roughly the value.
    q.scale = m / 127.0f;
    for (std::size_t i = 0; i < values.size(); ++i) {
        float r = std::round(values[i] / q.scale);  // halves away from zero
        q.bytes[i] = static_cast<int8_t>(std::clamp(r, -127.0f, 127.0f));
    }
    return q;
}

}  // namespace tavrin::themes
