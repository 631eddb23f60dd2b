/*
 * Replaces the theme models with deterministic arithmetic, so that tests can run the theme code
 * without real model files. ScopedRuntime installs a FakeRuntime, which hands out the text and
 * vision sessions. The runtime and its text sessions share one FakeCounters, through which a test
 * counts calls and switches failures on. write_model_folder supplies the files on disk; its
 * tokenizer's ids are the kind of input the text session counts.
 */
#pragma once
// A stand-in inference runtime for the theme and search tests: the text session
// turns each row of ids into a small vector that depends on the ids, the vision
// session into one that depends on the mean brightness of each colour plane.

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "themes/runtime.hpp"

namespace tavrin::testkit {

// Both sessions give vectors of this length, so a text vector and an image vector can be compared.
inline constexpr std::size_t kFakeDim = 16;

// Atomic because a test may set or read these while a job's thread uses the sessions.
struct FakeCounters {
    std::atomic<int> text_loads{0};
    std::atomic<int> text_runs{0};
    std::atomic<int> vision_loads{0};
    std::atomic<bool> throw_on_run{false};
    std::atomic<bool> fail_vision_load{false};
};

class FakeTextSession : public themes::TextSession {
  public:
    explicit FakeTextSession(std::shared_ptr<FakeCounters> c) : c_(std::move(c)) {}
    // Expects `rows` rows of 64 ids, one after another, and counts the ids of each row into
    // buckets by id modulo 16. Ids 0 to 2, the tokenizer's padding, end and start marks, are
    // skipped. A row of 2, 4, 10 and padding gives 1 in buckets 4 and 10.
    themes::RunResult run_input_ids(std::span<const int64_t> ids, int64_t rows) override {
        if (c_->throw_on_run) throw std::runtime_error("stand-in failure");
        ++c_->text_runs;
        std::vector<float> out(static_cast<std::size_t>(rows) * kFakeDim, 0.0f);
        for (int64_t r = 0; r < rows; ++r)
            for (std::size_t k = 0; k < 64; ++k) {
                int64_t id = ids[static_cast<std::size_t>(r) * 64 + k];
                if (id > 2)
                    out[static_cast<std::size_t>(r) * kFakeDim +
                        static_cast<std::size_t>(id) % kFakeDim] += 1.0f;
            }
        // Keeps a row made up only of skipped ids from being a zero vector, which has no direction
        // to compare.
        for (int64_t r = 0; r < rows; ++r) out[static_cast<std::size_t>(r) * kFakeDim] += 0.01f;
        // The row vectors are in the second output; the first is a one-element filler, so a caller
        // has to choose by name or position.
        return std::vector<themes::ModelOutput>{{"last_hidden_state", std::vector<float>{1.0f}, {}},
                                                {"pooler_output", std::move(out), {}}};
    }

  private:
    std::shared_ptr<FakeCounters> c_;
};

class FakeVisionSession : public themes::VisionSession {
  public:
    // Reads the pixels plane by plane, not interleaved. A plane with mean 0.25 gives 1.75; slot 3
    // is a constant, so no picture yields a zero vector.
    themes::RunResult run_pixel_values(std::span<const float> pixels) override {
        std::vector<float> out(kFakeDim, 0.0f);
        std::size_t plane = pixels.size() / 3;
        for (std::size_t c = 0; c < 3; ++c) {
            double sum = 0;
            for (std::size_t i = 0; i < plane; ++i) sum += pixels[c * plane + i];
            out[c] = static_cast<float>(sum / static_cast<double>(plane)) + 1.5f;
        }
        out[3] = 0.5f;
        return std::vector<themes::ModelOutput>{{"image_embeds", std::move(out), {}}};
    }
};

class FakeRuntime : public themes::ModelRuntime {
  public:
    std::shared_ptr<FakeCounters> counters = std::make_shared<FakeCounters>();
    std::expected<std::unique_ptr<themes::TextSession>, themes::LoadFailure> load_text(
        const std::filesystem::path&, int) override {
        ++counters->text_loads;
        // Sessions share the runtime's counters, so setting throw_on_run also affects sessions
        // that are already loaded.
        return std::make_unique<FakeTextSession>(counters);
    }
    std::expected<std::unique_ptr<themes::VisionSession>, themes::LoadFailure> load_vision(
        const std::filesystem::path&, int) override {
        // Counted before the failure check, so failed attempts show up in the count as well.
        ++counters->vision_loads;
        if (counters->fail_vision_load)
            return std::unexpected(themes::LoadFailure{themes::LoadStep::Load, "corrupt"});
        return std::make_unique<FakeVisionSession>();
    }
};

// Installs `runtime` for the life of the object.
class ScopedRuntime {
  public:
    explicit ScopedRuntime(std::shared_ptr<themes::ModelRuntime> r) {
        themes::set_model_runtime(std::move(r));
    }
    // Resets to null instead of restoring an earlier runtime, so these scopes must not be nested.
    ~ScopedRuntime() { themes::set_model_runtime(nullptr); }
};

// A word-level tokenizer that knows a few Latin words and Chinese characters.
inline const char* kSmallTokenizerJson = R"({
  "pre_tokenizer": {"type": "Split", "pattern": {"Regex": "\\p{Han}|[a-z]+"}, "behavior": "Removed", "invert": true},
  "post_processor": {"type": "TemplateProcessing",
    "single": [{"SpecialToken": {"id": "<bos>", "type_id": 0}}, {"Sequence": {"id": "A", "type_id": 0}}],
    "special_tokens": {"<bos>": {"id": "<bos>", "ids": [2], "tokens": ["<bos>"]}}},
  "model": {"type": "WordLevel", "unk_token": "<unk>",
    "vocab": {"<pad>": 0, "<eos>": 1, "<bos>": 2, "<unk>": 3, "猫": 4, "狗": 5, "海": 6, "山": 7, "a": 8, "b": 9,
              "photo": 10, "of": 11, "people": 12, "x": 13}}
})";

// A model folder: the three files (the encoders hold no real model).
inline void write_model_folder(const std::filesystem::path& dir, bool text = true,
                               bool tokenizer = true, bool vision = true) {
    // A flag set to false only skips writing that file; one left from an earlier call stays in the
    // folder.
    std::filesystem::create_directories(dir);
    if (vision) std::ofstream(dir / "vision_model.onnx") << "stand-in";
    if (text) std::ofstream(dir / "text_model.onnx") << "stand-in";
    if (tokenizer) std::ofstream(dir / "tokenizer.json") << kSmallTokenizerJson;
}

}  // namespace tavrin::testkit
