#pragma once
// An organize request as the page sends it: what to do (rename, move, copy),
// to which photos (a scope, or explicit targets), under which names and into
// which folders. The command layer reads it from the page's JSON.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "domain/asset_scope.hpp"
#include "domain/plan_folders.hpp"

namespace tavrin::organize {

enum class PlanKind { Rename, Move, Copy };
using domain::FolderSegment;
using domain::PlanGrouping;
enum class UnknownDatePolicy { Folder, Stay };

const char* plan_kind_text(PlanKind k);
std::optional<PlanKind> plan_kind_from_text(std::string_view s);

struct Structure {
    std::vector<FolderSegment> segments;
};

using domain::AssetScope;

struct PlanTarget {
    std::string destination_root;
    std::vector<int64_t> asset_ids;
    std::optional<Structure> structure;
};

struct RenameOverride {
    int64_t asset_id = 0;
    std::string filename;
};

struct PlanRequest {
    PlanKind kind = PlanKind::Move;
    std::optional<AssetScope> scope;
    std::optional<std::string> template_text;
    std::optional<std::string> destination_root;
    PlanGrouping grouping = PlanGrouping::None;
    std::optional<Structure> structure;
    std::optional<UnknownDatePolicy> unknown_date;
    bool skip_undated = false;
    std::vector<RenameOverride> rename_overrides;
    std::optional<std::vector<PlanTarget>> targets;
};

}  // namespace tavrin::organize
