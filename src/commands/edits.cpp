#include "commands/edits.hpp"
#include "commands/refusal_words.hpp"

#include <cstdlib>

#include "domain/edit_recipe.hpp"
#include "domain/edit_recipe_text.hpp"
#include "geocode/places.hpp"
#include "index/sidecars.hpp"
#include "lib/time.hpp"
#include "media/edit_writeback.hpp"

namespace tavrin::commands {

namespace {

// The recipe with each number through its shortest text, so 0.1f reads as 0.1
// and not as the double nearest to the float: as in the stored form.
Json edit_recipe_json(const domain::EditRecipe& r) {
    auto num = [](float v) { return Json(std::strtod(domain::format_f32(v).c_str(), nullptr)); };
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

}  // namespace

Json edit_state_json(const domain::EditState& s) {
    Json out = Json::object();
    out["assetId"] = s.asset_id;
    out["recipe"] = edit_recipe_json(s.recipe);
    out["hasEdit"] = s.has_edit;
    out["updatedAt"] = s.updated_at;
    out["canUndo"] = s.can_undo;
    return out;
}

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

using domain::EditRecipe;
using domain::EditState;

namespace {

constexpr std::size_t kApplyLimit = 1000;
constexpr std::size_t kListedFailures = 20;

Reply state_reply(const Result<EditState>& state) {
    if (!state) return state.error();
    return edit_state_json(*state);
}

// The asset's edit state as a change of its stored recipe left it.
Reply stored_state_reply(int64_t id, const Result<index::EditSidecar>& stored) {
    if (!stored) return stored.error();
    return edit_state_json(index::edit_state_of(id, *stored));
}

// A position the write carried over from the index (the file had none of its
// own) comes back from the new file rounded, and the place named from it went:
// the written photos are named again now, as a scan's end would have them.
void name_places_again(AppState& state, std::span<const int64_t> ids) {
    if (ids.empty()) return;
    auto db = lock_db(state);
    if (!db) return;
    // A failure leaves the place to the next refresh of place names.
    (void)geocode::geocode_missing(**db, ids, static_cast<int64_t>(ids.size()), now_unix_secs());
}

// Runs `body` on the library database, held for the whole command.
template <typename Body>
Reply with_edit_db(const Context& cx, Body body) {
    auto guard = lock_db(cx.state);
    if (!guard) return guard.error();
    return body(**guard);
}

}  // namespace

std::expected<std::any, std::string> read_edit_recipe_arg(const Json& value) {
    auto recipe = domain::read_edit_recipe(value);
    if (!recipe) return std::unexpected(std::move(recipe.error()));
    return std::any(*recipe);
}

Reply edit_get(const Context& cx, const CommandArgs& args) {
    return with_edit_db(cx, [&](index::Connection& conn) {
        return state_reply(index::load_edit_state(conn, args.integer("assetId")));
    });
}

Reply edit_save(const Context& cx, const CommandArgs& args) {
    const auto& recipe = args.decoded<EditRecipe>("recipe");
    if (auto ok = domain::validate_edit_recipe(recipe); !ok) return ok.error();
    return with_edit_db(cx, [&](index::Connection& conn) {
        int64_t id = args.integer("assetId");
        return stored_state_reply(id, index::save_edit_recipe(conn, id, recipe, now_unix_secs()));
    });
}

Reply edit_save_many(const Context& cx, const CommandArgs& args) {
    const auto& recipe = args.decoded<EditRecipe>("recipe");
    if (auto ok = domain::validate_edit_recipe(recipe); !ok) return ok.error();
    return with_edit_db(cx, [&](index::Connection& conn) -> Reply {
        int64_t now = now_unix_secs();
        const auto& ids = args.integers("assetIds");
        auto done = index::with_transaction(conn, [&]() -> Status {
            for (int64_t id : ids)
                if (auto s = index::save_edit_recipe(conn, id, recipe, now); !s) return fail(s.error());
            return {};
        });
        if (!done) return done.error();
        return Json(ids.size());
    });
}

Reply edit_undo(const Context& cx, const CommandArgs& args) {
    return with_edit_db(cx, [&](index::Connection& conn) {
        int64_t id = args.integer("assetId");
        return stored_state_reply(id, index::undo_edit_recipe(conn, id, now_unix_secs()));
    });
}

Reply edit_undo_many(const Context& cx, const CommandArgs& args) {
    return with_edit_db(cx, [&](index::Connection& conn) -> Reply {
        int64_t now = now_unix_secs();
        uint64_t count = 0;
        auto done = index::with_transaction(conn, [&]() -> Status {
            for (int64_t id : args.integers("assetIds")) {
                auto undone = index::undo_edit_recipe(conn, id, now);
                if (undone) {
                    ++count;
                } else if (undone.error().kind() != ErrorKind::NotFound) {
                    return fail(undone.error());
                }
            }
            return {};
        });
        if (!done) return done.error();
        return Json(count);
    });
}

Reply edit_reset(const Context& cx, const CommandArgs& args) {
    return with_edit_db(cx, [&](index::Connection& conn) {
        int64_t id = args.integer("assetId");
        return stored_state_reply(id, index::save_edit_recipe(conn, id, EditRecipe{}, now_unix_secs()));
    });
}

// Both apply commands take the batch gate before testing the file gate, so a scan
// cannot start between the test and the claim; the gate is held to the end of the
// list and freed on every path by the guard.
Reply edit_apply(const Context& cx, const CommandArgs& args) {
    const auto& recipe = args.decoded<EditRecipe>("recipe");
    if (auto ok = domain::validate_edit_recipe(recipe); !ok) return ok.error();
    AppState& state = cx.state;
    auto gate = organize::begin_file_batch(cx.jobs.batch);
    if (!gate) return gate.error();
    const int64_t id = args.integer("assetId");
    auto written = media::write_edit_to_original(state, id, recipe);
    if (written) name_places_again(state, std::span(&id, 1));
    return state_reply(written);
}

Reply edit_apply_many(const Context& cx, const CommandArgs& args) {
    const auto& recipe = args.decoded<EditRecipe>("recipe");
    if (auto ok = domain::validate_edit_recipe(recipe); !ok) return ok.error();
    const auto& ids = args.integers("assetIds");
    if (ids.empty()) return AppError::invalid_argument("没有选中照片");
    if (ids.size() > kApplyLimit) return AppError::invalid_argument("一次最多写回 1000 张");
    AppState& state = cx.state;
    auto gate = organize::begin_file_batch(cx.jobs.batch);
    if (!gate) return gate.error();
    uint64_t done = 0, failed = 0;
    Json failures = Json::array();
    std::vector<int64_t> written;
    for (int64_t id : ids) {
        auto r = media::write_edit_to_original(state, id, recipe);
        if (r) {
            ++done;
            written.push_back(id);
            continue;
        }
        ++failed;
        if (failures.size() < kListedFailures) {
            Json f = Json::object();
            f["assetId"] = id;
            f["message"] = r.error().display();
            add_refusal_words(f, f["message"].get<std::string>());
            failures.push_back(std::move(f));
        }
    }
    name_places_again(state, written);
    Json out = Json::object();
    out["done"] = done;
    out["failed"] = failed;
    out["failures"] = std::move(failures);
    return out;
}

}  // namespace tavrin::commands::entry
