#include "index/dedupe.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <bit>
#include <limits>
#include <map>
#include <unordered_map>
#include <unordered_set>

#include "domain/phash.hpp"

namespace tavrin::index {

namespace {

struct DedupeCandidate {
    int64_t id = 0;
    std::string content_hash;
    std::optional<int64_t> phash;
    std::optional<int64_t> width, height;
    int64_t size = 0;
    std::optional<int64_t> captured_at_local;
    std::string path;
};

int64_t pixel_area(const DedupeCandidate& c) {
    if (!c.width || !c.height || *c.width <= 0 || *c.height <= 0) return 0;
    int64_t out = 0;
    if (__builtin_mul_overflow(*c.width, *c.height, &out)) return std::numeric_limits<int64_t>::max();
    return out;
}

// True when `a` is the better keeper than `b`.
bool better_keeper(const DedupeCandidate& a, const DedupeCandidate& b) {
    if (pixel_area(a) != pixel_area(b)) return pixel_area(a) > pixel_area(b);
    if (a.size != b.size) return a.size > b.size;
    const int64_t never = std::numeric_limits<int64_t>::max();
    int64_t ta = a.captured_at_local.value_or(never), tb = b.captured_at_local.value_or(never);
    if (ta != tb) return ta < tb;
    if (a.path != b.path) return a.path < b.path;
    return a.id < b.id;
}

int64_t saturating_sub(int64_t a, int64_t b) {
    int64_t out = 0;
    if (__builtin_sub_overflow(a, b, &out))
        return b < 0 ? std::numeric_limits<int64_t>::max() : std::numeric_limits<int64_t>::min();
    return out;
}

std::optional<DuplicateGroup> build_group(std::string key, DuplicateKind kind, uint32_t distance,
                                          const std::vector<int64_t>& ids,
                                          const std::unordered_map<int64_t, DedupeCandidate>& cands,
                                          const std::unordered_map<int64_t, AssetSummary>& rows,
                                          const std::unordered_set<std::string>& ignored) {
    std::vector<int64_t> members;
    for (int64_t id : ids)
        if (cands.contains(id) && rows.contains(id)) members.push_back(id);
    if (members.size() < 2) return std::nullopt;
    int64_t keeper = members.front();
    for (std::size_t i = 1; i < members.size(); ++i)
        if (better_keeper(cands.at(members[i]), cands.at(keeper))) keeper = members[i];
    DuplicateGroup g;
    g.key = std::move(key);
    g.kind = kind;
    g.distance = distance;
    g.keep_id = keeper;
    for (int64_t id : members) g.total_bytes += cands.at(id).size;
    g.reclaimable_bytes = saturating_sub(g.total_bytes, cands.at(keeper).size);
    std::vector<int64_t> others;
    for (int64_t id : members)
        if (id != keeper) others.push_back(id);
    std::sort(others.begin(), others.end(), [&](int64_t a, int64_t b) {
        const auto& ra = rows.at(a);
        const auto& rb = rows.at(b);
        if (ra.size != rb.size) return ra.size > rb.size;
        return a < b;
    });
    g.assets.push_back(clone_summary_row(rows.at(keeper)));
    for (int64_t id : others) g.assets.push_back(clone_summary_row(rows.at(id)));
    g.ignored = ignored.contains(g.key);
    return g;
}

}  // namespace

Result<HashProgress> count_hash_progress(Connection& conn) {
    auto st = conn.prepare_cached(
        "SELECT COUNT(*),\n"
        "                COALESCE(SUM(\n"
        "                  CASE WHEN content_hash IS NOT NULL\n"
        "                            AND (kind = 'video' OR phash_version <> 0)\n"
        "                       THEN 1 ELSE 0 END), 0)\n"
        "           FROM assets\n"
        "          WHERE status = 'ok'");
    if (!st) return fail(st.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    return HashProgress{st->int64(0), st->int64(1)};
}

Result<std::vector<HashCandidate>> read_hash_candidates(Connection& conn) {
    auto st = conn.prepare_cached(
        "SELECT id, path, size, mtime, kind\n"
        "           FROM assets\n"
        "          WHERE status = 'ok'\n"
        "            AND (\n"
        "                  content_hash IS NULL\n"
        "               OR (kind <> 'video'\n"
        "                   AND phash_version >= 0\n"
        "                   AND phash_version <> ?1)\n"
        "            )\n"
        "          ORDER BY id");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, domain::kPhashVersion); !b) return fail(b.error());
    std::vector<HashCandidate> out;
    while (true) {
        auto has = st->step();
        if (!has || !*has) break;
        if (st->is_null(0) || st->is_null(1) || st->is_null(2) || st->is_null(3)) continue;
        out.push_back({st->int64(0), st->text(1), st->int64(2), st->int64(3),
                       domain::parse_asset_kind(st->text(4))});
    }
    return out;
}

