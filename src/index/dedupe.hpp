#pragma once
// The SQL of duplicates: the fingerprints the hashing job stores on asset rows,
// the dismissed groups, and the report of exact and similar groups built from
// them. Every call runs under the caller's database lock.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"
#include "index/summary.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::index {

struct HashProgress {
    int64_t eligible = 0;  // status 'ok'
    int64_t hashed = 0;    // of those, fingerprints complete
};
Result<HashProgress> count_hash_progress(Connection& conn);

struct HashCandidate {
    int64_t id = 0;
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    domain::AssetKind kind = domain::AssetKind::Image;
};
// Assets whose hashes are missing or from another version of the perceptual
// hash, by id. Unreadable rows are left out; a failing step ends the list.
Result<std::vector<HashCandidate>> read_hash_candidates(Connection& conn);

struct FileFingerprint {
    int64_t asset_id = 0;
    std::string content_hash;
    std::optional<uint64_t> phash;
    int64_t size = 0;
    int64_t mtime = 0;
};
// Writes one batch in one transaction, each row only while it still carries the
// size and time read after hashing; answers the number of rows written.
Result<int64_t> write_fingerprints(Connection& conn, std::span<const FileFingerprint> batch,
                                   int64_t now);

enum class DuplicateKind { Exact, Similar };

struct DuplicateGroup {
    std::string key;
    DuplicateKind kind = DuplicateKind::Exact;
    uint32_t distance = 0;
    std::vector<AssetSummary> assets;  // keeper first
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
};

inline constexpr uint32_t kDefaultDuplicateThreshold = 6;
inline constexpr std::size_t kMaxDuplicateGroups = 200;

Result<DuplicateReport> build_duplicate_groups(Connection& conn,
                                               std::span<const std::string> offline_prefixes,
                                               uint32_t threshold);
Json to_json(const DuplicateReport& report);

Status ignore_duplicate_group(Connection& conn, std::string_view key, int64_t now);
Status unignore_duplicate_group(Connection& conn, std::string_view key);

}  // namespace tavrin::index
