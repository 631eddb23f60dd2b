#pragma once
// The rows of the theme index and of visual search: each photo's twelve theme
// scores (`asset_themes`), its quantised image embedding (`asset_embeddings`)
// and its theme state on `assets`. Rows of another model, prompt set or probe
// version count as missing, so every read is told which versions are current.
// Every function runs under the caller's database lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/browse_request.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// The versions a stored row must carry to count.
struct ThemeVersions {
    std::string_view model;
    int64_t model_version = 0;
    int64_t prompt_version = 0;
    int64_t probe_version = 0;
};

struct ThemeIndexCounts {
    int64_t total = 0, processed = 0, unprocessed = 0, failed = 0;
};
// Covered photos (present images and live pairs), those scored and those failed
// at the current probe version; the rest are unprocessed.
Result<ThemeIndexCounts> count_theme_index(Connection& conn, const ThemeVersions& v);
// Up to `limit` ids of covered photos that need work, ascending: never examined,
// examined by another probe version, or scored without an embedding of the model.
Result<std::vector<int64_t>> next_theme_batch_ids(Connection& conn, const ThemeVersions& v,
                                                  int64_t limit);
// Scores and embeddings all gone, every photo back to unhandled, in one transaction.
Status clear_theme_rows(Connection& conn);

struct ThemeRowsOfAsset {
    int64_t asset_id = 0;
    std::span<const double> scores;  // one per theme key, in the keys' order
    std::span<const int8_t> vec;
    double scale = 0;
};
// One transaction: each photo's scores replaced, its embedding written over
// any earlier one, the photo marked scored. Any failure leaves nothing of it.
Status store_theme_rows(Connection& conn, std::span<const std::string_view> theme_keys,
                        std::span<const ThemeRowsOfAsset> rows, const ThemeVersions& v,
                        int64_t now);
// Marks a photo whose examination failed, so that no batch selects it again.
Status mark_theme_failed(Connection& conn, int64_t asset_id, const ThemeVersions& v);

struct SemanticCounts {
    int64_t covered = 0;   // present images and live pairs
    int64_t embedded = 0;  // of those, with an embedding of the model
};
Result<SemanticCounts> count_semantic_coverage(Connection& conn, const ThemeVersions& v);

// Photos scored at least `threshold` for `theme` at the current versions: how
// many, and the ids of the best twelve (score descending, then id descending).
struct ThemeMatches {
    int64_t count = 0;
    std::vector<int64_t> best_ids;
};
Result<ThemeMatches> theme_matches(Connection& conn, std::string_view theme, double threshold,
                                   const ThemeVersions& v);

// Every stored embedding of the model on a scored photo within the browse scope
// and filters, handed to `row` as (asset id, vector bytes, scale). A vector that
// is not a blob or a scale that is not a number is a database error.
using EmbeddingVisitor = std::function<void(int64_t, std::span<const int8_t>, float)>;
Status visit_scope_embeddings(Connection& conn, const BrowseScope& scope,
                              const std::optional<BrowseFilters>& filters,
                              std::span<const std::string> offline_prefixes,
                              const ThemeVersions& v, const EmbeddingVisitor& row);

}  // namespace tavrin::index
