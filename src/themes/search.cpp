#include "themes/search.hpp"

#include <immintrin.h>

#include <algorithm>
#include <atomic>
#include <cfloat>
#include <cmath>
#include <thread>

#include "diagnostics/library_issues.hpp"
#include "index/app_state.hpp"
#include "index/home.hpp"
#include "index/summary.hpp"
#include "index/theme_rows.hpp"
#include "themes/index_job.hpp"
#include "themes/query.hpp"
#include "themes/state.hpp"

namespace tavrin::themes {

namespace {

// The threshold of the near-best cut from the best score, or none when nothing
// is kept. In the search for the best a NaN never compares above the best so
// far, so it never counts; with only NaN and minus infinity the best stays minus
// infinity and nothing is kept, as with no scores at all.
std::optional<float> near_best_threshold(float best) {
    if (!std::isfinite(best) || !(best > 0.0f)) return std::nullopt;
    return std::max(best - 0.02f, FLT_MIN);
}

// The threshold is positive, so the first test alone decides; it comes first
// because it is almost always false, where the sign of a score is a coin toss.
bool near_best_keeps(float score, float threshold) {
    return score >= threshold && score > 0.0f;
}

}  // namespace

std::vector<SemanticMatch> keep_near_best(std::vector<SemanticMatch> matches) {
    float best = -INFINITY;
    for (const SemanticMatch& m : matches) best = m.score > best ? m.score : best;
    auto threshold = near_best_threshold(best);
    if (!threshold) return {};
    std::erase_if(matches,
                  [&](const SemanticMatch& m) { return !near_best_keeps(m.score, *threshold); });
    return matches;
}

std::vector<SemanticMatch> keep_near_best(std::span<const int64_t> ids,
                                          std::span<const float> scores) {
    std::vector<SemanticMatch> kept;
    // Four running maxima, so the comparisons need not wait on each other.
    float best[4] = {-INFINITY, -INFINITY, -INFINITY, -INFINITY};
    std::size_t i = 0;
    for (; i + 4 <= scores.size(); i += 4)
        for (std::size_t k = 0; k < 4; ++k)
            best[k] = scores[i + k] > best[k] ? scores[i + k] : best[k];
    for (; i < scores.size(); ++i) best[0] = scores[i] > best[0] ? scores[i] : best[0];
    for (std::size_t k = 1; k < 4; ++k) best[0] = best[k] > best[0] ? best[k] : best[0];
    auto threshold = near_best_threshold(best[0]);
    if (!threshold) return kept;
    for (i = 0; i < scores.size(); ++i)
        if (near_best_keeps(scores[i], *threshold)) kept.push_back({ids[i], scores[i]});
    return kept;
}

int64_t dot_i8_naive(const int8_t* a, const int8_t* b, std::size_t n) {
    int64_t d = 0;
    for (std::size_t i = 0; i < n; ++i)
        d += static_cast<int32_t>(a[i]) * static_cast<int32_t>(b[i]);
    return d;
}

namespace {

// Blocks of 1024 products summed as floats: every partial sum is an integer below
// 2^24, so single precision holds it exactly and the loop vectorises.
#pragma GCC push_options
#pragma GCC optimize("O3")
int64_t dot_i8_blocked(const int8_t* a, const int8_t* b, std::size_t n) {
    constexpr std::size_t kBlock = 1024;
    constexpr std::size_t kLanes = 16;
    int64_t total = 0;
    for (std::size_t start = 0; start < n; start += kBlock) {
        std::size_t len = std::min(kBlock, n - start);
        const int8_t* x = a + start;
        const int8_t* y = b + start;
        float acc[kLanes] = {};
        std::size_t i = 0;
        for (; i + kLanes <= len; i += kLanes)
            for (std::size_t k = 0; k < kLanes; ++k)
                acc[k] += static_cast<float>(x[i + k]) * static_cast<float>(y[i + k]);
        float sum = 0.0f;
        for (std::size_t k = 0; k < kLanes; ++k) sum += acc[k];
        for (; i < len; ++i) sum += static_cast<float>(x[i]) * static_cast<float>(y[i]);
        total += static_cast<int64_t>(sum);
    }
    return total;
}
#pragma GCC pop_options

// 32 bytes at a time: |a| times b with a's sign, as 16-bit pair sums (at most
// 2 x 127 x 127, so nothing saturates: stored bytes never hold -128, which the
// quantiser does not make), widened to 32-bit lanes. Each 32-bit lane
// takes 4 products per step, so it holds any vector up to 2^29 bytes exactly; the
// lanes are flushed into 64 bits every 4096 steps all the same.
__attribute__((target("avx2"))) int64_t dot_i8_avx2(const int8_t* a, const int8_t* b,
                                                    std::size_t n) {
    const __m256i ones = _mm256_set1_epi16(1);
    int64_t total = 0;
    std::size_t i = 0;
    while (i + 32 <= n) {
        __m256i acc = _mm256_setzero_si256();
        std::size_t stop = std::min(n - n % 32, i + 32 * 4096);
        for (; i < stop; i += 32) {
            __m256i x = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + i));
            __m256i y = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + i));
            __m256i pairs = _mm256_maddubs_epi16(_mm256_abs_epi8(x), _mm256_sign_epi8(y, x));
            acc = _mm256_add_epi32(acc, _mm256_madd_epi16(pairs, ones));
        }
        alignas(32) int32_t lanes[8];
        _mm256_store_si256(reinterpret_cast<__m256i*>(lanes), acc);
        for (int32_t v : lanes) total += v;
    }
    for (; i < n; ++i) total += static_cast<int32_t>(a[i]) * static_cast<int32_t>(b[i]);
    return total;
}

