// Feeds one input to the reader of stored edit recipes (the `sidecars` texts) and
// checks that what it accepts is written back in a form it reads again unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "domain/edit_recipe.hpp"

using namespace tavrin::domain;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto recipe = parse_edit_recipe(text);
    if (!recipe) return 0;
    auto again = parse_edit_recipe(edit_recipe_to_json(*recipe));
    if (!again || !(*again == *recipe)) std::abort();
    (void)write_edit_state_json(EditState{1, *recipe, recipe_has_edit(*recipe), 0, false});
    return 0;
}
