#pragma once
// What the theme and search code needs of the inference runtime: a text session
// that takes token ids and a vision session that takes pixels, each answering
// the named outputs of one run. The program's binding to the runtime provides
// them; tests hand in their own.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "themes/model_files.hpp"

namespace tavrin::themes {

// A failed run: whether the input could not be built (shape, conversion) or
// the run itself failed, with the runtime's text.
struct RunFailure {
    bool at_input = false;
    std::string text;
};
using RunResult = std::expected<std::vector<ModelOutput>, RunFailure>;

class TextSession {
  public:
    virtual ~TextSession() = default;
    // `ids` holds `rows` rows of 64 ids, fed as "input_ids" [rows, 64].
    virtual RunResult run_input_ids(std::span<const int64_t> ids, int64_t rows) = 0;
};

class VisionSession {
  public:
    virtual ~VisionSession() = default;
    // `pixels` holds 1 x 3 x 256 x 256 floats, fed as "pixel_values".
    virtual RunResult run_pixel_values(std::span<const float> pixels) = 0;
};

// The four steps of opening a session, for the callers' messages.
enum class LoadStep { Options, Optimisation, Threads, Load };
struct LoadFailure {
    LoadStep step = LoadStep::Load;
    std::string text;
};

class ModelRuntime {
  public:
    virtual ~ModelRuntime() = default;
    // A session with every graph optimisation and `threads` intra-op threads.
    virtual std::expected<std::unique_ptr<TextSession>, LoadFailure> load_text(
        const std::filesystem::path& model, int threads) = 0;
    virtual std::expected<std::unique_ptr<VisionSession>, LoadFailure> load_vision(
        const std::filesystem::path& model, int threads) = 0;
};

// The runtime in use (the program's binding unless a test replaced it).
std::shared_ptr<ModelRuntime> model_runtime();
void set_model_runtime(std::shared_ptr<ModelRuntime> runtime);

}  // namespace tavrin::themes
