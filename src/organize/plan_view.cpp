#include "organize/plan_view.hpp"

#include <algorithm>
#include <map>
#include <numeric>
#include <unordered_map>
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

// Whether `a` sorts before `b` as the page compares texts: by UTF-16 code
// units. That is the code points' order (and so UTF-8's byte order) but for a
// character of U+E000..U+FFFF against one beyond U+FFFF, whose first unit is a
// surrogate below it.
bool utf16_less(std::string_view a, std::string_view b) {
    std::size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() || at == b.size()) return a.size() < b.size();
    // Back to the start of the character where they part.
    while (at > 0 && (static_cast<unsigned char>(a[at]) & 0xC0) == 0x80) --at;
    std::size_t i = at, j = at;
    const char32_t x = next_code_point(a, i), y = next_code_point(b, j);
    const auto unit = [](char32_t c) -> char32_t { return c > 0xFFFF ? 0xD800 : c; };
    if (unit(x) != unit(y)) return unit(x) < unit(y);
    return x < y;
}

// The next name of a folder path from `at` on, `at` moved past it.
std::string_view next_name(std::string_view path, std::size_t& at) {
    const std::size_t slash = std::min(path.find('/', at), path.size());
    std::string_view name = path.substr(at, slash - at);
    at = slash + 1;
    return name;
}

// Where an item stands in the tree: its root's place and its folder below it.
struct TreePlace {
    std::size_t root = 0;
    bool undated = false;
    std::string folder;
};

// Whether `a` comes before `b`; equal places keep their items' order. With one
// root the tree has no node for it: its own items make a folder of no name,
// first among the others.
bool shown_before(const TreePlace& a, const TreePlace& b, bool one_root) {
    if (a.root != b.root) return a.root < b.root;
    if (a.folder.empty() || b.folder.empty()) {
        if (a.folder.empty() == b.folder.empty()) return false;
        return one_root ? a.folder.empty() : b.folder.empty();
    }
    std::size_t i = 0, j = 0;
    for (bool first = true; i <= a.folder.size() && j <= b.folder.size(); first = false) {
        const std::string_view x = next_name(a.folder, i), y = next_name(b.folder, j);
        if (x == y) continue;
        if (first && a.undated != b.undated) return b.undated;
        return utf16_less(x, y);
    }
    // One folder holds the other: the subfolders come before the folder's own items.
    return i <= a.folder.size();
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

    // The items by folder, in plan order within each; then the folders in the
    // tree's order (far fewer than the items).
    std::vector<TreePlace> folders;
    std::vector<std::vector<std::size_t>> items_of;
    std::unordered_map<std::string, std::size_t> folder_index;
    for (std::size_t n = 0; n < plan.items.size(); ++n) {
        const std::string& destination = plan.items[n].destination;
        const std::string* root = nullptr;
        for (const auto& r : roots)
            if (under(r, destination) && (!root || r.size() > root->size())) root = &r;
        if (!root && !primary.empty()) root = &primary;
        TreePlace place;
        if (root && under(*root, destination)) {
            place.folder = folder_below(*root, destination);
            place.root = static_cast<std::size_t>(std::find(roots.begin(), roots.end(), *root) - roots.begin());
        } else {
            // Outside every root: the page hangs it by its whole folder.
            const auto slash = destination.rfind('/');
            place.folder = slash == std::string::npos ? std::string() : destination.substr(0, slash);
            place.root = roots.size();
        }
        auto [at, added] =
            folder_index.try_emplace(std::to_string(place.root) + '/' + place.folder, folders.size());
        if (added) {
            place.undated = place.folder.starts_with(unsorted);
            folders.push_back(std::move(place));
            items_of.emplace_back();
        }
        items_of[at->second].push_back(n);
    }
    std::vector<std::size_t> order(folders.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        return shown_before(folders[x], folders[y], roots.size() <= 1);
    });
    std::vector<PlanItem> sorted;
    sorted.reserve(plan.items.size());
    for (std::size_t f : order)
        for (std::size_t n : items_of[f]) sorted.push_back(std::move(plan.items[n]));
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
