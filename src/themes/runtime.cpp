#include "themes/runtime.hpp"

#include <mutex>

namespace tavrin::themes {

namespace {

// Answers every load with the runtime's absence until a binding is installed.
class MissingRuntime final : public ModelRuntime {
  public:
    std::expected<std::unique_ptr<TextSession>, LoadFailure> load_text(const std::filesystem::path&,
                                                                       int) override {
        return std::unexpected(LoadFailure{LoadStep::Options, "推理运行库不可用"});
    }
    std::expected<std::unique_ptr<VisionSession>, LoadFailure> load_vision(
        const std::filesystem::path&, int) override {
        return std::unexpected(LoadFailure{LoadStep::Options, "推理运行库不可用"});
    }
};

std::mutex g_runtime_mu;
std::shared_ptr<ModelRuntime>& runtime_slot() {
    static std::shared_ptr<ModelRuntime> slot;
    return slot;
}

}  // namespace

std::shared_ptr<ModelRuntime> default_model_runtime();

std::shared_ptr<ModelRuntime> model_runtime() {
    std::lock_guard lock(g_runtime_mu);
    auto& slot = runtime_slot();
    if (!slot) slot = default_model_runtime();
    if (!slot) slot = std::make_shared<MissingRuntime>();
    return slot;
}

// Callers holding the old runtime keep it alive. Passing null empties the slot, so the next
// model_runtime call builds the default again.
void set_model_runtime(std::shared_ptr<ModelRuntime> runtime) {
    std::lock_guard lock(g_runtime_mu);
    runtime_slot() = std::move(runtime);
}

}  // namespace tavrin::themes
