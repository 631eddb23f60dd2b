#pragma once
// The two documents that describe a plan: the item list (one file operation per
// item) and the summary. Written as compact JSON in a fixed key order; read back
// from the stored plan, where documents of older versions may lack some keys.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "lib/json.hpp"
#include "organize/request.hpp"

namespace tavrin::organize {

struct PlanCompanion {
    std::string source;
    std::string destination;
    bool renamed = false;
    bool conflict = false;
    int64_t size = 0;
};

struct PlanItem {
    int64_t asset_id = 0;
    PlanKind operation = PlanKind::Move;
    std::string source;
    std::string destination;
    bool conflict = false;
    int64_t size = 0;
    bool renamed = false;
    bool already = false;
    bool live = false;
    std::optional<PlanCompanion> companion;
};

struct PlanSample {
    std::string source;
    std::string destination;
    bool conflict = false;
};

struct CharReplacement {
    std::string character;
    int64_t count = 0;
};

struct PlanTargetSummary {
    std::string root;
    int64_t count = 0;
    int64_t bytes = 0;
    int64_t copying = 0;
    int64_t conflicts = 0;
    int64_t bytes_needed = 0;
    std::optional<int64_t> free_bytes;
};

struct PlanGroup {
    std::string path;
    std::string root;
    int64_t count = 0;
    int64_t bytes = 0;
    int64_t conflicts = 0;
    std::vector<int64_t> sample_ids;
};

struct PlanSummary {
    int64_t count = 0;
    int64_t conflicts = 0;
    int64_t renamed = 0;
    int64_t bytes = 0;
    int64_t copying = 0;
    int64_t bytes_needed = 0;
    std::optional<int64_t> free_bytes;
    std::vector<PlanSample> samples;
    std::vector<CharReplacement> replaced;
    std::vector<PlanTargetSummary> targets;
    std::vector<PlanGroup> groups;
    int64_t already = 0;
    int64_t skipped = 0;
    int64_t unknown = 0;
    // The Live Photo movies that move with the moving items (each counted in
    // its still's item), and the folders below the destinations that the run
    // will make because they are not there yet.
    int64_t companions = 0;
    int64_t new_folders = 0;
};

const char* write_plan_operation(PlanKind k);

Json plan_item_to_json(const PlanItem& item);
Json plan_group_to_json(const PlanGroup& group);
Json plan_summary_to_json(const PlanSummary& summary);
// Compact JSON, "/" and non-ASCII written as they are.
std::string write_plan_items_json(const std::vector<PlanItem>& items);
std::string write_plan_summary_json(const PlanSummary& summary);
std::string dump_compact(const Json& value);

// The reader's refusal names what is wrong, e.g. "missing field `size`".
std::expected<std::vector<PlanItem>, std::string> read_plan_items(const Json& value);
std::expected<PlanSummary, std::string> read_plan_summary(const Json& value);
// The same from the stored text; a text that is no JSON is refused with the
// parser's own words.
std::expected<std::vector<PlanItem>, std::string> parse_plan_items(const std::string& text);
std::expected<PlanSummary, std::string> parse_plan_summary(const std::string& text);

}  // namespace tavrin::organize
