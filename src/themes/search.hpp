#pragma once
// Visual search: every stored image embedding of the requested scope scored
// against the query vector, only the photos close to the best score kept, and
// the list handed out page by page, best first.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "index/browse_request.hpp"
#include "index/db.hpp"
#include "index/summary.hpp"
#include "lib/error.hpp"
#include "themes/model_files.hpp"

namespace tavrin {
struct AppState;
}

namespace tavrin::themes {

struct ThemeState;

struct SemanticCursor {
    std::string query;
    float score = 0;
    int64_t id = 0;
};

struct SemanticRequest {
    index::BrowseScope scope;
    std::optional<index::BrowseFilters> filters;
    std::optional<SemanticCursor> cursor;
    std::optional<int64_t> limit;
};

struct SemanticMatch {
    int64_t id = 0;
    float score = 0;
};

// The matches within 0.02 of the best positive score, in scoring order.
std::vector<SemanticMatch> keep_near_best(std::vector<SemanticMatch> matches);
// The same for scores held apart from their ids (row i is ids[i], scores[i]),
// without first building the list of every match.
std::vector<SemanticMatch> keep_near_best(std::span<const int64_t> ids,
                                          std::span<const float> scores);

// Dot product of two signed-byte vectors of the same length, exact.
int64_t dot_i8(const int8_t* a, const int8_t* b, std::size_t n);
// The same, one product at a time (the reference the blocked form is checked against).
int64_t dot_i8_naive(const int8_t* a, const int8_t* b, std::size_t n);
// (query scale x d) x row scale, in single precision.
float semantic_score(const QuantizedVector& query, int64_t d, float row_scale);
// semantic_score of `count` rows held side by side in `rows` (each as long as the
// query) against the query, with their scales, into `out`: the same floats as
// one row at a time. A long run is split across threads, which each read their
// own stretch of memory.
void score_rows(const QuantizedVector& query, const int8_t* rows, const float* scales,
                std::size_t count, float* out);

// The sorted page of `kept` (every match already near the best): rows' ids with
// their scores, whether more follow. The page starts after `cursor` when given.
struct PageCut {
    std::vector<SemanticMatch> page;
    bool more = false;
};
PageCut cut_semantic_page(std::vector<SemanticMatch>& kept,
                          const std::optional<SemanticCursor>& cursor, std::size_t page_size);
std::size_t semantic_page_size(const std::optional<int64_t>& limit);

// One page of a search: its rows, where the next page starts when more follow,
// and the number of matches on the first page only.
struct SemanticPage {
    std::vector<index::AssetSummary> rows;
    std::optional<SemanticCursor> next_cursor;
    std::optional<int64_t> total;
};

// The page of the request. The caller holds the database lock.
Result<SemanticPage> rank_semantic_matches(index::Connection& conn, std::string_view cleaned,
                                   const QuantizedVector& query, const SemanticRequest& request,
                                   std::span<const std::string> offline_prefixes);

// The whole search: clean, encode (the encoder's lock released again), then rank
// under the database lock.
Result<SemanticPage> semantic_search_task(AppState& state, const ThemeState& themes,
                                          std::string_view query,
                                          const SemanticRequest& request);

}  // namespace tavrin::themes
