// Ranking stored embeddings against a query vector: the near-best cut, the order,
// the pages and their cursors, and the rows that never match.
#include "themes/search.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <set>

#include "commands/themes.hpp"
#include "index/migrations.hpp"
#include "support/asset_rows.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::themes {
namespace {

// Each test gets its own library database on disk. The query vector has a single non-zero byte of
// 1 and a scale of 1, which lets a test pick the score of a stored row directly.
class Ranking : public ::testing::Test {
  protected:
    testkit::TempDir tmp;
    index::Connection conn;
    QuantizedVector query;

    void SetUp() override {
        auto c = index::open_library_db(tmp.path() / "library.sqlite");
        ASSERT_TRUE(c) << c.error().display();
        conn = std::move(*c);
        query.bytes.assign(768, 0);
        query.bytes[0] = 1;
        query.scale = 1.0f;
    }
    // A scored photo whose score against `query` is exactly `score`.
    int64_t photo(double score, int64_t theme_state = 1, std::size_t dim = 768) {
        testkit::AssetRow row;
        row.path = "/lib/p" + std::to_string(next_++) + ".jpg";
        row.theme_state = theme_state;
        row.theme_probe_version = 3;
        int64_t id = testkit::insert_asset(conn, row);
        std::vector<int8_t> vec(dim, 0);
        // With this one byte set the dot product is 1 * 1 = 1, so the score equals the stored
        // scale: photo(0.30) scores 0.30.
        vec[0] = 1;
        // Model name and version are the same in each row, so rows differ in theme state, length
        // and scale alone.
        EXPECT_TRUE(conn.execute(
            "INSERT INTO asset_embeddings (asset_id, model, model_version, dim, vec, scale, "
            "created_at) VALUES (?1, 'siglip2-base-patch16-256', 1, ?2, ?3, ?4, 0)",
            id, static_cast<int64_t>(dim), index::Blob{vec.data(), vec.size()}, score));
        return id;
    }
    // The page as the command answers it.
    Json rank(const std::string& text, const SemanticRequest& r) {
        // A failed ranking is recorded and yields a null Json, because ASSERT macros cannot be
        // used in a function that returns a value.
        auto page = rank_semantic_matches(conn, text, query, r, {});
        EXPECT_TRUE(page) << page.error().display();
        return page ? commands::entry::semantic_page_json(*page) : Json();
    }
    // Numbers the paths, so that no two photos of a test share one.
    int next_ = 0;
};

// The two 0.9 rows do double duty: if either were counted it would become the best score, and the
// three expected rows would fall below the cut.
TEST_F(Ranking, KeepsOnlyTheScoresNearTheBest) {
    int64_t a = photo(0.30), b = photo(0.31), c = photo(0.295);
    photo(0.2);
    photo(0.9, 0);       // the file was replaced: its old vector must not be found
    photo(0.9, 1, 512);  // another length
    photo(0.0);          // unusable scale
    auto page = rank("猫", {});
    ASSERT_EQ(page["rows"].size(), 3u);
    EXPECT_EQ(page["rows"][0]["id"], b);
    EXPECT_EQ(page["rows"][1]["id"], a);
    EXPECT_EQ(page["rows"][2]["id"], c);
    // The total counts the matches that survive the cut, 3 here, and not the seven stored rows.
    EXPECT_EQ(page["total"], 3);
    EXPECT_TRUE(page["nextCursor"].is_null());
}

// Equal scores are the hard case for paging: the score alone cannot say where a page ended, so the
// cursor must carry the id as well.
TEST_F(Ranking, PagesWithCursorsAndTotalOnTheFirstOnly) {
    for (int i = 0; i < 250; ++i) photo(0.5);
    SemanticRequest r;
    std::vector<int64_t> seen;
    std::vector<std::size_t> sizes;
    for (int p = 0; p < 3; ++p) {
        auto page = rank("雪山", r);
        sizes.push_back(page["rows"].size());
        for (const auto& row : page["rows"]) seen.push_back(row["id"].get<int64_t>());
        // Later pages answer null for the total, so a caller has to keep the number from the first
        // page.
        EXPECT_EQ(page["total"], p == 0 ? Json(250) : Json(nullptr));
        if (p < 2) {
            ASSERT_TRUE(page["nextCursor"].is_object());
            // The score travels as a JSON number and is narrowed back to float. It has to come
            // back as the same value, or the comparison with tied rows would skip or repeat some.
            r.cursor = SemanticCursor{page["nextCursor"]["query"].get<std::string>(),
                                      static_cast<float>(page["nextCursor"]["score"].get<double>()),
                                      page["nextCursor"]["id"].get<int64_t>()};
        } else {
            EXPECT_TRUE(page["nextCursor"].is_null());
        }
    }
    EXPECT_EQ(sizes, (std::vector<std::size_t>{120, 120, 10}));
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));  // equal scores: by id
    // The set removes duplicates, so 250 distinct ids from pages of 120, 120 and 10 mean that no
    // row was repeated or lost at a page border.
    EXPECT_EQ(std::set<int64_t>(seen.begin(), seen.end()).size(), 250u);

    // The last pass of the loop set no cursor, so r still holds the one that opened the third
    // page. Changing its text alone shows that a cursor is bound to the query it was made for.
    r.cursor->query = "雪山湖泊";
    auto changed = rank_semantic_matches(conn, "雪山", query, r, {});
    EXPECT_EQ(changed.error().display(), "参数无效：搜索词已变化，请重新加载");
}

