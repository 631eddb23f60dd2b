/*
 * Keeps an asset's current edit recipe, the recipe before it and a revision in one row. Saving
 * moves the stored recipe into the previous column; undo moves it back and empties that column, so
 * a second undo needs a new save first. Both read the row and then write it in a separate
 * statement, without a transaction of their own, which is why the caller's lock must span the
 * whole call. The preview loader reads the same row but hands the recipe on as text.
 */
#include "index/sidecars.hpp"

#include <limits>

#include "domain/edit_recipe_text.hpp"

namespace tavrin::index {

using domain::EditRecipe;
using domain::EditState;

namespace {

constexpr std::string_view kNothingToUndo = "没有可撤销的编辑";

// Strictly increasing even within one second and when the clock goes back.
int64_t next_revision(int64_t old, int64_t now) {
    // An old revision of 100 gives 101 when now is 90, and 250 when now is 250. The largest int64
    // is kept as it is, since adding one would overflow a signed integer.
    int64_t bumped = old == std::numeric_limits<int64_t>::max() ? old : old + 1;
    return std::max(now, bumped);
}

}  // namespace

Result<std::optional<EditSidecar>> load_sidecar_row(Connection& conn, int64_t asset_id) {
    auto st = conn.prepare_cached(
        "SELECT edit_json, previous_edit_json, has_edit, updated_at FROM sidecars WHERE asset_id = "
        "?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, asset_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<EditSidecar>{};
    std::string current_text = st->text(0);
    std::optional<std::string> previous_text = st->opt_text(1);
    EditSidecar row;
    row.has_edit = st->int64(2) != 0;
    row.updated_at = st->int64(3);
    // Text that does not parse in either column fails the whole load, and with it save and undo,
    // which start from this row. delete_sidecar does not read the row and so still works then.
    auto current = domain::parse_edit_recipe(current_text);
    if (!current) return fail(current.error());
    row.current = *current;
    if (previous_text) {
        auto previous = domain::parse_edit_recipe(*previous_text);
        if (!previous) return fail(previous.error());
        row.previous = *previous;
    }
    return std::optional<EditSidecar>(std::move(row));
}

// The last value says whether an undo is possible; it follows from the previous recipe and has no
// column of its own.
EditState edit_state_of(int64_t asset_id, const EditSidecar& row) {
    return EditState{asset_id, row.current, row.has_edit, row.updated_at, row.previous.has_value()};
}

Result<EditState> load_edit_state(Connection& conn, int64_t asset_id) {
    auto row = load_sidecar_row(conn, asset_id);
    if (!row) return fail(row.error());
    if (!*row) return EditState{asset_id, EditRecipe{}, false, 0, false};
    return edit_state_of(asset_id, **row);
}

Result<EditSidecar> save_edit_recipe(Connection& conn, int64_t asset_id, const EditRecipe& recipe,
                                     int64_t now) {
    // Checked before the row is read or written, so a refused recipe leaves the stored edit and
    // its undo step as they were.
    if (auto ok = domain::validate_edit_recipe(recipe); !ok) return fail(ok.error());
    auto row = load_sidecar_row(conn, asset_id);
    if (!row) return fail(row.error());
    // On a first save the default recipe becomes the previous one, so that save can be undone as
    // well.
    EditRecipe previous = *row ? (*row)->current : EditRecipe{};
    std::string previous_text = domain::edit_recipe_to_json(previous);
    bool has_edit = domain::recipe_has_edit(recipe);
    // Without a row there is no older revision to exceed, so now is taken as it is.
    int64_t revision = *row ? next_revision((*row)->updated_at, now) : now;
    auto done = conn.execute(
        "INSERT INTO sidecars (asset_id, edit_json, previous_edit_json, has_edit, updated_at)\n"
        "VALUES (?1, ?2, ?3, ?4, ?5)\n"
        "ON CONFLICT(asset_id) DO UPDATE SET\n"
        "edit_json = excluded.edit_json,\n"
        "previous_edit_json = excluded.previous_edit_json,\n"
        "has_edit = excluded.has_edit,\n"
        "updated_at = excluded.updated_at",
        asset_id, domain::edit_recipe_to_json(recipe), previous_text, int64_t(has_edit ? 1 : 0),
        revision);
    if (!done) return fail(done.error());
    // The previous recipe is returned as read back from the text just stored, so the caller sees
    // what a later load_sidecar_row would give.
    auto reread = domain::parse_edit_recipe(previous_text);
    if (!reread) return fail(reread.error());
    return EditSidecar{recipe, *reread, has_edit, revision};
}

Result<EditSidecar> undo_edit_recipe(Connection& conn, int64_t asset_id, int64_t now) {
    auto row = load_sidecar_row(conn, asset_id);
    if (!row) return fail(row.error());
    // An asset without a row and a row whose undo step is already used up give the same error.
    if (!*row || !(*row)->previous) return fail(AppError::not_found(std::string(kNothingToUndo)));
    EditRecipe restored = *(*row)->previous;
    // Worked out afresh from the restored recipe, because the row's flag describes the edit being
    // undone.
    bool has_edit = domain::recipe_has_edit(restored);
    // Undo moves the revision forward although the recipe is an older one; going back to the
    // earlier number would let two different recipes share a revision.
    int64_t revision = next_revision((*row)->updated_at, now);
    auto done = conn.execute(
        "UPDATE sidecars\n"
        "SET edit_json = ?2, previous_edit_json = NULL,\n"
        "has_edit = ?3, updated_at = ?4\n"
        "WHERE asset_id = ?1",
        asset_id, domain::edit_recipe_to_json(restored), int64_t(has_edit ? 1 : 0), revision);
    if (!done) return fail(done.error());
    return EditSidecar{restored, std::nullopt, has_edit, revision};
}

// The number of deleted rows is not looked at, so deleting for an asset that has no sidecar
// succeeds.
Status delete_sidecar(Connection& conn, int64_t asset_id) {
    auto done = conn.execute("DELETE FROM sidecars WHERE asset_id = ?1", asset_id);
    if (!done) return fail(done.error());
    return {};
}

Result<std::optional<PreviewSidecar>> load_preview_sidecar(Connection& conn, int64_t asset_id) {
    // The asset's columns come from subqueries and not from a join, so the sidecar row is still
    // returned when the asset row is gone; both values are then null.
    auto st = conn.prepare_cached(
        "SELECT edit_json, has_edit, updated_at, (SELECT mtime FROM assets WHERE id = ?1), "
        "(SELECT file_version FROM assets WHERE id = ?1) FROM sidecars WHERE asset_id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, asset_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<PreviewSidecar>{};
    PreviewSidecar row{st->text(0), st->int64(1), st->int64(2), std::nullopt};
    // A known mtime is enough for a stamp; a null file version counts as 0.
    if (auto mtime = st->opt_int64(3)) row.file = FileStamp{*mtime, st->opt_int64(4).value_or(0)};
    return std::optional<PreviewSidecar>(std::move(row));
}

}  // namespace tavrin::index
