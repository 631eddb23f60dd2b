#include "dedupe/groups.hpp"

#include <fmt/format.h>
#include <tbb/parallel_sort.h>
#include <tbb/task_arena.h>

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <unordered_map>
#include <unordered_set>

#include "domain/phash.hpp"
#include "index/dedupe.hpp"
#include "lib/large_alloc.hpp"

namespace tavrin::dedupe {

namespace {

// One fingerprinted row, kept small: a whole library is read at once. Rows
// with the same content hash share the digest of its text; rows that share a
// digest are told apart by the text itself, read again for them alone.
// `phash` holds kNoPhash for a row without one (a row whose hash truly is that
// value is listed aside).
struct DedupeCandidate {
    uint64_t digest = 0;
    int64_t id = 0;
    int64_t phash = 0;
};
constexpr int64_t kNoPhash = std::numeric_limits<int64_t>::min();

uint64_t text_digest(std::string_view s, uint64_t seed) {
    uint64_t h = seed ^ (s.size() * 0x9E3779B97F4A7C15ull);
    std::size_t i = 0;
    for (; i + 8 <= s.size(); i += 8) {
        uint64_t w = 0;
        std::memcpy(&w, s.data() + i, 8);
        h = (h ^ w) * 0xFF51AFD7ED558CCDull;
        h ^= h >> 32;
    }
    uint64_t w = 0;
    std::memcpy(&w, s.data() + i, s.size() - i);
    h = (h ^ w) * 0xC4CEB9FE1A85EC53ull;
    return h ^ (h >> 29);
}

// What the keeper rules read of a group member.
struct MemberFacts {
    int64_t area = 0;
    int64_t size = 0;
    int64_t captured = 0;  // no capture time sorts last
    std::string path;
};

int64_t pixel_area(const index::AssetSummary& c) {
    if (!c.width || !c.height || *c.width <= 0 || *c.height <= 0) return 0;
    int64_t out = 0;
    if (__builtin_mul_overflow(*c.width, *c.height, &out)) return std::numeric_limits<int64_t>::max();
    return out;
}

// True when `a` is the better keeper than `b`.
bool better_keeper(int64_t a_id, const MemberFacts& a, int64_t b_id, const MemberFacts& b) {
    if (a.area != b.area) return a.area > b.area;
    if (a.size != b.size) return a.size > b.size;
    if (a.captured != b.captured) return a.captured < b.captured;
    if (a.path != b.path) return a.path < b.path;
    return a_id < b_id;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

struct PendingGroup {
    std::string key;
    DuplicateKind kind = DuplicateKind::Exact;
    uint32_t distance = 0;
    std::vector<int64_t> ids;  // ascending
};

// A group's figures before its rows are read: only the groups listed get
// their rows, while the counters need the figures of all.
struct GroupFigures {
    std::string key;
    DuplicateKind kind = DuplicateKind::Exact;
    uint32_t distance = 0;
    std::vector<int64_t> members;  // keeper first, then by size, then id
    int64_t total_bytes = 0;
    int64_t reclaimable_bytes = 0;
    bool ignored = false;
};

// Members whose row could not be read are left out; fewer than two left, no group.
std::optional<GroupFigures> group_figures(PendingGroup& p,
                                          const std::unordered_map<int64_t, MemberFacts>& facts,
                                          const std::unordered_set<std::string>& ignored) {
    std::vector<std::pair<int64_t, const MemberFacts*>> members;
    for (int64_t id : p.ids)
        if (auto it = facts.find(id); it != facts.end()) members.emplace_back(id, &it->second);
    if (members.size() < 2) return std::nullopt;
    std::size_t keeper = 0;
    for (std::size_t i = 1; i < members.size(); ++i)
        if (better_keeper(members[i].first, *members[i].second, members[keeper].first,
                          *members[keeper].second))
            keeper = i;
    GroupFigures g;
    g.key = std::move(p.key);
    g.kind = p.kind;
    g.distance = p.distance;
    for (const auto& m : members) g.total_bytes += m.second->size;
    g.reclaimable_bytes = saturating_sub(g.total_bytes, members[keeper].second->size);
    g.members.push_back(members[keeper].first);
    members.erase(members.begin() + static_cast<std::ptrdiff_t>(keeper));
    std::sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
        if (a.second->size != b.second->size) return a.second->size > b.second->size;
        return a.first < b.first;
    });
    for (const auto& m : members) g.members.push_back(m.first);
    g.ignored = ignored.contains(g.key);
    return g;
}

// The keeper figures of a row as a list shows it; a row a list could not show
// is left out here too.
void add_member_facts(std::optional<index::AssetSummary> row,
                      std::unordered_map<int64_t, MemberFacts>& facts) {
    if (!row) return;
    facts.emplace(row->id,
                  MemberFacts{pixel_area(*row), row->size,
                              row->captured_at_local.value_or(std::numeric_limits<int64_t>::max()),
                              std::move(row->path)});
}

}  // namespace