Result<int64_t> write_fingerprints(Connection& conn, std::span<const FileFingerprint> batch,
                                   int64_t now) {
    if (batch.empty()) return int64_t{0};
    return with_transaction(conn, [&]() -> Result<int64_t> {
        int64_t written = 0;
        for (const auto& f : batch) {
            std::optional<int64_t> phash;
            if (f.phash) phash = static_cast<int64_t>(*f.phash);
            auto n = conn.execute(
                "UPDATE assets\n"
                "                SET content_hash = ?2,\n"
                "                    phash = ?3,\n"
                "                    phash_version = ?4,\n"
                "                    updated_at = ?5\n"
                "              WHERE id = ?1 AND size = ?6 AND mtime = ?7",
                f.asset_id, f.content_hash, phash, f.phash ? domain::kPhashVersion : int64_t{-1},
                now, f.size, f.mtime);
            if (!n) return fail(n.error());
            written += *n;
        }
        return written;
    });
}

Result<DuplicateReport> build_duplicate_groups(Connection& conn,
                                               std::span<const std::string> offline_prefixes,
                                               uint32_t threshold) {
    DuplicateReport report;
    const uint32_t t = std::min(threshold, domain::kMaxPhashThreshold);
    report.threshold = t;
    auto progress = count_hash_progress(conn);
    if (!progress) return fail(progress.error());
    report.eligible = progress->eligible;
    report.hashed = progress->hashed;
    report.analyzed = progress->eligible == progress->hashed;

    std::unordered_set<std::string> ignored;
    {
        auto st = conn.prepare_cached("SELECT group_key FROM dedupe_ignores");
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has || !*has) break;
            if (auto k = st->opt_text(0)) ignored.insert(*k);
        }
    }

    std::vector<DedupeCandidate> list;
    {
        auto st = conn.prepare_cached(
            "SELECT id, content_hash, phash, width, height, size, captured_at_local, path\n"
            "           FROM assets\n"
            "          WHERE status = 'ok' AND content_hash IS NOT NULL\n"
            "          ORDER BY id");
        if (!st) return fail(st.error());
        while (true) {
            auto has = st->step();
            if (!has || !*has) break;
            if (st->is_null(0) || st->is_null(1) || st->is_null(5) || st->is_null(7)) continue;
            list.push_back({st->int64(0), st->text(1), st->opt_int64(2), st->opt_int64(3),
                            st->opt_int64(4), st->int64(5), st->opt_int64(6), st->text(7)});
        }
    }
    std::unordered_map<int64_t, DedupeCandidate> cands;
    std::map<std::string, std::vector<int64_t>> by_content;
    for (const auto& c : list) {
        cands.emplace(c.id, c);
        by_content[c.content_hash].push_back(c.id);
    }

    struct Pending {
        std::string key;
        DuplicateKind kind;
        uint32_t distance;
        std::vector<int64_t> ids;
    };
    std::vector<Pending> exact;
    std::map<uint64_t, std::vector<int64_t>> by_phash;  // ascending: H of the search
    std::unordered_map<int64_t, uint64_t> rep_hash;
    for (auto& [hash, ids] : by_content) {
        std::sort(ids.begin(), ids.end());
        const auto& first = cands.at(ids.front());
        if (first.phash) {
            auto h = static_cast<uint64_t>(*first.phash);
            rep_hash.emplace(first.id, h);
            by_phash[h].push_back(first.id);
        }
        if (ids.size() >= 2) exact.push_back({"exact:" + hash, DuplicateKind::Exact, 0, ids});
    }

    std::vector<uint64_t> distinct;
    for (const auto& [h, ids] : by_phash) distinct.push_back(h);
    auto roots = domain::phash_components(distinct, t);
    std::map<uint32_t, std::vector<int64_t>> components;
    for (std::size_t i = 0; i < distinct.size(); ++i)
        for (int64_t id : by_phash[distinct[i]]) components[roots[i]].push_back(id);
    std::vector<std::vector<int64_t>> comps;
    for (auto& [root, ids] : components)
        if (ids.size() >= 2) {
            std::sort(ids.begin(), ids.end());
            comps.push_back(std::move(ids));
        }
    std::sort(comps.begin(), comps.end(),
              [](const auto& a, const auto& b) { return a.front() < b.front(); });
    std::vector<Pending> similar;
    for (const auto& ids : comps) {
        uint32_t distance = 0;
        uint64_t smallest = UINT64_MAX;
        for (std::size_t a = 0; a < ids.size(); ++a) {
            smallest = std::min(smallest, rep_hash.at(ids[a]));
            for (std::size_t b = a + 1; b < ids.size(); ++b)
                distance = std::max<uint32_t>(
                    distance, std::popcount(rep_hash.at(ids[a]) ^ rep_hash.at(ids[b])));
        }
        similar.push_back({fmt::format("similar:{:016x}", smallest), DuplicateKind::Similar,
                           distance, ids});
    }

    std::vector<int64_t> member_ids;
    for (const auto& g : exact) member_ids.insert(member_ids.end(), g.ids.begin(), g.ids.end());
    for (const auto& g : similar) member_ids.insert(member_ids.end(), g.ids.begin(), g.ids.end());
    std::sort(member_ids.begin(), member_ids.end());
    member_ids.erase(std::unique(member_ids.begin(), member_ids.end()), member_ids.end());
    auto loaded = load_summary_rows(conn, member_ids, offline_prefixes);
    if (!loaded) return fail(loaded.error());
    std::unordered_map<int64_t, AssetSummary> rows;
    for (auto& r : *loaded) {
        int64_t id = r.id;
        rows.emplace(id, std::move(r));
    }

    std::vector<DuplicateGroup> exact_groups, similar_groups;
    for (auto& p : exact)
        if (auto g = build_group(std::move(p.key), p.kind, p.distance, p.ids, cands, rows, ignored))
            exact_groups.push_back(std::move(*g));
    for (auto& p : similar)
        if (auto g = build_group(std::move(p.key), p.kind, p.distance, p.ids, cands, rows, ignored))
            similar_groups.push_back(std::move(*g));
    auto order = [](const DuplicateGroup& a, const DuplicateGroup& b) {
        if (a.reclaimable_bytes != b.reclaimable_bytes)
            return a.reclaimable_bytes > b.reclaimable_bytes;
        return a.key < b.key;
    };
    std::sort(exact_groups.begin(), exact_groups.end(), order);
    std::sort(similar_groups.begin(), similar_groups.end(), order);
    report.exact_groups = static_cast<int64_t>(exact_groups.size());
    report.similar_groups = static_cast<int64_t>(similar_groups.size());
    std::vector<DuplicateGroup> all = std::move(exact_groups);
    for (auto& g : similar_groups) all.push_back(std::move(g));
    for (const auto& g : all) {
        if (g.ignored) {
            ++report.ignored_groups;
            continue;
        }
        report.duplicate_assets += static_cast<int64_t>(g.assets.size()) - 1;
        report.reclaimable_bytes += g.reclaimable_bytes;
    }
    report.truncated = all.size() > kMaxDuplicateGroups;
    if (report.truncated) all.resize(kMaxDuplicateGroups);
    report.groups = std::move(all);
    return report;
}

