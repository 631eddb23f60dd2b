/*
 * Serves the place-name commands: geocoding photos on request, starting the background refresh,
 * and matching stored place names with English ones. The functions in `entry` unpack the arguments
 * and forward to the namesakes above them, which do the work. `register_city_search_names` stands
 * apart from the commands and hands the index a lookup function.
 */
#include "commands/places.hpp"

#include <span>

#include "geocode/gazetteer.hpp"
#include "geocode/places.hpp"
#include "geocode/refresh.hpp"
#include "index/app_state.hpp"
#include "index/browse.hpp"
#include "index/places.hpp"
#include "lib/time.hpp"

namespace tavrin::commands {

Result<Json> metadata_geocode_places(const Context& cx,
                                     const std::optional<std::vector<int64_t>>& asset_ids,
                                     std::optional<int64_t> limit) {
    AppState& state = cx.state;
    auto db = lock_db(state);
    if (!db) return fail(db.error());
    // The span only views `asset_ids`, which outlives the call. No list and an empty list stay
    // distinct: the first passes no span, the second a span of length 0.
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

void announce_places_done(AppHandle& app, uint64_t changed) {
    app.emit("places://done", Json(changed));
}

Result<Json> places_refresh(const Context& cx) {
    AppHandle& app = cx.app;
    // The callback keeps a reference to the app and not to `cx`, so the app must outlive the
    // refresh, while the context may end with this command.
    geocode::start_places_refresh(
        app, [&app](uint64_t changed) { announce_places_done(app, changed); });
    return Json(nullptr);
}

Result<Json> places_english_names(const Context& cx) {
    std::set<std::string, std::less<>> names;
    {
        // The block ends the hold on the connection once the names are moved out, so the city
        // lookup below runs without it.
        AppState& state = cx.state;
        auto db = read_db(state);
        if (!db) return fail(db.error());
        auto read = index::select_place_names(**db);
        if (!read) return fail(read.error());
        names = std::move(*read);
    }
    Json out = Json::object();
    // Names that are the same on both sides are left out, so a missing key means there is no
    // different name to show.
    for (auto& [chinese, english] : geocode::english_city_names(names))
        if (english != chinese) out[chinese] = std::move(english);
    return out;
}

namespace {

// Gives the matching stored names as the text of a JSON array, but an empty string and not "[]"
// when nothing matches.
std::string stored_cities_by_english_name(std::string_view text) {
    auto names = geocode::embedded_english_city_names().stored_names_containing(text);
    return names.empty() ? std::string() : Json(names).dump();
}

}  // namespace

void register_city_search_names() { index::set_city_search_names(&stored_cities_by_english_name); }

namespace entry {

Reply metadata_geocode_places(const Context& cx, const CommandArgs& args) {
    return commands::metadata_geocode_places(cx, args.opt_integers("assetIds"),
                                             args.opt_integer("limit"));
}

Reply places_refresh(const Context& cx, const CommandArgs&) {
    return commands::places_refresh(cx);
}

Reply places_english_names(const Context& cx, const CommandArgs&) {
    return commands::places_english_names(cx);
}

}  // namespace entry

}  // namespace tavrin::commands
