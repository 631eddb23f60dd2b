#include "dedupe/groups.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <random>
#include <set>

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

TEST_F(DuplicateGroups, ExactAndSimilarGroupsAroundTheirKeepers) {
    // Three copies of one content; only the smallest id's hash enters the search.
    add(5, "c1", 0x7f7f7f7f00000000, 300);
    add(9, "c1", 0x7fff, 300);
    add(12, "c1", 0x7fff, 300);
    // A, B, C: 5 bits A–B, 5 bits A–C, 10 bits B–C. A heads the chain by the
    // keeper rules (its path sorts first) and both ends lie within the
    // threshold of it, and of each other at twice the threshold at most.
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
    EXPECT_EQ(r.groups[1].keep_id, 20);
    EXPECT_EQ(r.groups[1].assets.size(), 3u);
    EXPECT_EQ(r.groups[1].distance, 10u);
    EXPECT_EQ(r.duplicate_assets, 4);
    EXPECT_TRUE(r.analyzed);

    // C the keeper (the larger file): A joins it, B lies too far from C and is
    // left with no one.
    ASSERT_TRUE(conn_.execute("UPDATE assets SET size = 500 WHERE id = 22"));
    r = report();
    ASSERT_EQ(r.similar_groups, 1);
    EXPECT_EQ(r.groups[1].key, "similar:0000000000000000");
    EXPECT_EQ(r.groups[1].keep_id, 22);
    EXPECT_EQ(r.groups[1].assets.size(), 2u);
    EXPECT_EQ(r.groups[1].distance, 5u);
    ASSERT_TRUE(conn_.execute("UPDATE assets SET size = 100 WHERE id = 22"));

    // Threshold 0: only identical hashes of different contents group.
    EXPECT_EQ(report(0).similar_groups, 0);
    ASSERT_TRUE(ignore_duplicate_group(conn_, "exact:c1", 1));
    ASSERT_TRUE(ignore_duplicate_group(conn_, "exact:c1", 2));
    auto ignored = report();
    EXPECT_TRUE(ignored.groups[0].ignored);
    EXPECT_EQ(ignored.ignored_groups, 1);
    EXPECT_EQ(ignored.ignored_exact_groups, 1);
    EXPECT_EQ(ignored.ignored_similar_groups, 0);
    EXPECT_EQ(ignored.duplicate_assets, 2);
    ASSERT_TRUE(ignore_duplicate_group(conn_, "similar:0000000000000000", 3));
    ignored = report();
    EXPECT_EQ(ignored.ignored_groups, 2);
    EXPECT_EQ(ignored.ignored_similar_groups, 1);
    EXPECT_EQ(ignored.duplicate_assets, 0);
}

