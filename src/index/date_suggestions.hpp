#pragma once
// Capture dates proposed for a selection from what the index already holds: the
// stored date and its source, the file name, the folder name and the file time.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

inline constexpr std::size_t kMaxSuggestionIds = 5000;

struct SuggestionRow {
    int64_t id = 0;
    std::string path;
    std::string filename;
    std::optional<int64_t> captured_at_local;
    std::string source;  // the effective source as stored
    int64_t mtime = 0;
};

struct DateSuggestion {
    int64_t asset_id = 0;
    std::optional<int64_t> current;
    domain::DateSource current_source = domain::DateSource::FileModified;
    std::optional<int64_t> suggested;
    domain::DateSource suggested_source = domain::DateSource::UserOverride;
    std::string reason;
};

// The proposal for one row (local times under the machine's zone).
DateSuggestion suggest_capture_date(const SuggestionRow& row);
// The proposals of the ids in ascending id order (an id given twice answers once,
// an unknown id not at all); at most 5000 ids. The caller holds the database lock.
Result<std::vector<DateSuggestion>> suggest_capture_dates(Connection& conn,
                                                          std::span<const int64_t> ids);

}  // namespace tavrin::index
