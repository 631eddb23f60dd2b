#include "organize/plan_view.hpp"

#include <map>
#include <utility>

#include "domain/plan_folders.hpp"
#include "lib/lower_case.hpp"

namespace tavrin::organize {

namespace {

bool under(std::string_view root, std::string_view path) {
    if (root.empty() || path.size() <= root.size() || !path.starts_with(root)) return false;
    return root.back() == '/' || path[root.size()] == '/';
}

// The target root an item's destination lies under (the longest), or none.
const std::string* root_of(const std::vector<PlanTargetSummary>& targets, std::string_view destination) {
    const std::string* best = nullptr;
    for (const auto& t : targets)
        if (under(t.root, destination) && (!best || t.root.size() > best->size())) best = &t.root;
    return best;
}

// The destination's folder below `root`, without slashes at either end.
std::string folder_below(std::string_view root, std::string_view destination) {
    std::string_view rest = destination.substr(root.size());
    while (rest.starts_with('/')) rest.remove_prefix(1);
    auto slash = rest.rfind('/');
    if (slash == std::string_view::npos) return {};
    rest = rest.substr(0, slash);
    while (rest.ends_with('/')) rest.remove_suffix(1);
    return std::string(rest);
}

}  // namespace

std::optional<ItemNarrowing::Kind> item_narrowing_kind(std::string_view text) {
    if (text == "already") return ItemNarrowing::Kind::Already;
    if (text == "conflicts") return ItemNarrowing::Kind::Conflicts;
    if (text == "undated") return ItemNarrowing::Kind::Undated;
    return std::nullopt;
}

NarrowedItems narrow_plan_items(StoredPlan& plan, const ItemNarrowing& how) {
    const std::string needle = to_lower_full(how.search);
    const std::string_view unsorted = domain::kUnsortedFolder;
    const auto& targets = plan.summary.targets;
    NarrowedItems out;
    std::map<std::pair<std::string, std::string>, PlanGroup> groups;
    std::vector<PlanItem> kept;
    for (auto& item : plan.items) {
        const std::string* root = root_of(targets, item.destination);
        std::string folder = root ? folder_below(*root, item.destination) : std::string();
        bool match = true;
        switch (how.kind) {
            case ItemNarrowing::Kind::All: break;
            case ItemNarrowing::Kind::Already: match = item.already; break;
            case ItemNarrowing::Kind::Conflicts: match = item.conflict; break;
            case ItemNarrowing::Kind::Undated: match = root && folder.starts_with(unsorted); break;
        }
        if (match && !needle.empty())
            match = to_lower_full(item.source).find(needle) != std::string::npos ||
                    to_lower_full(item.destination).find(needle) != std::string::npos;
        if (!match) continue;
        ++out.count;
        if (root) {
            auto& g = groups[{*root, folder}];
            if (g.count == 0) {
                g.root = *root;
                g.path = folder;
            }
            ++g.count;
            // As the summary's groups count them: an item in place brings no companion.
            g.bytes += item.size + (item.companion ? item.companion->size : 0);
            g.conflicts += item.conflict ? 1 : 0;
        }
        kept.push_back(std::move(item));
    }
    plan.items = std::move(kept);
    out.groups.reserve(groups.size());
    for (auto& [key, g] : groups) out.groups.push_back(std::move(g));
    return out;
}

}  // namespace tavrin::organize
