#pragma once
// A small layer over the ONNX Runtime C API: load a model file into a session,
// feed it named float or 64-bit integer tensors, read its outputs by name.
//
// The runtime library is not linked: it is opened on first use from
// $ORT_DYLIB_PATH when that is set, else from the executable's folder, else from
// the bundled resources. The per-user data folder is never searched, since any
// process of the user could place a library there. A missing or unusable
// library is an error value of the session set-up, never a crash.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

namespace tavrin::media::inference {

// The runtime's file name as the npm package ships it.
inline constexpr const char* kRuntimeLibraryName = "libonnxruntime.so.1";

// The library files tried, in order, when $ORT_DYLIB_PATH is not set.
std::vector<std::filesystem::path> default_runtime_candidates();

// Opens the runtime from the first usable candidate (the process keeps the first
// one that works). Error: the loader's text for why none could be used.
std::expected<void, std::string> ensure_runtime();

struct SessionSettings {
    int intra_op_threads = 1;
    bool all_optimisations = true;  // graph optimisation level 99
};

// The set-up step that failed, so that each caller can word it in its own terms.
enum class SetupStep {
    CreateOptions,  // also: the runtime library could not be opened
    Optimisation,
    Threads,
    Load,
};

struct SetupError {
    SetupStep step;
    std::string text;  // the runtime's (or the loader's) own message
};

// An input the caller owns for the duration of `run`.
struct InputTensor {
    std::string name;
    std::vector<int64_t> shape;
    std::variant<std::span<const float>, std::span<const int64_t>> data;
};

struct RunError {
    enum class Kind { Input, Run } kind;
    std::string text;
};

enum class ElementType { Float, Int64, Other };

struct OutputTensor {
    std::string name;
    ElementType type = ElementType::Other;
    std::vector<int64_t> shape;
    std::vector<float> floats;  // filled when type is Float
    std::vector<int64_t> ints;  // filled when type is Int64

    // The values as a flat float array; an error text for another element type.
    std::expected<std::span<const float>, std::string> as_floats() const;
};

struct Outputs {
    std::vector<OutputTensor> tensors;
    // nullptr when the model produced no output of that name.
    const OutputTensor* find(std::string_view name) const;
};

class Session {
  public:
    static std::expected<Session, SetupError> load(const std::filesystem::path& model,
                                                   const SessionSettings& settings);
    Session(Session&&) noexcept;
    Session& operator=(Session&&) noexcept;
    ~Session();

    const std::vector<std::string>& input_names() const;
    const std::vector<std::string>& output_names() const;

    // Runs the model. `outputs` names the outputs wanted; empty means all of them.
    // Not for two threads at once on the same session.
    std::expected<Outputs, RunError> run(std::span<const InputTensor> inputs,
                                         std::span<const std::string> outputs = {}) const;

  private:
    struct Impl;
    explicit Session(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

}  // namespace tavrin::media::inference
