#pragma once
// The edit commands of the page: read, save, undo and reset the saved rotate-and-
// crop edit of one photo or many, write edits into the photo files, and the two
// light commands that look at the application-wide batch gate.

#include <any>
#include <expected>
#include <string>

#include "commands/args.hpp"
#include "domain/edit_recipe.hpp"

namespace tavrin::commands {

// {"assetId","recipe","hasEdit","updatedAt","canUndo"} in this order; the
// recipe's numbers print as in its stored form.
Json edit_state_json(const domain::EditState& state);

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

Reply edit_get(const Context& cx, const CommandArgs& args);
Reply edit_save(const Context& cx, const CommandArgs& args);
Reply edit_save_many(const Context& cx, const CommandArgs& args);
Reply edit_undo(const Context& cx, const CommandArgs& args);
Reply edit_undo_many(const Context& cx, const CommandArgs& args);
Reply edit_reset(const Context& cx, const CommandArgs& args);
Reply edit_apply(const Context& cx, const CommandArgs& args);
Reply edit_apply_many(const Context& cx, const CommandArgs& args);

// Reader of an `EditRecipe` argument: a domain::EditRecipe (not yet validated).
std::expected<std::any, std::string> read_edit_recipe_arg(const Json& value);

}  // namespace tavrin::commands::entry
