// Feeds one input to the reader of stored edit recipes (the `sidecars` texts) and
// checks that what it accepts is written back in a form it reads again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/edit_recipe.hpp"
#include "domain/edit_recipe_text.hpp"

using namespace tavrin::domain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    EditRecipe recipe;
    if (read_stored_recipe_to(text, recipe) || edit_recipe_fault(recipe)) return 0;
    EditRecipe again;
    if (read_stored_recipe_to(edit_recipe_to_json(recipe), again) || !(again == recipe)) std::abort();
    return 0;
}
