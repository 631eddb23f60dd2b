#include "dedupe/groups.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <map>

#include "domain/phash.hpp"
#include "index/dedupe.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;
using namespace tavrin::dedupe;

namespace {

class DuplicateGroups : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
    }
    // One hashed asset; `phash` < 0 leaves it without a perceptual hash.
    void add(int64_t id, const std::string& content, int64_t phash, int64_t size,
             std::optional<int64_t> w = 100, std::optional<int64_t> h = 100,
             std::optional<int64_t> taken = std::nullopt, std::string path = "") {
        if (path.empty()) path = "/lib/" + std::to_string(id) + ".jpg";
        auto done = conn_.execute(
            "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
            "content_hash, phash, phash_version, width, height, captured_at_local) "
            "VALUES (?1, ?2, 'f.jpg', ?3, 0, 0, 0, ?4, ?5, 1, ?6, ?7, ?8)",
            id, path, size, content, phash < 0 ? std::optional<int64_t>() : phash, w, h, taken);
        ASSERT_TRUE(done) << done.error().debug();
    }
    DuplicateReport report(uint32_t t = 6) {
        auto r = build_duplicate_groups(conn_, {}, t);
        EXPECT_TRUE(r) << r.error().debug();
        return r ? std::move(*r) : DuplicateReport{};
    }
    testkit::TempDir dir_;
    Connection conn_;
};

}  // namespace

TEST_F(DuplicateGroups, ExactAndChainedSimilarGroupsWithTheirKeepers) {
    // Three copies of one content; only the smallest id's hash enters the search.
    add(5, "c1", 0x7f7f7f7f00000000, 300);
    add(9, "c1", 0x7fff, 300);
    add(12, "c1", 0x7fff, 300);
    // A, B, C: 5 bits A–B, 5 bits B–C, 10 bits A–C.
    add(20, "a", 0x0, 100);
    add(21, "b", 0x1f, 100);
    add(22, "c", 0x3e0, 100);
    auto r = report();
    EXPECT_EQ(r.exact_groups, 1);
    EXPECT_EQ(r.similar_groups, 1);
    ASSERT_EQ(r.groups.size(), 2u);
    EXPECT_EQ(r.groups[0].key, "exact:c1");
    EXPECT_EQ(r.groups[0].keep_id, 12);  // all else equal: "/lib/12.jpg" sorts first
    EXPECT_EQ(r.groups[0].reclaimable_bytes, 600);
    EXPECT_EQ(r.groups[1].key, "similar:0000000000000000");
    EXPECT_EQ(r.groups[1].distance, 10u);
    EXPECT_EQ(r.duplicate_assets, 4);
    EXPECT_TRUE(r.analyzed);

    // Threshold 0: only identical hashes of different contents group.
    EXPECT_EQ(report(0).similar_groups, 0);
    ASSERT_TRUE(ignore_duplicate_group(conn_, "exact:c1", 1));
    ASSERT_TRUE(ignore_duplicate_group(conn_, "exact:c1", 2));
    auto ignored = report();
    EXPECT_TRUE(ignored.groups[0].ignored);
    EXPECT_EQ(ignored.ignored_groups, 1);
    EXPECT_EQ(ignored.duplicate_assets, 2);
}

