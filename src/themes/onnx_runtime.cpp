// The binding of the theme sessions to the program's inference layer.
#include <memory>

#include "media/inference.hpp"
#include "themes/runtime.hpp"

namespace tavrin::themes {

namespace {

namespace inf = media::inference;

// Load leaves the switch and shares the final return, so a value outside the four listed steps is
// also reported as Load.
LoadStep step_of(inf::SetupStep s) {
    switch (s) {
        case inf::SetupStep::CreateOptions:
            return LoadStep::Options;
        case inf::SetupStep::Optimisation:
            return LoadStep::Optimisation;
        case inf::SetupStep::Threads:
            return LoadStep::Threads;
        case inf::SetupStep::Load:
            break;
    }
    return LoadStep::Load;
}

// Keeps two kinds of trouble apart. A failed run becomes a RunFailure whose flag tells input
// errors from the rest, which encode_query_text uses to choose its message. A tensor that cannot
// be read as floats does not fail the run: it is kept with empty values and its error text.
RunResult outputs_of(std::expected<inf::Outputs, inf::RunError> run) {
    if (!run)
        return std::unexpected(
            RunFailure{run.error().kind == inf::RunError::Kind::Input, run.error().text});
    std::vector<ModelOutput> out;
    for (auto& t : run->tensors) {
        ModelOutput o{t.name, std::nullopt, {}};
        auto floats = t.as_floats();
        if (floats)
            o.values = std::vector<float>(floats->begin(), floats->end());
        else
            o.read_error = floats.error();
        out.push_back(std::move(o));
    }
    return out;
}

class OrtText final : public TextSession {
  public:
    explicit OrtText(inf::Session s) : s_(std::move(s)) {}
    RunResult run_input_ids(std::span<const int64_t> ids, int64_t rows) override {
        // `ids` must hold rows * 64 values, row after row: the 30 sample phrases arrive as 1920
        // ids with shape {30, 64}.
        inf::InputTensor in{"input_ids", {rows, 64}, ids};
        return outputs_of(s_.run(std::span<const inf::InputTensor>(&in, 1)));
    }

  private:
    inf::Session s_;
};

class OrtVision final : public VisionSession {
  public:
    explicit OrtVision(inf::Session s) : s_(std::move(s)) {}
    RunResult run_pixel_values(std::span<const float> pixels) override {
        // The shape fixes one image per run, so `pixels` must hold 3 * 256 * 256 = 196608 floats,
        // one whole colour plane after another.
        inf::InputTensor in{"pixel_values", {1, 3, 256, 256}, pixels};
        return outputs_of(s_.run(std::span<const inf::InputTensor>(&in, 1)));
    }

  private:
    inf::Session s_;
};

class OrtRuntime final : public ModelRuntime {
  public:
    std::expected<std::unique_ptr<TextSession>, LoadFailure> load_text(
        const std::filesystem::path& model, int threads) override {
        auto s = inf::Session::load(model, {threads, true});
        if (!s) return std::unexpected(LoadFailure{step_of(s.error().step), s.error().text});
        return std::make_unique<OrtText>(std::move(*s));
    }
    std::expected<std::unique_ptr<VisionSession>, LoadFailure> load_vision(
        const std::filesystem::path& model, int threads) override {
        auto s = inf::Session::load(model, {threads, true});
        if (!s) return std::unexpected(LoadFailure{step_of(s.error().step), s.error().text});
        return std::make_unique<OrtVision>(std::move(*s));
    }
};

}  // namespace

// runtime.cpp declares this function itself, so name, namespace and signature must match there. It
// runs while model_runtime holds its mutex and must not call back into it.
std::shared_ptr<ModelRuntime> default_model_runtime() {
    return std::make_shared<OrtRuntime>();
}

}  // namespace tavrin::themes