// 64 bytes at a time with the byte dot-product instruction, which multiplies
// unsigned by signed bytes: a + 128 (a with its top bit flipped) times b, less
// 128 times the sum of b, which a second one gathers against ones. A 32-bit lane
// takes at most 4 x 255 x 128 per step, so the lanes are flushed into 64 bits
// every 4096 steps.
__attribute__((target("avx512f,avx512bw,avx512vnni"))) int64_t dot_i8_vnni(const int8_t* a,
                                                                           const int8_t* b,
                                                                           std::size_t n) {
    const __m512i flip = _mm512_set1_epi8(static_cast<char>(0x80));
    const __m512i ones = _mm512_set1_epi8(1);
    int64_t total = 0;
    std::size_t i = 0;
    while (i + 64 <= n) {
        __m512i products = _mm512_setzero_si512();
        __m512i sums = _mm512_setzero_si512();
        std::size_t stop = std::min(n - n % 64, i + 64 * 4096);
        for (; i < stop; i += 64) {
            __m512i x = _mm512_loadu_si512(a + i);
            __m512i y = _mm512_loadu_si512(b + i);
            products = _mm512_dpbusd_epi32(products, _mm512_xor_si512(x, flip), y);
            sums = _mm512_dpbusd_epi32(sums, ones, y);
        }
        // Per lane the difference stays within 32 bits; the sum of the lanes
        // does not.
        __m512i lanes = _mm512_sub_epi32(products, _mm512_slli_epi32(sums, 7));
        __m512i wide = _mm512_add_epi64(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(lanes)),
                                        _mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(lanes, 1)));
        total += _mm512_reduce_add_epi64(wide);
    }
    for (; i < n; ++i) total += static_cast<int32_t>(a[i]) * static_cast<int32_t>(b[i]);
    return total;
}

const bool kHasAvx2 = __builtin_cpu_supports("avx2");
const bool kHasVnni = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
                      __builtin_cpu_supports("avx512vnni");

}  // namespace

int64_t dot_i8(const int8_t* a, const int8_t* b, std::size_t n) {
    if (kHasVnni) return dot_i8_vnni(a, b, n);
    return kHasAvx2 ? dot_i8_avx2(a, b, n) : dot_i8_blocked(a, b, n);
}

float semantic_score(const QuantizedVector& query, int64_t d, float row_scale) {
    // Summed in 32 bits up to 65,536 bytes and in 64 above, then made a float.
    float df = query.bytes.size() <= 65536 ? static_cast<float>(static_cast<int32_t>(d))
                                           : static_cast<float>(d);
    return (query.scale * df) * row_scale;
}

