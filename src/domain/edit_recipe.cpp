#include "domain/edit_recipe.hpp"

#include <fmt/format.h>

#include <cstdlib>

namespace tavrin::domain {

Status validate_edit_recipe(const EditRecipe& r) {
    if (auto fault = edit_recipe_fault(r)) return fail(AppError::invalid_argument(std::string(*fault)));
    return {};
}

std::expected<EditRecipe, std::string> read_edit_recipe(const Json& value) {
    EditRecipe r;
    if (auto fault = read_edit_recipe_to(value, r)) return std::unexpected(std::move(*fault));
    return r;
}

Result<EditRecipe> parse_edit_recipe(std::string_view text) {
    EditRecipe r;
    if (auto fault = read_stored_recipe_to(text, r))
        return fail(AppError::internal(fmt::format("编辑 sidecar 损坏：{}", *fault)));
    if (auto ok = validate_edit_recipe(r); !ok) return fail(ok.error());
    return r;
}

Json edit_recipe_to_value(const EditRecipe& r) {
    // Each number goes through its shortest text, so 0.1f reads as 0.1 and not as
    // the double nearest to the float.
    auto num = [](float v) { return Json(std::strtod(format_f32(v).c_str(), nullptr)); };
    Json out = Json::object();
    out["rotation"] = r.rotation;
    if (r.crop) {
        Json crop = Json::object();
        crop["x"] = num(r.crop->x);
        crop["y"] = num(r.crop->y);
        crop["width"] = num(r.crop->width);
        crop["height"] = num(r.crop->height);
        out["crop"] = std::move(crop);
    } else {
        out["crop"] = nullptr;
    }
    return out;
}

Json edit_state_to_value(const EditState& s) {
    Json out = Json::object();
    out["assetId"] = s.asset_id;
    out["recipe"] = edit_recipe_to_value(s.recipe);
    out["hasEdit"] = s.has_edit;
    out["updatedAt"] = s.updated_at;
    out["canUndo"] = s.can_undo;
    return out;
}

std::string write_edit_state_json(const EditState& s) {
    return fmt::format("{{\"assetId\":{},\"recipe\":{},\"hasEdit\":{},\"updatedAt\":{},\"canUndo\":{}}}",
                       s.asset_id, edit_recipe_to_json(s.recipe), s.has_edit, s.updated_at,
                       s.can_undo);
}

}  // namespace tavrin::domain
