/*
 * Puts the program's error type on the recipe checks; parsing validates only a recipe that was
 * read completely, so a fault in the text is reported ahead of one in the values.
 */
#include "domain/edit_recipe.hpp"
#include "domain/edit_recipe_text.hpp"

#include <fmt/format.h>

namespace tavrin::domain {

Status validate_edit_recipe(const EditRecipe& r) {
    if (auto fault = edit_recipe_fault(r)) return fail(AppError::invalid_argument(std::string(*fault)));
    return {};
}

Result<EditRecipe> parse_edit_recipe(std::string_view text) {
    EditRecipe r;
    if (auto fault = read_stored_recipe_to(text, r))
        return fail(AppError::internal(fmt::format("编辑 sidecar 损坏：{}", *fault)));
    if (auto ok = validate_edit_recipe(r); !ok) return fail(ok.error());
    return r;
}

}  // namespace tavrin::domain
