#include "organize/plan_view.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <utility>

#include "domain/plan_folders.hpp"
#include "lib/lower_case.hpp"
#include "lib/unicode.hpp"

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

// The text in UTF-16 code units, the order in which the page sorts names.
std::u16string utf16_of(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const char32_t cp = next_code_point(text, i);
        if (cp < 0x10000) {
            out.push_back(static_cast<char16_t>(cp));
        } else {
            out.push_back(static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        }
    }
    return out;
}

// Where an item stands in the tree: its root's place and its folder's names.
struct TreePlace {
    std::size_t root = 0;
    bool undated = false;
    std::vector<std::u16string> folders;
};

// Whether `a` comes before `b`; equal places keep their items' order. With one
// root the tree has no node for it: its own items make a folder of no name,
// first among the others.
bool shown_before(const TreePlace& a, const TreePlace& b, bool one_root) {
    if (a.root != b.root) return a.root < b.root;
    if (one_root && a.folders.empty() != b.folders.empty()) return a.folders.empty();
    const std::size_t n = std::min(a.folders.size(), b.folders.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (a.folders[i] == b.folders[i]) continue;
        if (i == 0 && a.undated != b.undated) return b.undated;
        return a.folders[i] < b.folders[i];
    }
    // One folder holds the other: the subfolders come before the folder's own items.
    return a.folders.size() > b.folders.size();
}

}  // namespace

void order_items_as_shown(StoredPlan& plan) {
    const auto& targets = plan.summary.targets;
    std::vector<std::string> roots;
    for (const auto& t : targets)
        if (!t.root.empty() && std::find(roots.begin(), roots.end(), t.root) == roots.end())
            roots.push_back(t.root);
    std::string primary = plan.root.value_or("");
    if (primary.empty() && !targets.empty()) primary = targets.front().root;
    if (primary.empty() && !plan.summary.groups.empty()) primary = plan.summary.groups.front().root;
    if (roots.empty() && !primary.empty()) roots.push_back(primary);
    const std::string_view unsorted = domain::kUnsortedFolder;

    std::vector<TreePlace> places;
    places.reserve(plan.items.size());
    for (const auto& item : plan.items) {
        const std::string* root = nullptr;
        for (const auto& r : roots)
            if (under(r, item.destination) && (!root || r.size() > root->size())) root = &r;
        if (!root && !primary.empty()) root = &primary;
        TreePlace place;
        std::string folder;
        if (root && under(*root, item.destination)) {
            folder = folder_below(*root, item.destination);
            place.root = static_cast<std::size_t>(
                std::find(roots.begin(), roots.end(), *root) - roots.begin());
        } else {
            // Outside every root: the page hangs it by its whole folder.
            const auto slash = item.destination.rfind('/');
            folder = slash == std::string::npos ? std::string() : item.destination.substr(0, slash);
            place.root = roots.size();
        }
        place.undated = folder.starts_with(unsorted);
        for (std::size_t start = 0; !folder.empty() && start <= folder.size();) {
            const auto slash = std::min(folder.find('/', start), folder.size());
            place.folders.push_back(utf16_of(std::string_view(folder).substr(start, slash - start)));
            start = slash + 1;
        }
        places.push_back(std::move(place));
    }
    std::vector<std::size_t> order(plan.items.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return shown_before(places[x], places[y], roots.size() <= 1);
    });
    std::vector<PlanItem> sorted;
    sorted.reserve(order.size());
    for (std::size_t i : order) sorted.push_back(std::move(plan.items[i]));
    plan.items = std::move(sorted);
}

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
