/*
 * Turns plan kinds into the words kept in plan rows and back; both functions must agree on each
 * word, or load_plan rejects a saved plan as unknown.
 */
#include "organize/request.hpp"

namespace tavrin::organize {

const char* plan_kind_text(PlanKind k) {
    switch (k) {
        case PlanKind::Rename: return "rename";
        case PlanKind::Move: return "move";
        case PlanKind::Copy: return "copy";
    }
    return "";
}

std::optional<PlanKind> plan_kind_from_text(std::string_view s) {
    if (s == "rename") return PlanKind::Rename;
    if (s == "move") return PlanKind::Move;
    if (s == "copy") return PlanKind::Copy;
    return std::nullopt;
}

}  // namespace tavrin::organize