// When no score is positive there is no best one to measure from. The answer is an ordinary empty
// page with total 0, not an error.
TEST_F(Ranking, NothingAboveZeroFindsNothing) {
    photo(-0.1);
    photo(0.0);
    auto page = rank("猫", {});
    EXPECT_TRUE(page["rows"].empty());
    EXPECT_EQ(page["total"], 0);
    EXPECT_TRUE(page["nextCursor"].is_null());
}

// A missing page size means 120; a given one is clamped to 1..500, so 0 and -5 become 1 and 900
// becomes 500.
TEST(SemanticHelpers, PageSizeAndNearBest) {
    EXPECT_EQ(semantic_page_size(std::nullopt), 120u);
    EXPECT_EQ(semantic_page_size(0), 1u);
    EXPECT_EQ(semantic_page_size(-5), 1u);
    EXPECT_EQ(semantic_page_size(900), 500u);
    // NaN is dropped and does not spoil the search for the best score. From the best, 0.31, the
    // cut keeps 0.30 and 0.295 and drops 0.2.
    auto kept = keep_near_best({{1, 0.31f}, {2, NAN}, {3, 0.30f}, {4, 0.295f}, {5, 0.2f}});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].id, 1);
    EXPECT_EQ(kept[2].id, 4);
}

TEST(SemanticHelpers, BlockedDotProductEqualsTheNaiveOne) {
    std::mt19937 rng(7);
    // The range stops at -127, the negative counterpart of 127, so -128 is not covered by this
    // test.
    std::uniform_int_distribution<int> byte(-127, 127);
    // The last length runs past the point where the lanes are flushed.
    for (std::size_t n : {0u, 1u, 15u, 64u, 768u, 1039u, 1040u, 5000u, 262213u}) {
        std::vector<int8_t> a(n), b(n);
        for (auto& v : a) v = static_cast<int8_t>(byte(rng));
        for (auto& v : b) v = static_cast<int8_t>(byte(rng));
        EXPECT_EQ(dot_i8(a.data(), b.data(), n), dot_i8_naive(a.data(), b.data(), n)) << n;
        // Extreme bytes make each product 16129 in size, so partial sums grow as fast as these
        // inputs allow. At 262213 bytes the total is 4229233477, beyond a signed 32-bit integer,
        // hence the cast to int64_t in the expected value.
        std::vector<int8_t> max(n, 127), min(n, -127);
        EXPECT_EQ(dot_i8(max.data(), min.data(), n), -16129 * static_cast<int64_t>(n));
        EXPECT_EQ(dot_i8(min.data(), max.data(), n), -16129 * static_cast<int64_t>(n));
        EXPECT_EQ(dot_i8(min.data(), min.data(), n), 16129 * static_cast<int64_t>(n));
    }
}