TEST_F(DuplicateGroups, KeeperRulesInOrder) {
    struct Case {
        const char* what;
        int64_t a_size, b_size;
        std::optional<int64_t> a_w, b_w, a_taken, b_taken;
        std::string a_path, b_path;
        int64_t keeper;
    } cases[] = {
        {"larger area wins", 100, 900, 200, 100, {}, {}, "/z", "/a", 1},
        {"no width loses", 900, 100, std::nullopt, 100, {}, {}, "/a", "/z", 2},
        {"larger file", 100, 200, 100, 100, {}, {}, "/a", "/z", 2},
        {"earlier capture", 100, 100, 100, 100, 50, 10, "/a", "/z", 2},
        {"a capture beats none", 100, 100, 100, 100, {}, 10, "/a", "/z", 2},
        {"smaller path", 100, 100, 100, 100, {}, {}, "/b", "/a", 2},
        {"smaller id", 100, 100, 100, 100, {}, {}, "/a", "/a2", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(conn_.execute_batch("DELETE FROM assets"));
        add(1, "x", -1, c.a_size, c.a_w, 100, c.a_taken, c.a_path);
        add(2, "x", -1, c.b_size, c.b_w, 100, c.b_taken, c.b_path);
        auto r = report();
        ASSERT_EQ(r.groups.size(), 1u);
        EXPECT_EQ(r.groups[0].keep_id, c.keeper);
        EXPECT_EQ(r.groups[0].assets[0].id, c.keeper);
    }
}

TEST_F(DuplicateGroups, AtMostTwoHundredGroupsExactFirst) {
    ASSERT_TRUE(conn_.execute_batch("BEGIN"));
    for (int64_t g = 0; g < 201; ++g) {
        add(2 * g + 1, "h" + std::to_string(g), -1, 10 + g);
        add(2 * g + 2, "h" + std::to_string(g), -1, 10 + g);
    }
    ASSERT_TRUE(conn_.execute_batch("COMMIT"));
    auto r = report();
    EXPECT_TRUE(r.truncated);
    EXPECT_EQ(r.groups.size(), 200u);
    EXPECT_EQ(r.exact_groups, 201);
    EXPECT_EQ(r.groups.front().reclaimable_bytes, 210);  // the largest first
}

// The grouping keeps a small digest per row and reads the texts of rows that
// share one; its groups must be those of grouping the texts themselves and
// searching the stand-ins' hashes with the literal band search, over a mix of
// copies, near hashes, rows without a hash, the lowest 64-bit hash, missing
// files and texts of any length.
TEST_F(DuplicateGroups, GroupsMatchTheLiteralGroupingOfTextsAndBands) {
    uint64_t state = 12345;
    auto next = [&] {
        state ^= state << 13;
        state ^= state >> 7;
        state ^= state << 17;
        return state;
    };
    std::vector<std::string> contents;
    std::vector<int64_t> hashes;
    constexpr int64_t kRows = 2400;
    for (int64_t i = 0; i < kRows; ++i) {
        std::string content = fmt::format("{:016x}{:x}", next(), next() % 4096);
        if (i % 97 == 0) content = std::string(static_cast<std::size_t>(i % 13), 'z');
        int64_t h = static_cast<int64_t>(next() >> 1);
        if (i % 29 == 3) {
            content = contents[static_cast<std::size_t>(i - 1)];
            h = hashes[static_cast<std::size_t>(i - 1)];
        } else if (i % 23 == 1) {
            h = hashes[static_cast<std::size_t>(i - 1)] ^
                static_cast<int64_t>((1ull << (next() % 63)) ^ (1ull << (next() % 63)));
        }
        if (i % 211 == 5) h = std::numeric_limits<int64_t>::min();
        contents.push_back(content);
        hashes.push_back(h);
        add(i + 1, content, i % 31 == 7 ? -1 : 0, 100 + (i % 7));
        ASSERT_TRUE(conn_.execute(
            "UPDATE assets SET phash = ?2 WHERE id = ?1 AND phash IS NOT NULL", i + 1, h));
    }
    ASSERT_TRUE(conn_.execute_batch("UPDATE assets SET status = 'missing' WHERE id % 37 = 0"));

    // The literal grouping.
    std::map<std::string, std::vector<int64_t>> by_text;
    std::map<std::string, std::optional<int64_t>> first_hash;
    {
        auto st = conn_.prepare(
            "SELECT id, content_hash, phash FROM assets WHERE status = 'ok' AND content_hash IS "
            "NOT NULL ORDER BY id");
        ASSERT_TRUE(st);
        while (st->step().value_or(false)) {
            auto& ids = by_text[st->text(1)];
            if (ids.empty()) first_hash[st->text(1)] = st->opt_int64(2);
            ids.push_back(st->int64(0));
        }
    }
    std::map<std::string, std::vector<int64_t>> want;
    std::vector<uint64_t> distinct;
    for (const auto& [text, ids] : by_text) {
        if (ids.size() >= 2) want["exact:" + text] = ids;
        if (auto h = first_hash[text]) distinct.push_back(static_cast<uint64_t>(*h));
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    const uint32_t t = 4;
    auto roots = domain::phash_components_by_bands(distinct, t);
    std::map<uint32_t, std::vector<int64_t>> comps;
    std::map<uint32_t, uint64_t> smallest;
    for (const auto& [text, ids] : by_text) {
        auto h = first_hash[text];
        if (!h) continue;
        auto at = std::lower_bound(distinct.begin(), distinct.end(), static_cast<uint64_t>(*h)) -
                  distinct.begin();
        const uint32_t root = roots[static_cast<std::size_t>(at)];
        comps[root].push_back(ids.front());
        if (!smallest.contains(root) || static_cast<uint64_t>(*h) < smallest[root])
            smallest[root] = static_cast<uint64_t>(*h);
    }
    for (auto& [root, ids] : comps)
        if (ids.size() >= 2) {
            std::sort(ids.begin(), ids.end());
            want[fmt::format("similar:{:016x}", smallest[root])] = ids;
        }

    auto r = report(t);
    ASSERT_LT(want.size(), kMaxDuplicateGroups);
    EXPECT_GT(r.exact_groups, 50);
    EXPECT_GT(r.similar_groups, 50);
    EXPECT_EQ(static_cast<std::size_t>(r.exact_groups + r.similar_groups), want.size());
    std::map<std::string, std::vector<int64_t>> got;
    for (const auto& g : r.groups) {
        std::vector<int64_t> ids;
        for (const auto& a : g.assets) ids.push_back(a.id);
        std::sort(ids.begin(), ids.end());
        got[g.key] = ids;
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(r.eligible, kRows - kRows / 37);
    EXPECT_EQ(r.hashed, r.eligible);
}