// A long chain of pictures each a few bits from the one before (a gradient
// turning step by step): no group spans more than twice the threshold, every
// photo lies within the threshold of its group's keeper and in one group at
// most; a group left as it was keeps its key, and so its dismissal, when a
// photo joins the chain elsewhere.
TEST_F(DuplicateGroups, AChainSplitsAroundKeepers) {
    std::mt19937_64 rng(9);
    std::vector<uint64_t> chain{0x5555555555555555ull >> 1};
    for (int i = 1; i < 300; ++i) {
        uint64_t h = chain.back();
        for (int flips = 0; flips < 3;) {
            const uint64_t bit = uint64_t{1} << (rng() % 63);
            if ((h ^ chain.back()) & bit) continue;
            h ^= bit;
            ++flips;
        }
        chain.push_back(h);
    }
    ASSERT_TRUE(conn_.execute_batch("BEGIN"));
    for (std::size_t i = 0; i < chain.size(); ++i)
        add(static_cast<int64_t>(i + 1), "p" + std::to_string(i), static_cast<int64_t>(chain[i]),
            1000 + static_cast<int64_t>(rng() % 5000), 100 + static_cast<int64_t>(rng() % 3));
    ASSERT_TRUE(conn_.execute_batch("COMMIT"));
    // The chain holds hashes far apart: one component of the literal search.
    uint32_t widest = 0;
    for (uint64_t h : chain) widest = std::max<uint32_t>(widest, std::popcount(h ^ chain.front()));
    ASSERT_GT(widest, 20u);

    std::map<int64_t, uint64_t> hash_of;
    for (std::size_t i = 0; i < chain.size(); ++i) hash_of[static_cast<int64_t>(i + 1)] = chain[i];
    hash_of[1000] = chain.back() ^ 0x3;
    const uint32_t t = 6;
    auto check = [&](const DuplicateReport& r) {
        std::map<int64_t, int> groups_of;
        for (const auto& g : r.groups) {
            if (g.kind != DuplicateKind::Similar) continue;
            const uint64_t keeper = hash_of.at(g.keep_id);
            EXPECT_EQ(g.assets.front().id, g.keep_id);
            uint32_t spread = 0;
            for (const auto& a : g.assets) {
                const uint64_t h = hash_of.at(a.id);
                EXPECT_LE(std::popcount(h ^ keeper), static_cast<int>(t)) << g.key << " " << a.id;
                for (const auto& b : g.assets) spread = std::max<uint32_t>(spread, std::popcount(h ^ hash_of.at(b.id)));
                ++groups_of[a.id];
            }
            EXPECT_EQ(g.distance, spread) << g.key;
            EXPECT_LE(g.distance, 2 * t) << g.key;
        }
        for (const auto& [id, n] : groups_of) EXPECT_EQ(n, 1) << id;
        return groups_of.size();
    };
    auto before = report(t);
    EXPECT_GT(before.similar_groups, 10);
    EXPECT_GT(check(before), 100u);

    // A new photo next to the chain's last one, ranked below all others (the
    // smallest picture): the groups of the chain's first half stay as they were.
    std::vector<std::string> first_keys;
    std::map<std::string, std::vector<int64_t>> first_members;
    for (const auto& g : before.groups)
        if (g.kind == DuplicateKind::Similar &&
            std::all_of(g.assets.begin(), g.assets.end(), [](const auto& a) { return a.id <= 150; })) {
            first_keys.push_back(g.key);
            for (const auto& a : g.assets) first_members[g.key].push_back(a.id);
            ASSERT_TRUE(ignore_duplicate_group(conn_, g.key, 1));
        }
    ASSERT_FALSE(first_keys.empty());
    add(1000, "new", static_cast<int64_t>(hash_of.at(1000)), 10, 10, 10);
    auto after = report(t);
    check(after);
    for (const auto& key : first_keys) {
        auto it = std::find_if(after.groups.begin(), after.groups.end(),
                               [&](const auto& g) { return g.key == key; });
        ASSERT_NE(it, after.groups.end()) << key;
        EXPECT_TRUE(it->ignored) << key;
        std::vector<int64_t> ids;
        for (const auto& a : it->assets) ids.push_back(a.id);
        EXPECT_EQ(ids, first_members[key]) << key;
    }
    EXPECT_EQ(after.ignored_similar_groups, static_cast<int64_t>(first_keys.size()));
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

// Hundreds of pictures branching from each other a few bits at a time, as a
// library of gradients, screenshots and bursts does: one component of the
// literal search (as many as the list shows every group of). Every similar group lies within the threshold of its keeper,
// no photo is in two, and no two photos left out of every group lie within the
// threshold of each other (one of them would have taken the other).
TEST_F(DuplicateGroups, ABranchingCloudSplitsAroundKeepers) {
    std::mt19937_64 rng(23);
    std::vector<uint64_t> hashes{0x2492492492492492ull};
    while (hashes.size() < 500) {
        uint64_t h = hashes[rng() % hashes.size()];
        const int flips = 1 + static_cast<int>(rng() % 4);
        for (int f = 0; f < flips; ++f) h ^= uint64_t{1} << (rng() % 63);
        hashes.push_back(h);
    }
    ASSERT_TRUE(conn_.execute_batch("BEGIN"));
    for (std::size_t i = 0; i < hashes.size(); ++i)
        add(static_cast<int64_t>(i + 1), "c" + std::to_string(i), static_cast<int64_t>(hashes[i]),
            1000 + static_cast<int64_t>(rng() % 100000), 50 + static_cast<int64_t>(rng() % 50));
    ASSERT_TRUE(conn_.execute_batch("COMMIT"));
    const uint32_t t = 6;
    uint32_t widest = 0;
    for (uint64_t h : hashes) widest = std::max<uint32_t>(widest, std::popcount(h ^ hashes.front()));
    ASSERT_GT(widest, 3 * t);
    auto hash_of = [&](int64_t id) { return hashes[static_cast<std::size_t>(id - 1)]; };
    auto r = report(t);
    ASSERT_FALSE(r.truncated);  // every group listed
    std::vector<int> groups_of(hashes.size() + 1, 0);
    for (const auto& g : r.groups) {
        ASSERT_EQ(g.kind, DuplicateKind::Similar);
        uint32_t spread = 0;
        for (const auto& a : g.assets) {
            EXPECT_LE(std::popcount(hash_of(a.id) ^ hash_of(g.keep_id)), static_cast<int>(t)) << g.key;
            for (const auto& b : g.assets)
                spread = std::max<uint32_t>(spread, std::popcount(hash_of(a.id) ^ hash_of(b.id)));
            ++groups_of[static_cast<std::size_t>(a.id)];
        }
        EXPECT_EQ(g.distance, spread) << g.key;
        EXPECT_LE(g.distance, 2 * t) << g.key;
    }
    std::vector<int64_t> alone;
    for (int64_t id = 1; id <= static_cast<int64_t>(hashes.size()); ++id) {
        EXPECT_LE(groups_of[static_cast<std::size_t>(id)], 1) << id;
        if (groups_of[static_cast<std::size_t>(id)] == 0) alone.push_back(id);
    }
    EXPECT_GT(r.similar_groups, 50);
    EXPECT_GT(alone.size(), 0u);
    for (std::size_t x = 0; x < alone.size(); ++x)
        for (std::size_t y = x + 1; y < alone.size(); ++y)
            EXPECT_GT(std::popcount(hash_of(alone[x]) ^ hash_of(alone[y])), static_cast<int>(t))
                << alone[x] << " and " << alone[y] << " are left out, near each other";
}

// Each kind is listed up to 200 groups, so similar groups are reached while
// more exact groups wait; dismissed groups are listed besides those.
TEST_F(DuplicateGroups, AtMostTwoHundredGroupsOfEachKind) {
    ASSERT_TRUE(conn_.execute_batch("BEGIN"));
    for (int64_t g = 0; g < 201; ++g) {
        add(2 * g + 1, "h" + std::to_string(g), -1, 10 + g);
        add(2 * g + 2, "h" + std::to_string(g), -1, 10 + g);
    }
    add(1001, "s1", 0x10, 5);
    add(1002, "s2", 0x11, 5);
    ASSERT_TRUE(conn_.execute_batch("COMMIT"));
    auto r = report();
    EXPECT_TRUE(r.truncated);
    ASSERT_EQ(r.groups.size(), 201u);
    EXPECT_EQ(r.exact_groups, 201);
    EXPECT_EQ(r.similar_groups, 1);
    EXPECT_EQ(r.groups.front().reclaimable_bytes, 210);  // the largest first
    EXPECT_EQ(r.groups[199].kind, DuplicateKind::Exact);
    EXPECT_EQ(r.groups[200].key, "similar:0000000000000010");

    // A dismissed group gives its place among the 200 to decide to the next
    // one, and is listed apart.
    ASSERT_TRUE(ignore_duplicate_group(conn_, "exact:h200", 1));
    r = report();
    EXPECT_FALSE(r.truncated);
    ASSERT_EQ(r.groups.size(), 202u);
    EXPECT_EQ(std::count_if(r.groups.begin(), r.groups.end(),
                            [](const DuplicateGroup& g) { return g.kind == DuplicateKind::Exact && !g.ignored; }),
              200);
    EXPECT_TRUE(r.groups.front().ignored);
    EXPECT_EQ(r.groups[200].key, "exact:h0");
    ASSERT_TRUE(conn_.execute_batch("DELETE FROM dedupe_ignores"));

    ASSERT_TRUE(conn_.execute_batch("DELETE FROM assets WHERE id IN (1, 2)"));
    r = report();
    EXPECT_FALSE(r.truncated);
    EXPECT_EQ(r.groups.size(), 201u);
}

// The grouping keeps a small digest per row and reads the texts of rows that
// share one; its groups must be those of grouping the texts themselves,
// searching the stand-ins' hashes with the literal band search and splitting
// each component around its keepers pair by pair, over a mix of copies, near
// hashes, rows without a hash, the lowest 64-bit hash, missing files and texts
// of any length.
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
    std::map<int64_t, uint64_t> hash_of;
    for (const auto& [text, ids] : by_text) {
        auto h = first_hash[text];
        if (!h) continue;
        auto at = std::lower_bound(distinct.begin(), distinct.end(), static_cast<uint64_t>(*h)) -
                  distinct.begin();
        comps[roots[static_cast<std::size_t>(at)]].push_back(ids.front());
        hash_of[ids.front()] = static_cast<uint64_t>(*h);
    }
    // Each component split around keepers: in the keeper rules' order (all
    // pictures of one area here: the larger file, then the smaller path), a
    // photo not yet placed takes every photo not yet placed within the
    // threshold of its hash.
    auto path_of = [](int64_t id) { return "/lib/" + std::to_string(id) + ".jpg"; };
    auto size_of = [](int64_t id) { return 100 + (id - 1) % 7; };
    for (auto& [root, ids] : comps) {
        std::sort(ids.begin(), ids.end(), [&](int64_t a, int64_t b) {
            if (size_of(a) != size_of(b)) return size_of(a) > size_of(b);
            return path_of(a) < path_of(b);
        });
        std::set<int64_t> placed;
        for (int64_t head : ids) {
            if (placed.contains(head)) continue;
            std::vector<int64_t> group;
            for (int64_t m : ids)
                if (!placed.contains(m) && std::popcount(hash_of[m] ^ hash_of[head]) <= static_cast<int>(t))
                    group.push_back(m);
            uint64_t smallest = hash_of[head];
            for (int64_t m : group) {
                placed.insert(m);
                smallest = std::min(smallest, hash_of[m]);
            }
            if (group.size() < 2) continue;
            std::sort(group.begin(), group.end());
            want[fmt::format("similar:{:016x}", smallest)] = group;
        }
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
