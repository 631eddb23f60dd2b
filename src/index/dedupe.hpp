#pragma once
// The SQL of duplicates: the fingerprints the hashing job stores on asset rows,
// the reads the grouping of exact and similar groups is built from, and the
// dismissed groups. Every call runs under the caller's database lock.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"
#include "index/summary.hpp"
#include "lib/error.hpp"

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

// The group keys the user dismissed. A failing step ends the list.
Result<std::unordered_set<std::string>> read_ignored_group_keys(Connection& conn);

// One present asset as the grouping reads it. The text is the statement's and
// lives only until the visitor returns.
struct FingerprintRow {
    int64_t id = 0;
    std::optional<std::string_view> content_hash;
    std::optional<int64_t> phash;
    bool complete = false;  // fingerprints complete, as count_hash_progress counts them
};
using FingerprintVisitor = std::function<void(const FingerprintRow&)>;
// Every present asset, in one pass over the table.
Status visit_present_fingerprints(Connection& conn, const FingerprintVisitor& row);

// The rows of the given ids read with their content hash (empty when none): the
// id, the row as a list shows it (nullopt when a list could not show it), the
// hash. Read in slices of 500; a failing step is an error.
using HashedRowVisitor = std::function<void(int64_t, std::optional<AssetSummary>, std::string)>;
Status read_rows_with_content_hash(Connection& conn, std::span<const int64_t> ids,
                                   const HashedRowVisitor& row);
// The rows of the given ids as a list shows them, in slices of 500; a failing
// step ends its slice, as it ends a list's.
using SummaryRowVisitor = std::function<void(std::optional<AssetSummary>)>;
Status read_summary_rows_by_id(Connection& conn, std::span<const int64_t> ids,
                               const SummaryRowVisitor& row);

Status ignore_duplicate_group(Connection& conn, std::string_view key, int64_t now);
Status unignore_duplicate_group(Connection& conn, std::string_view key);

}  // namespace tavrin::index
