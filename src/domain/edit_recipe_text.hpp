#pragma once
// The text form of an edit recipe: the JSON stored in `sidecars` and received
// from the page's arguments, read by one reader and written in one compact form.
// Kept without the program's error type, so that the fuzz target (built with a
// compiler that cannot use it) runs the very same code.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/edit_recipe.hpp"
#include "lib/json.hpp"

namespace tavrin::domain {

// Reads a recipe from a JSON value: an object {rotation, crop} or an array
// [rotation, crop] of at most two elements; crop null, {x, y, width, height} or
// [x, y, width, height]. Not validated. The text is the reader's description of
// the fault, worded like the command arguments' refusals.
std::expected<EditRecipe, std::string> read_edit_recipe(const Json& value);

// The same readers without the error type: the fault's text, or nothing when the
// recipe reads (and `out` is set). A stored text is exactly one JSON value.
std::optional<std::string> read_edit_recipe_to(const Json& value, EditRecipe& out);
std::optional<std::string> read_stored_recipe_to(std::string_view text, EditRecipe& out);

// The stored form: {"rotation":90,"crop":{"x":0.1,"y":0.0,"width":0.5,"height":0.75}}.
std::string edit_recipe_to_json(const EditRecipe& recipe);

}  // namespace tavrin::domain