Json to_json(const DuplicateReport& r) {
    Json groups = Json::array();
    for (const auto& g : r.groups) {
        Json j = Json::object();
        j["key"] = g.key;
        j["kind"] = g.kind == DuplicateKind::Exact ? "exact" : "similar";
        j["distance"] = g.distance;
        write_asset_summary_rows(j, "assets", g.assets);
        j["keepId"] = g.keep_id;
        j["totalBytes"] = g.total_bytes;
        j["reclaimableBytes"] = g.reclaimable_bytes;
        j["ignored"] = g.ignored;
        groups.push_back(std::move(j));
    }
    Json out = Json::object();
    out["groups"] = std::move(groups);
    out["truncated"] = r.truncated;
    out["exactGroups"] = r.exact_groups;
    out["similarGroups"] = r.similar_groups;
    out["ignoredGroups"] = r.ignored_groups;
    out["duplicateAssets"] = r.duplicate_assets;
    out["reclaimableBytes"] = r.reclaimable_bytes;
    out["threshold"] = r.threshold;
    out["analyzed"] = r.analyzed;
    out["eligible"] = r.eligible;
    out["hashed"] = r.hashed;
    return out;
}

Status ignore_duplicate_group(Connection& conn, std::string_view key, int64_t now) {
    auto done = conn.execute(
        "INSERT INTO dedupe_ignores (group_key, created_at) VALUES (?1, ?2)\n"
        "         ON CONFLICT(group_key) DO NOTHING",
        key, now);
    if (!done) return fail(done.error());
    return {};
}

Status unignore_duplicate_group(Connection& conn, std::string_view key) {
    auto done = conn.execute("DELETE FROM dedupe_ignores WHERE group_key = ?1", key);
    if (!done) return fail(done.error());
    return {};
}

}  // namespace tavrin::index
