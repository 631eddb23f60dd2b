// Visual search, same run:
//   - ranking N in-memory 768-byte embeddings for one query (scores, near-best
//     cut, sort, first page) with the blocked dot product over the rows split
//     across threads, beside a naive per-row loop on one thread; both must give
//     the same page;
//   - a whole first page of the search over a library of N photos with stored
//     embeddings (the query vector given, the model not run), as the command
//     answers it.
//
//   - with --tokenizer=<tokenizer.json>, loading that file (a real one is about
//     33 MB: scripts/fetch-test-tokenizer.sh) and encoding one query with it.
//
//   semantic_bench [--embeddings=1000000] [--photos=1000000] [--tokenizer=<file>]

#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "commands/themes.hpp"
#include "index/migrations.hpp"
#include "themes/search.hpp"
#include "themes/tokenizer.hpp"

using namespace tavrin;
using Clock = std::chrono::steady_clock;

namespace {

// Times the ranking of random int8 rows by two routes, checks that they agree, then times a search
// over a temporary SQLite library. One generator feeds everything in turn: main draws the query
// vector, make_store draws the rows, and the photo inserts draw the stored vectors. The same query
// then serves both rankings and the database search. Each timed step runs three times and the
// least time counts. The exit status is 1 when the two routes disagree or a checked step fails.
constexpr std::size_t kDim = 768;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The prefix includes the equals sign, so a longer option name that merely starts the same way
// does not match. The first match wins, and the fallback is used when there is none.
long arg(int argc, char** argv, const char* name, long fallback) {
    std::string prefix = std::string("--") + name + "=";
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], prefix.c_str(), prefix.size()) == 0)
            return std::stol(argv[i] + prefix.size());
    return fallback;
}

// Three parallel arrays: row i is the 768 bytes from i * 768 in bytes, with its factor in
// scales[i] and its id in ids[i].
struct Store {
    std::vector<int8_t> bytes;  // n x 768
    std::vector<float> scales;
    std::vector<int64_t> ids;
};

Store make_store(std::size_t n, std::mt19937& rng) {
    Store s;
    s.bytes.resize(n * kDim);
    // Draws ints and narrows them, because the standard distribution is not defined for 8-bit
    // types. The range is symmetric, so -128 never occurs.
    std::uniform_int_distribution<int> byte(-127, 127);
    for (auto& b : s.bytes) b = static_cast<int8_t>(byte(rng));
    std::uniform_real_distribution<float> scale(0.0005f, 0.0015f);
    s.scales.resize(n);
    for (auto& f : s.scales) f = scale(rng);
    s.ids.resize(n);
    // Ids count from 1, so row 0 has id 1. rank_naive rebuilds ids by this rule instead of reading
    // them, so the two must change together.
    for (std::size_t i = 0; i < n; ++i) s.ids[i] = static_cast<int64_t>(i + 1);
    return s;
}

// The blocked dot product, the rows split across threads.
std::vector<themes::SemanticMatch> rank_blocked(const Store& s, const themes::QuantizedVector& q) {
    std::size_t n = s.scales.size();
    // score_rows writes one float per row into this buffer, so it must already hold n elements.
    std::vector<float> scores(n);
    themes::score_rows(q, s.bytes.data(), s.scales.data(), n, scores.data());
    auto kept = themes::keep_near_best(s.ids, scores);
    // The cut arguments must equal those in rank_naive, or the two pages could differ for reasons
    // other than the scores.
    return themes::cut_semantic_page(kept, std::nullopt, 120).page;
}

