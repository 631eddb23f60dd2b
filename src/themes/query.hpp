#pragma once
// The query side of visual search: the search text cleaned, encoded by the text
// model, centred on the mean of a fixed set of sample phrases and quantised like
// the stored image embeddings. The encoder sits in the shared holder of the
// themes' state, loads on first use and is released after five idle minutes; the 64
// most recent query vectors are kept so that paging a search runs no model.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "themes/model_files.hpp"
#include "themes/runtime.hpp"

namespace tavrin {

struct QueryCacheEntry {
    std::string text;
    themes::QuantizedVector vec;
};

struct QueryTowerState {
    std::unique_ptr<themes::TextSession> session;
    std::shared_ptr<const themes::Tokenizer> tokenizer;
    std::optional<std::vector<float>> mean;
    std::deque<QueryCacheEntry> cache;  // most recent first
    std::size_t capacity = 64;
    std::chrono::seconds idle_timeout{300};
    std::optional<std::chrono::steady_clock::time_point> last_use;
    std::function<std::chrono::steady_clock::time_point()> now = [] {
        return std::chrono::steady_clock::now();
    };
    // Set when a failure escaped while the holder was locked: its state may be
    // half-changed, so nothing uses it again until the program restarts.
    bool poisoned = false;
};

// Holder of the query text encoder; the encoder loads on first use.
struct QueryTextTower {
    std::filesystem::path model_dir;
    std::mutex mu;
    // Whether the encoder is loaded, mirrored here so that a status read never
    // waits behind a load that holds `mu` for seconds.
    std::atomic<bool> encoder_loaded{false};
    std::shared_ptr<QueryTowerState> state;  // under `mu`; made on first use
};

}  // namespace tavrin

namespace tavrin::themes {

inline constexpr std::size_t kQueryMaxChars = 200;
inline constexpr std::size_t kQueryCacheCapacity = 64;
inline constexpr int kQuerySessionThreads = 4;

// Appends the first `n` characters (code points) of `text`.
void push_chars_limited(std::string& out, std::string_view text, std::size_t n);

// Control characters dropped, white-space runs joined by one space, cut to 200
// characters; InvalidArgument "搜索词为空" when nothing is left.
Result<std::string> normalize_query_text(std::string_view raw);

// One L2-normalised vector per text, from one run of [texts, 64] ids.
Result<std::vector<std::vector<float>>> encode_query_text(TextSession& session,
                                                          const Tokenizer& tokenizer,
                                                          std::span<const std::string> texts);
// The mean of the 30 sample phrases' vectors (not normalised).
Result<std::vector<float>> text_mean_vector(TextSession& session, const Tokenizer& tokenizer);
std::optional<std::vector<float>> subtract_mean(std::span<const float> v,
                                                std::span<const float> mean);
void remember_query_vector(std::deque<QueryCacheEntry>& cache, std::string text,
                           QuantizedVector vec, std::size_t capacity = kQueryCacheCapacity);

// The holder with its release thread ("query-ttl", holding only a weak reference).
std::shared_ptr<QueryTextTower> init_query_text_tower(const std::filesystem::path& model_dir);
// The query vector of an already cleaned text, lower-cased: from the cache, or
// encoded.
Result<QuantizedVector> query_vector_for(QueryTextTower& tower, std::string_view cleaned);
// Cleans the text once more (a no-op but for a space the cut left at the end),
// then query_vector_for.
Result<QuantizedVector> embed_query(QueryTextTower& tower, std::string_view text);
// Lock-free: read from the holder's mirror.
bool is_query_encoder_loaded(const QueryTextTower& tower);
// One wake-up of the release thread: frees the encoder, mean and cache once idle
// for the time-out. False when the holder is poisoned (the round is skipped).
bool release_idle_query_encoder(QueryTextTower& tower);
// Replaces the clock the holder reads (tests).
void set_query_tower_clock(QueryTextTower& tower,
                           std::function<std::chrono::steady_clock::time_point()> now);

}  // namespace tavrin::themes