Result<DuplicateReport> build_duplicate_groups(index::Connection& conn,
                                               std::span<const std::string> offline_prefixes,
                                               uint32_t threshold) {
    DuplicateReport report;
    const uint32_t t = std::min(threshold, domain::kMaxPhashThreshold);
    report.threshold = t;

    auto ignored_keys = index::read_ignored_group_keys(conn);
    if (!ignored_keys) return fail(ignored_keys.error());
    const std::unordered_set<std::string> ignored = std::move(*ignored_keys);

    // One walk over the present assets gives both the progress figures (as
    // count_hash_progress counts them) and the fingerprinted rows. A million
    // rows are held as small records: fresh memory is much of the cost here.
    lib::LargeVector<DedupeCandidate> cands;
    std::unordered_set<int64_t> lowest_phash;  // ids whose hash is kNoPhash itself
    auto walked = index::visit_present_fingerprints(conn, [&](const index::FingerprintRow& r) {
        ++report.eligible;
        if (r.complete) ++report.hashed;
        if (!r.content_hash) return;
        DedupeCandidate c;
        c.digest = text_digest(*r.content_hash, 0x243F6A8885A308D3ull);
        c.id = r.id;
        c.phash = r.phash.value_or(kNoPhash);
        if (r.phash && *r.phash == kNoPhash) lowest_phash.insert(c.id);
        cands.push_back(c);
    });
    if (!walked) return fail(walked.error());
    report.analyzed = report.eligible == report.hashed;

    // Equal contents side by side, each content's rows by id (ids are unique,
    // so the order is the same however the sort is split over the cores).
    // Both sorts run isolated: a thread waiting in them takes none of the
    // caller's other work, which may want the database lock held here.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_sort(cands.begin(), cands.end(),
                           [](const DedupeCandidate& a, const DedupeCandidate& b) {
                               if (a.digest != b.digest) return a.digest < b.digest;
                               return a.id < b.id;
                           });
    });
    std::vector<PendingGroup> exact;
    // The texts of rows that share a digest, read in id order in slices. These
    // rows are nearly all members of exact groups, so the keeper rules' figures
    // are taken from the same reads.
    std::unordered_map<int64_t, std::string> shared_texts;
    std::unordered_map<int64_t, MemberFacts> facts;
    std::vector<int64_t> text_ids;  // the rows read here, ascending
    {
        for (std::size_t lo = 0; lo < cands.size();) {
            std::size_t hi = lo + 1;
            while (hi < cands.size() && cands[hi].digest == cands[lo].digest)
                ++hi;
            if (hi - lo >= 2)
                for (std::size_t k = lo; k < hi; ++k) text_ids.push_back(cands[k].id);
            lo = hi;
        }
        std::sort(text_ids.begin(), text_ids.end());
        shared_texts.reserve(text_ids.size());
        auto read = index::read_rows_with_content_hash(
            conn, text_ids,
            [&](int64_t id, std::optional<index::AssetSummary> row, std::string text) {
                shared_texts.emplace(id, std::move(text));
                add_member_facts(std::move(row), facts);
            });
        if (!read) return fail(read.error());
    }
    // Each content's first row (by id) stands for it in the similar search; the
    // stand-ins are written over the rows already read, in the same buffer.
    struct Row {
        std::string_view text;
        int64_t id, phash;
    };
    std::vector<Row> run;
    std::size_t reps = 0;
    auto stand_in = [&](const Row& r) {
        const DedupeCandidate c{static_cast<uint64_t>(r.phash), r.id, 0};
        if (r.phash != kNoPhash || lowest_phash.contains(r.id)) cands[reps++] = c;
    };
    const std::size_t n = cands.size();
    for (std::size_t lo = 0; lo < n;) {
        std::size_t hi = lo + 1;
        while (hi < n && cands[hi].digest == cands[lo].digest) ++hi;
        if (hi - lo == 1) {
            stand_in({{}, cands[lo].id, cands[lo].phash});
            lo = hi;
            continue;
        }
        run.clear();
        for (std::size_t k = lo; k < hi; ++k) {
            std::string_view text;
            if (auto it = shared_texts.find(cands[k].id); it != shared_texts.end()) text = it->second;
            run.push_back({text, cands[k].id, cands[k].phash});
        }
        lo = hi;
        std::stable_sort(run.begin(), run.end(),
                         [](const Row& a, const Row& b) { return a.text < b.text; });
        for (std::size_t x = 0; x < run.size();) {
            std::size_t y = x + 1;
            while (y < run.size() && run[y].text == run[x].text) ++y;
            stand_in(run[x]);
            if (y - x >= 2) {
                PendingGroup g{"exact:" + std::string(run[x].text), DuplicateKind::Exact, 0, {}};
                for (std::size_t k = x; k < y; ++k) g.ids.push_back(run[k].id);
                exact.push_back(std::move(g));
            }
            x = y;
        }
    }
    cands.resize(reps);

    // By hash; the order among equal hashes is lost below, where members are
    // sorted by component and id.
    tbb::this_task_arena::isolate([&] {
        tbb::parallel_sort(
            cands.begin(), cands.end(),
            [](const DedupeCandidate& a, const DedupeCandidate& b) { return a.digest < b.digest; });
    });
    lib::LargeVector<uint64_t> distinct;
    distinct.reserve(cands.size());
    lib::LargeVector<uint32_t> slot(cands.size());  // stand-in -> index in distinct
    // The stand-ins of distinct[h] are cands[first[h] .. first[h + 1]).
    std::vector<uint32_t> first;
    for (std::size_t i = 0; i < cands.size(); ++i) {
        if (distinct.empty() || distinct.back() != cands[i].digest) {
            distinct.push_back(cands[i].digest);
            first.push_back(static_cast<uint32_t>(i));
        }
        slot[i] = static_cast<uint32_t>(distinct.size() - 1);
    }
    first.push_back(static_cast<uint32_t>(cands.size()));
    auto near = domain::phash_neighbours(distinct, t);
    // Only components of two rows or more hold groups; the rest are dropped
    // before anything is sorted.
    lib::LargeVector<uint32_t> rows_in(near.roots.size(), 0);
    for (std::size_t i = 0; i < cands.size(); ++i) ++rows_in[near.roots[slot[i]]];
    struct Member {
        uint32_t root;
        uint32_t slot;
        int64_t id;
        bool operator<(const Member& o) const { return root != o.root ? root < o.root : id < o.id; }
    };
    std::vector<Member> in_component;
    for (std::size_t i = 0; i < cands.size(); ++i)
        if (const uint32_t root = near.roots[slot[i]]; rows_in[root] >= 2)
            in_component.push_back({root, slot[i], cands[i].id});
    rows_in = {};
    std::sort(in_component.begin(), in_component.end());

    // The keeper rules read each member's row; the rows are read in slices
    // and only their figures kept. Those whose rows were read with the texts
    // are not read again.
    {
        std::vector<int64_t> member_ids;
        for (const auto& g : exact) member_ids.insert(member_ids.end(), g.ids.begin(), g.ids.end());
        for (const auto& m : in_component) member_ids.push_back(m.id);
        std::sort(member_ids.begin(), member_ids.end());
        member_ids.erase(std::unique(member_ids.begin(), member_ids.end()), member_ids.end());
        std::erase_if(member_ids, [&](int64_t id) {
            return std::binary_search(text_ids.begin(), text_ids.end(), id);
        });
        if (auto read = index::read_summary_rows_by_id(conn, member_ids,
                                                       [&](std::optional<index::AssetSummary> row) {
                                                           add_member_facts(std::move(row), facts);
                                                       });
            !read)
            return fail(read.error());
    }

    // A component's hashes may chain far apart. Its photos are taken in the
    // keeper rules' order: the first not yet in a group heads a new one, with
    // every photo not yet in a group whose hash lies within the threshold of
    // its own. So each group's keeper is its head and every other photo lies
    // within the threshold of it; photos of one hash always share a group. A
    // photo that comes in below the others by the keeper rules changes no
    // group but the one whose head it lies near, and that one keeps its key
    // (its smallest hash) unless the newcomer's is smaller: dismissals hold.
    // One that ranks higher may take photos from the groups around it.
    std::vector<PendingGroup> similar;
    std::vector<char> taken(distinct.size(), 0);
    struct Ranked {
        int64_t id;
        uint32_t slot;
        const MemberFacts* facts;
    };
    std::vector<Ranked> ranked;
    std::vector<uint32_t> near_head, members_of;
    for (std::size_t lo = 0; lo < in_component.size();) {
        std::size_t hi = lo + 1;
        while (hi < in_component.size() && in_component[hi].root == in_component[lo].root) ++hi;
        ranked.clear();
        for (std::size_t k = lo; k < hi; ++k)
            if (auto it = facts.find(in_component[k].id); it != facts.end())
                ranked.push_back({in_component[k].id, in_component[k].slot, &it->second});
        lo = hi;
        std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
            return better_keeper(a.id, *a.facts, b.id, *b.facts);
        });
        for (const Ranked& head : ranked) {
            const uint32_t h = head.slot;
            if (taken[h]) continue;
            taken[h] = 1;
            near_head.assign(1, h);
            for (uint32_t k = near.start[h]; k < near.start[h + 1]; ++k)
                if (const uint32_t j = near.near[k]; !taken[j]) {
                    taken[j] = 1;
                    near_head.push_back(j);
                }
            // The hashes of photos whose rows were read, with those photos.
            PendingGroup g{{}, DuplicateKind::Similar, 0, {}};
            members_of.clear();
            for (uint32_t j : near_head) {
                const std::size_t before = g.ids.size();
                for (uint32_t c = first[j]; c < first[j + 1]; ++c)
                    if (facts.contains(cands[c].id)) g.ids.push_back(cands[c].id);
                if (g.ids.size() > before) members_of.push_back(j);
            }
            if (g.ids.size() < 2) continue;
            std::sort(g.ids.begin(), g.ids.end());
            uint64_t smallest = distinct[members_of.front()];
            for (uint32_t j : members_of) smallest = std::min(smallest, distinct[j]);
            // The widest pair; through the head it is at most twice the threshold.
            for (std::size_t x = 0; x < members_of.size() && g.distance < 2 * t; ++x)
                for (std::size_t y = x + 1; y < members_of.size(); ++y)
                    g.distance = std::max<uint32_t>(
                        g.distance, std::popcount(distinct[members_of[x]] ^ distinct[members_of[y]]));
            g.key = fmt::format("similar:{:016x}", smallest);
            similar.push_back(std::move(g));
        }
    }
    in_component = {};
    cands = {};
    distinct = {};

    std::vector<GroupFigures> exact_groups, similar_groups;
    exact_groups.reserve(exact.size());
    similar_groups.reserve(similar.size());
    for (auto& p : exact)
        if (auto g = group_figures(p, facts, ignored)) exact_groups.push_back(std::move(*g));
    for (auto& p : similar)
        if (auto g = group_figures(p, facts, ignored)) similar_groups.push_back(std::move(*g));
    auto order = [](const GroupFigures& a, const GroupFigures& b) {
        if (a.reclaimable_bytes != b.reclaimable_bytes)
            return a.reclaimable_bytes > b.reclaimable_bytes;
        return a.key < b.key;
    };
    std::sort(exact_groups.begin(), exact_groups.end(), order);
    std::sort(similar_groups.begin(), similar_groups.end(), order);
    report.exact_groups = static_cast<int64_t>(exact_groups.size());
    report.similar_groups = static_cast<int64_t>(similar_groups.size());
    for (const auto* groups : {&exact_groups, &similar_groups})
        for (const auto& g : *groups) {
            if (g.ignored) {
                ++(groups == &exact_groups ? report.ignored_exact_groups
                                           : report.ignored_similar_groups);
                continue;
            }
            report.duplicate_assets += static_cast<int64_t>(g.members.size()) - 1;
            report.reclaimable_bytes += g.reclaimable_bytes;
        }
    report.ignored_groups = report.ignored_exact_groups + report.ignored_similar_groups;
    // Each kind is cut on its own: the similar groups are listed even while
    // more exact groups than the list holds wait. A group the user dismissed
    // takes no place among those to decide: the next one is listed instead,
    // and the dismissed ones are listed apart, as many again at most.
    for (auto* groups : {&exact_groups, &similar_groups}) {
        std::size_t open = 0, dismissed = 0;
        std::erase_if(*groups, [&](const GroupFigures& g) {
            std::size_t& listed = g.ignored ? dismissed : open;
            if (listed == kMaxDuplicateGroups) {
                report.truncated = true;
                return true;
            }
            ++listed;
            return false;
        });
    }
    std::vector<GroupFigures> all = std::move(exact_groups);
    all.reserve(all.size() + similar_groups.size());
    for (auto& g : similar_groups) all.push_back(std::move(g));

    std::vector<int64_t> listed;
    for (const auto& g : all) listed.insert(listed.end(), g.members.begin(), g.members.end());
    std::sort(listed.begin(), listed.end());
    listed.erase(std::unique(listed.begin(), listed.end()), listed.end());
    auto loaded = index::load_summary_rows(conn, listed, offline_prefixes);
    if (!loaded) return fail(loaded.error());
    std::unordered_map<int64_t, index::AssetSummary> rows;
    for (auto& r : *loaded) {
        const int64_t id = r.id;
        rows.emplace(id, std::move(r));
    }
    for (auto& f : all) {
        DuplicateGroup g;
        g.key = std::move(f.key);
        g.kind = f.kind;
        g.distance = f.distance;
        g.keep_id = f.members.front();
        g.total_bytes = f.total_bytes;
        g.reclaimable_bytes = f.reclaimable_bytes;
        g.ignored = f.ignored;
        for (int64_t id : f.members)
            if (auto it = rows.find(id); it != rows.end())
                g.assets.push_back(index::clone_summary_row(it->second));
        report.groups.push_back(std::move(g));
    }
    return report;
}

}  // namespace tavrin::dedupe
