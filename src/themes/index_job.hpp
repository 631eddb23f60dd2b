#pragma once
// The theme index: every photo's cached thumbnail embedded by the image model,
// scored against the twelve themes' prompt vectors, and stored with its
// embedding for visual search, batch by batch on the thread "theme-index".

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/app_state.hpp"
#include "index/db.hpp"
#include "index/summary.hpp"
#include "index/theme_rows.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "themes/runtime.hpp"
#include "themes/state.hpp"

namespace tavrin::themes {

inline constexpr int kThemePromptVersion = 3;
inline constexpr int kThemeProbeVersion = 3;
inline constexpr std::size_t kThemeBatch = 32;
inline constexpr int kThemeImageSide = 256;

struct ThemeDefinition {
    std::string_view key;
    std::vector<std::string_view> prompts;
    float threshold;
};
// The twelve themes, in their fixed order.
const std::vector<ThemeDefinition>& theme_definitions();

// The model, prompt and probe versions the index writes and counts.
const index::ThemeVersions& theme_versions();

using ThemeIndexCounts = index::ThemeIndexCounts;
Result<ThemeIndexCounts> theme_index_counts(index::Connection& conn);
// At most 32 ids of covered photos that need work, ascending.
Result<std::vector<int64_t>> next_theme_batch(index::Connection& conn);
// Scores, embeddings and embeddings of visual search all gone, every photo back to unhandled.
Status clear_theme_index(index::Connection& conn);

struct ThemeAssetResult {
    int64_t id = 0;
    bool scored = false;
    std::vector<float> scores;     // twelve, table order
    std::vector<float> embedding;  // L2-normalised
};
// One transaction for the batch's scored results; any failure leaves nothing of it.
Status store_theme_results(index::Connection& conn, std::span<const ThemeAssetResult> results,
                           int64_t now);

// (sessions, threads per session) for `hardware` threads (0: unknown).
std::pair<int, int> theme_session_plan(unsigned hardware);

// Each theme's prompt vector (the normalised mean of its prompts' vectors).
Result<std::vector<std::vector<float>>> theme_prompt_vectors(
    const std::filesystem::path& model_dir);

// The pixel tensor of a thumbnail file's bytes: 3 planes of 256 x 256, (v/255 - 0.5) x 2.
Result<std::vector<float>> theme_pixel_values(std::string_view bytes);

// The body of one worker over one chunk of ids.
std::vector<ThemeAssetResult> embed_and_score_image(
    std::span<const int64_t> ids, VisionSession& session, const std::atomic<bool>& cancel,
    AppState& state, const std::filesystem::path& thumbs_dir,
    const std::vector<std::vector<float>>& prompts, std::atomic<uint64_t>& thumb_wait_ns,
    std::atomic<uint64_t>& inference_ns);

// One progress record of a run: "indexing", then "done", "cancelled" or
// "failed"; the counts of covered photos, and a message for the user.
struct ThemeProgress {
    std::string_view phase;
    int64_t total = 0, processed = 0, failed = 0;
    std::optional<std::string> message;
};
// Where a run's records go; a failure to deliver one does not stop the run.
using ThemeProgressSink = std::function<void(const ThemeProgress&)>;

// theme_index_start: the refusals, the claim of the running flag and the thread.
Status start_theme_index(AppHandle& app, AppState& state, ThemeState& themes,
                         ThemeProgressSink progress, bool force);
// theme_index_cancel: whether a run was asked to stop.
bool cancel_theme_index(ThemeState& themes);
// theme_clear: refused while a run is in progress; the wipe holds the running
// flag so that no run starts in the middle of it.
Status clear_theme_index_command(AppState& state, ThemeState& themes);
// theme_status and semantic_status.
struct ThemeStatus {
    bool model_available = false;
    bool running = false;
    ThemeIndexCounts stats;
};
Result<ThemeStatus> theme_status(AppState& state, const ThemeState& themes);
struct SemanticStatus {
    bool model_available = false;
    bool model_loaded = false;
    int64_t total_assets = 0;
    int64_t embedded_assets = 0;
};
Result<SemanticStatus> semantic_status(AppState& state, const ThemeState& themes);
// theme_counts: twelve entries, in the themes' order, with up to four covers each.
struct ThemeCount {
    std::string_view theme;
    int64_t count = 0;
    float threshold = 0;
    std::vector<index::AssetSummary> covers;
};
Result<std::vector<ThemeCount>> theme_counts(AppState& state);

}  // namespace tavrin::themes