// One product at a time, one row at a time, one thread.
std::vector<themes::SemanticMatch> rank_naive(const Store& s, const themes::QuantizedVector& q) {
    std::size_t n = s.scales.size();
    std::vector<themes::SemanticMatch> matches;
    matches.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
        // Row i starts at i * 768, so row 2 starts at byte 1536. With values within 127 either
        // way, a sum stays within 768 * 127 * 127 = 12,387,072.
        int64_t d = themes::dot_i8_naive(q.bytes.data(), s.bytes.data() + i * kDim, kDim);
        matches.push_back({static_cast<int64_t>(i + 1), themes::semantic_score(q, d, s.scales[i])});
    }
    auto kept = themes::keep_near_best(std::move(matches));
    return themes::cut_semantic_page(kept, std::nullopt, 120).page;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        // 12 is the length of "--tokenizer=", so argv[i] + 12 below is the bare file path.
        if (std::strncmp(argv[i], "--tokenizer=", 12) != 0) continue;
        double best = 1e30;
        // Every round loads the file into a new Tokenizer. The clock is read before the result is
        // checked and restarted before encoding, so the two times stay apart; only the third
        // round's encoding is printed.
        for (int round = 0; round < 3; ++round) {
            auto t0 = Clock::now();
            std::string error;
            auto t = themes::Tokenizer::from_file(argv[i] + 12, error);
            best = std::min(best, ms_since(t0));
            if (!t) {
                std::fprintf(stderr, "%s\n", error.c_str());
                return 1;
            }
            std::vector<uint32_t> ids;
            t0 = Clock::now();
            t->encode("海边日落 a photo of people", ids, error);
            if (round == 2)
                std::printf("  encoding one query: %.3f ms (%zu ids)\n", ms_since(t0), ids.size());
        }
        std::printf("tokenizer %s loaded in %.0f ms (best of 3)\n", argv[i] + 12, best);
    }
    std::size_t embeddings = static_cast<std::size_t>(arg(argc, argv, "embeddings", 1'000'000));
    std::size_t photos = static_cast<std::size_t>(arg(argc, argv, "photos", 1'000'000));
    // The fixed seed repeats the same data from run to run for the same sizes and standard
    // library.
    std::mt19937 rng(11);
    themes::QuantizedVector q;
    q.bytes.resize(kDim);
    std::uniform_int_distribution<int> byte(-127, 127);
    for (auto& b : q.bytes) b = static_cast<int8_t>(byte(rng));
    q.scale = 0.001f;

    // At the default million rows the bytes alone take 768 MB.
    auto store = make_store(embeddings, rng);
    std::printf(
        "ranking %zu embeddings of %zu bytes (scores, near-best cut, sort, first page of 120)\n",
        embeddings, kDim);
    double best_blocked = 1e30, best_naive = 1e30;
    std::vector<themes::SemanticMatch> a, b;
    // The two routes alternate within a round, so a slow spell of the machine does not fall on one
    // of them alone.
    for (int round = 0; round < 3; ++round) {
        auto t0 = Clock::now();
        a = rank_blocked(store, q);
        best_blocked = std::min(best_blocked, ms_since(t0));
        t0 = Clock::now();
        b = rank_naive(store, q);
        best_naive = std::min(best_naive, ms_since(t0));
    }
    // The size check comes first because the page comparison below indexes b with a's positions.
    bool same = a.size() == b.size();
    {
        // Every score, not only the page's, bit for bit.
        std::vector<float> scores(embeddings);
        // Scores again, since rank_blocked keeps its scores to itself and returns just the page.
        themes::score_rows(q, store.bytes.data(), store.scales.data(), embeddings, scores.data());
        for (std::size_t i = 0; same && i < embeddings; ++i) {
            int64_t d = themes::dot_i8_naive(q.bytes.data(), store.bytes.data() + i * kDim, kDim);
            float want = themes::semantic_score(q, d, store.scales[i]);
            // Comparing bytes is stricter than ==: it tells 0.0 from -0.0, and it accepts two NaNs
            // with equal bits.
            same = std::memcmp(&want, &scores[i], sizeof want) == 0;
        }
    }
    for (std::size_t i = 0; same && i < a.size(); ++i)
        same = a[i].id == b[i].id && a[i].score == b[i].score;
    std::printf("  blocked dot product, threads: %8.1f ms (best of 3)\n", best_blocked);
    std::printf("  naive per-row loop:           %8.1f ms (best of 3)   ratio %.2fx\n", best_naive,
                best_naive / best_blocked);
    std::printf("  same page and every score identical: %s (%zu rows on the page)\n",
                same ? "yes" : "NO", a.size());
    // Drops the in-memory rows before the database is filled.
    store = {};

    // --photos=0 stops here, with the comparison still deciding the exit status.
    if (photos == 0) return same ? 0 : 1;
    // The process id keeps the folders of two simultaneous runs apart.
    auto dir =
        std::filesystem::temp_directory_path() / ("semantic-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto conn = index::open_library_db(dir / "library.sqlite");
    if (!conn) {
        std::fprintf(stderr, "%s\n", conn.error().display().c_str());
        return 1;
    }
    // The time covers one transaction around all inserts; without it each insert would commit on
    // its own. The inner block destroys both statements before COMMIT.
    auto t0 = Clock::now();
    (void)conn->execute_batch("BEGIN");
    {
        // ?2 fills both filename and sort_name, so two bound values are enough.
        auto asset = conn->prepare(
            "INSERT INTO assets (path, filename, size, mtime, kind, status, theme_state, "
            "theme_probe_version, "
            "sort_name, created_at, updated_at) VALUES (?1, ?2, 1000, 0, 'image', 'ok', 1, 3, ?2, "
            "0, 0)");
        // The literal 768 must equal kDim, the length of the blob bound to ?2.
        auto emb = conn->prepare(
            "INSERT INTO asset_embeddings (asset_id, model, model_version, dim, vec, scale, "
            "created_at) "
            "VALUES (?1, 'siglip2-base-patch16-256', 1, 768, ?2, ?3, 0)");
        std::vector<int8_t> v(kDim);
        std::uniform_real_distribution<double> scale(0.0005, 0.0015);
        for (std::size_t i = 0; i < photos; ++i) {
            // A folder holds 1000 photos: number 12345 becomes /library/12/IMG_12345.jpg.
            std::string name = "IMG_" + std::to_string(i) + ".jpg";
            (void)asset->bind_all("/library/" + std::to_string(i / 1000) + "/" + name, name);
            (void)asset->run();
            (void)asset->reset();
            // The buffer is refilled only after the previous row has been run and reset. The row
            // id bound next must be read before the embedding insert, while it still belongs to
            // the asset.
            for (auto& x : v) x = static_cast<int8_t>(byte(rng));
            (void)emb->bind_all(conn->last_insert_rowid(), index::Blob{v.data(), v.size()},
                                scale(rng));
            (void)emb->run();
            (void)emb->reset();
        }
    }
    (void)conn->execute_batch("COMMIT");
    std::printf("library of %zu photos with embeddings written in %.1f s\n", photos,
                ms_since(t0) / 1000);
    themes::SemanticRequest request;
    double best = 1e30;
    std::size_t rows = 0;
    for (int round = 0; round < 3; ++round) {
        t0 = Clock::now();
        auto page = themes::rank_semantic_matches(*conn, "海边日落", q, request, {});
        // The answer as the command sends it, so the page's rows are written too.
        Json answer = page ? commands::entry::semantic_page_json(*page) : Json();
        // Taken before the error check, so it spans both the ranking and the building of the JSON.
        best = std::min(best, ms_since(t0));
        if (!page) {
            std::fprintf(stderr, "%s\n", page.error().display().c_str());
            return 1;
        }
        rows = answer["rows"].size();
    }
    std::printf("  first page of the search: %8.1f ms (best of 3, %zu rows)\n", best, rows);
    // The database is closed before its folder is deleted.
    conn->close();
    std::filesystem::remove_all(dir);
    return same ? 0 : 1;
}