void score_rows(const QuantizedVector& query, const int8_t* rows, const float* scales,
                std::size_t count, float* out) {
    const std::size_t len = query.bytes.size();
    const int8_t* q = query.bytes.data();
    auto stretch = [&](std::size_t lo, std::size_t hi) {
        for (std::size_t i = lo; i < hi; ++i) {
            int64_t d = len == 0 ? 0 : dot_i8(q, rows + i * len, len);
            out[i] = semantic_score(query, d, scales[i]);
        }
    };
    // One thread reads memory at a fraction of what the machine can; past a few
    // megabytes per thread the start-up is paid back many times. The rows go out
    // in stretches taken in turn, so a thread the system holds back delays
    // only its own stretch.
    constexpr std::size_t kStretchBytes = std::size_t{4} << 20;
    const std::size_t rows_per =
        std::max<std::size_t>(1, kStretchBytes / std::max<std::size_t>(len, 1));
    const std::size_t stretches = (count + rows_per - 1) / rows_per;
    const std::size_t threads = std::min<std::size_t>(
        {std::max(1u, std::thread::hardware_concurrency()), 8, stretches / 2});
    if (threads <= 1) {
        stretch(0, count);
        return;
    }
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t k; (k = next.fetch_add(1)) < stretches;)
            stretch(k * rows_per, std::min(count, (k + 1) * rows_per));
    };
    std::vector<std::jthread> pool;
    pool.reserve(threads - 1);
    for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(work);
    work();
}

std::size_t semantic_page_size(const std::optional<int64_t>& limit) {
    if (!limit) return 120;
    return static_cast<std::size_t>(std::clamp<int64_t>(*limit, 1, 500));
}

PageCut cut_semantic_page(std::vector<SemanticMatch>& kept,
                          const std::optional<SemanticCursor>& cursor, std::size_t page_size) {
    std::sort(kept.begin(), kept.end(), [](const SemanticMatch& a, const SemanticMatch& b) {
        if (a.score != b.score) return a.score > b.score;
        return a.id < b.id;
    });
    std::size_t start = 0;
    if (cursor) {
        auto it = std::partition_point(kept.begin(), kept.end(), [&](const SemanticMatch& m) {
            return m.score > cursor->score || (m.score == cursor->score && m.id <= cursor->id);
        });
        start = static_cast<std::size_t>(it - kept.begin());
    }
    std::size_t end = std::min(kept.size(), start + page_size);
    PageCut cut;
    if (start < end)
        cut.page.assign(kept.begin() + static_cast<std::ptrdiff_t>(start),
                        kept.begin() + static_cast<std::ptrdiff_t>(end));
    cut.more = start + page_size < kept.size();
    return cut;
}

Result<SemanticPage> rank_semantic_matches(index::Connection& conn, std::string_view cleaned,
                                           const QuantizedVector& query,
                                           const SemanticRequest& request,
                                           std::span<const std::string> offline_prefixes) {
    std::size_t page_size = semantic_page_size(request.limit);
    if (request.cursor && request.cursor->query != cleaned)
        return fail(AppError::invalid_argument("搜索词已变化，请重新加载"));
    std::vector<SemanticMatch> matches;
    const auto* q = query.bytes.data();
    auto scanned = index::visit_scope_embeddings(
        conn, request.scope, request.filters, offline_prefixes, theme_versions(),
        [&](int64_t id, std::span<const int8_t> vec, float row_scale) {
            std::size_t n = vec.size();
            if (n != query.bytes.size() || !std::isfinite(row_scale) || !(row_scale > 0.0f))
                return;
            int64_t d = n == 0 ? 0 : dot_i8(q, vec.data(), n);
            matches.push_back({id, semantic_score(query, d, row_scale)});
        });
    if (!scanned) return fail(scanned.error());

    auto kept = keep_near_best(std::move(matches));
    std::size_t total = kept.size();
    auto cut = cut_semantic_page(kept, request.cursor, page_size);

    std::vector<int64_t> ids;
    for (const auto& m : cut.page) ids.push_back(m.id);
    auto rows = index::load_summary_rows_in_order(conn, ids, offline_prefixes);
    if (!rows) return fail(rows.error());

    SemanticPage page;
    page.rows = std::move(*rows);
    if (cut.more && !cut.page.empty())
        page.next_cursor =
            SemanticCursor{std::string(cleaned), cut.page.back().score, cut.page.back().id};
    if (!request.cursor) page.total = static_cast<int64_t>(total);
    return page;
}

Result<SemanticPage> semantic_search_task(AppState& state, const ThemeState& themes,
                                          std::string_view query,
                                          const SemanticRequest& request) {
    auto cleaned = normalize_query_text(query);
    if (!cleaned) return fail(cleaned.error());
    Result<QuantizedVector> vec = themes.query_tower ? embed_query(*themes.query_tower, *cleaned)
                                                     : fail(AppError::internal("查询文本塔未加载"));
    if (!vec) return fail(vec.error());
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    auto offline = diagnostics::offline_root_prefixes(**db);
    if (!offline) return fail(offline.error());
    return rank_semantic_matches(**db, *cleaned, *vec, request, *offline);
}

}  // namespace tavrin::themes
