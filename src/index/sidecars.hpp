#pragma once
// The `sidecars` table: one saved edit per asset with one step of undo, and the
// revision that keys the cache of edited renderings. The caller holds the
// database lock for every call.

#include <cstdint>
#include <optional>
#include <string>

#include "domain/edit_recipe.hpp"
#include "index/asset_lookup.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct EditSidecar {
    domain::EditRecipe current;
    std::optional<domain::EditRecipe> previous;
    bool has_edit = false;
    int64_t updated_at = 0;
};

// No row: nullopt. A stored recipe that does not read or validate is the error of
// parse_edit_recipe.
Result<std::optional<EditSidecar>> load_sidecar_row(Connection& conn, int64_t asset_id);
// The identity state without a row.
Result<domain::EditState> load_edit_state(Connection& conn, int64_t asset_id);
domain::EditState edit_state_of(int64_t asset_id, const EditSidecar& row);

// Saves `recipe` as the asset's edit; the recipe it replaces becomes the undo step.
// The revision is the larger of `now` and the old revision plus one.
Result<EditSidecar> save_edit_recipe(Connection& conn, int64_t asset_id,
                                     const domain::EditRecipe& recipe, int64_t now);
// Restores the undo step; NotFound "没有可撤销的编辑" when there is none.
Result<EditSidecar> undo_edit_recipe(Connection& conn, int64_t asset_id, int64_t now);
Status delete_sidecar(Connection& conn, int64_t asset_id);

// What an edited rendering needs: the recipe text, the flag, the revision and
// the asset's mtime (nullopt when the asset row is gone).
struct PreviewSidecar {
    std::string edit_json;
    int64_t has_edit = 0;
    int64_t updated_at = 0;
    std::optional<FileStamp> file;  // nullopt when the asset's row is gone
};
Result<std::optional<PreviewSidecar>> load_preview_sidecar(Connection& conn, int64_t asset_id);

}  // namespace tavrin::index
