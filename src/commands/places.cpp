#include "commands/places.hpp"

#include <span>

#include "geocode/places.hpp"
#include "geocode/refresh.hpp"
#include "index/app_state.hpp"
#include "lib/time.hpp"

namespace tavrin::commands {

Result<Json> metadata_geocode_places(AppHandle& app,
                                     const std::optional<std::vector<int64_t>>& asset_ids,
                                     std::optional<int64_t> limit) {
    auto state = app.state();
    auto db = lock_db(*state);
    if (!db) return fail(db.error());
    std::optional<std::span<const int64_t>> ids;
    if (asset_ids) ids = std::span<const int64_t>(*asset_ids);
    auto counts =
        geocode::geocode_missing(**db, ids, limit.value_or(kDefaultGeocodeLimit), now_unix_secs());
    if (!counts) return fail(counts.error());
    Json out = Json::object();
    out["scanned"] = counts->scanned;
    out["updated"] = counts->changed;
    return out;
}

Result<Json> places_refresh(AppHandle& app) {
    geocode::start_places_refresh(app);
    return Json(nullptr);
}

namespace entry {

Reply metadata_geocode_places(AppHandle& app, const CommandArgs& args) {
    return commands::metadata_geocode_places(app, args.opt_integers("assetIds"),
                                             args.opt_integer("limit"));
}

Reply places_refresh(AppHandle& app, const CommandArgs&) {
    return commands::places_refresh(app);
}

}  // namespace entry

}  // namespace tavrin::commands
