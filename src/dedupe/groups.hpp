#pragma once
// The duplicate groups: photos and videos with the same content make exact
// groups; a similar group is a photo and the others whose perceptual hashes lie
// within the threshold of its own, so no two of a group lie more than twice the
// threshold apart. Each group names the copy to keep (for a similar group, the
// photo the others were measured against). Built from the fingerprints the
// hashing job stored, under the caller's database lock.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "index/db.hpp"
#include "index/summary.hpp"
#include "lib/error.hpp"

namespace tavrin::dedupe {

enum class DuplicateKind { Exact, Similar };

struct DuplicateGroup {
    std::string key;
    DuplicateKind kind = DuplicateKind::Exact;
    uint32_t distance = 0;
    std::vector<index::AssetSummary> assets;  // keeper first
    int64_t keep_id = 0;
    int64_t total_bytes = 0;
    int64_t reclaimable_bytes = 0;
    bool ignored = false;
};

struct DuplicateReport {
    std::vector<DuplicateGroup> groups;
    bool truncated = false;
    int64_t exact_groups = 0;
    int64_t similar_groups = 0;
    int64_t ignored_groups = 0;
    int64_t duplicate_assets = 0;
    int64_t reclaimable_bytes = 0;
    uint32_t threshold = 0;
    bool analyzed = false;
    int64_t eligible = 0;
    int64_t hashed = 0;
    // The ignored groups of each kind, before the cap.
    int64_t ignored_exact_groups = 0;
    int64_t ignored_similar_groups = 0;
};

inline constexpr uint32_t kDefaultDuplicateThreshold = 6;
// Listed per kind: the similar groups are reached while more exact ones exist;
// as many dismissed groups of each kind again, apart from those.
inline constexpr std::size_t kMaxDuplicateGroups = 200;

Result<DuplicateReport> build_duplicate_groups(index::Connection& conn,
                                               std::span<const std::string> offline_prefixes,
                                               uint32_t threshold);

}  // namespace tavrin::dedupe