TEST(SemanticHelpers, ScoringManyRowsEqualsOneRowAtATime) {
    // Long enough to be split across threads, short enough for any machine.
    std::mt19937 rng(11);
    std::uniform_int_distribution<int> byte(-127, 127);
    std::uniform_real_distribution<float> scale(0.0005f, 0.0015f);
    for (std::size_t len : {768u, 512u, 13u}) {
        // The two long lengths get 40000 rows, 30720000 bytes at length 768, while the 13-byte
        // rows come to just 13000 bytes. Large and small inputs must give the same scores.
        const std::size_t count = len == 13 ? 1000 : 40000;
        QuantizedVector q;
        q.bytes.resize(len);
        for (auto& v : q.bytes) v = static_cast<int8_t>(byte(rng));
        q.scale = 0.001f;
        std::vector<int8_t> rows(count * len);
        for (auto& v : rows) v = static_cast<int8_t>(byte(rng));
        std::vector<float> scales(count);
        for (auto& v : scales) v = scale(rng);
        // Filling the output with NaN first makes a row that was never written stand out as a
        // mismatch.
        std::vector<float> got(count, NAN);
        score_rows(q, rows.data(), scales.data(), count, got.data());
        for (std::size_t i = 0; i < count; ++i) {
            // Rows lie back to back with no padding, so row i starts at i * len.
            int64_t d = dot_i8_naive(q.bytes.data(), rows.data() + i * len, len);
            float want = semantic_score(q, d, scales[i]);
            // Comparing bits is stricter than ==, which would accept 0.0 for -0.0.
            ASSERT_EQ(std::bit_cast<uint32_t>(got[i]), std::bit_cast<uint32_t>(want))
                << "row " << i << " of " << len << " bytes";
        }
    }
}

// One overload takes id and score pairs, the other two parallel arrays. Both must keep the same
// matches in the same order.
TEST(SemanticHelpers, NearBestOverSeparateScoresKeepsTheSameMatches) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> score(-0.1f, 0.3f);
    // The fixed cases cover an empty list, nothing but NaN, nothing above zero, and an infinite
    // best score.
    std::vector<std::vector<float>> cases = {
        {0.31f, NAN, 0.30f, 0.295f, 0.2f}, {}, {NAN}, {-0.5f, 0.0f}, {INFINITY, 0.1f}};
    for (int round = 0; round < 20; ++round) {
        std::vector<float> s(2000);
        for (auto& v : s) v = score(rng);
        s[rng() % s.size()] = NAN;
        cases.push_back(s);
    }
    for (const auto& scores : cases) {
        std::vector<int64_t> ids;
        std::vector<SemanticMatch> all;
        for (std::size_t i = 0; i < scores.size(); ++i) {
            // Ids run 1, 4, 7 and so on, so an overload that returned positions instead of ids
            // would fail.
            ids.push_back(static_cast<int64_t>(i * 3 + 1));
            all.push_back({ids.back(), scores[i]});
        }
        auto want = keep_near_best(all);
        auto got = keep_near_best(ids, scores);
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].id, want[i].id);
            EXPECT_EQ(std::bit_cast<uint32_t>(got[i].score), std::bit_cast<uint32_t>(want[i].score));
        }
    }
}

// Unknown keys such as "other" are ignored. The scope is required, and a cursor without its score
// and id refuses the whole request rather than being treated as absent.
TEST(SemanticRequestReader, KeysAndRefusals) {
    using commands::entry::deserialize_semantic_request;
    auto r = deserialize_semantic_request(Json::parse(
        R"({"scope": {"kind": "all"}, "cursor": {"query": "雪山", "score": 0.5, "id": 3}, "limit": 10, "other": 1})"));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->cursor->query, "雪山");
    EXPECT_EQ(*r->limit, 10);
    EXPECT_FALSE(deserialize_semantic_request(Json::parse(R"({"limit": 10})")));
    EXPECT_FALSE(deserialize_semantic_request(
        Json::parse(R"({"scope": {"kind": "all"}, "cursor": {"query": "a"}})")));
}

}  // namespace
}  // namespace tavrin::themes
