#pragma once
// A narrowed view of a planned plan: only its items already in place, those
// renamed to avoid a conflict, those going to the folder for undated photos, or
// those whose source or destination holds a text. A preview carries only the
// first items of a large plan, so a view narrowed in the page alone would count
// only those; narrowed here, over every item, it carries the matching items and
// their number and figures per destination folder in full.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "organize/plan_doc.hpp"
#include "organize/plans.hpp"

namespace tavrin::organize {

struct ItemNarrowing {
    enum class Kind { All, Already, Conflicts, Undated };
    Kind kind = Kind::All;
    // Matched in any letter case; empty matches everything.
    std::string search;
    bool narrows() const { return kind != Kind::All || !search.empty(); }
};

// "already", "conflicts", "undated"; anything else is none.
std::optional<ItemNarrowing::Kind> item_narrowing_kind(std::string_view text);

struct NarrowedItems {
    int64_t count = 0;
    // Per destination folder of the matching items (targets with a destination
    // root only), ordered by root and then path; no sample ids.
    std::vector<PlanGroup> groups;
};

// Keeps in `plan.items` only the items that match, in plan order, and answers
// their number and figures. An item's folder is its destination's folder below
// the longest target root holding it; it is undated when that folder starts with
// the folder for undated photos.
NarrowedItems narrow_plan_items(StoredPlan& plan, const ItemNarrowing& how);

// Puts the items in the order the page's folder tree shows them, so that the
// first items of a preview cut short are those of the folders shown first: by
// destination root in the targets' order, dated folders before the folder for
// undated photos, sibling folders by name (compared as the page compares texts,
// by UTF-16 code units), a folder's subfolders before its own items, and plan
// order within one folder.
void order_items_as_shown(StoredPlan& plan);

}  // namespace tavrin::organize
