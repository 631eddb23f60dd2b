#pragma once
// Command bodies of the place names of located photos: look up the places of a
// selection now, and start the background place-name refresh.

#include <cstdint>
#include <optional>
#include <vector>

#include "commands/args.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

inline constexpr int64_t kDefaultGeocodeLimit = 1000;

// {scanned, updated}: looks up the selected rows (then rows behind the city
// table) up to `limit` (default 1000, clamped to 1..5000) under one database
// lock. No journal: a looked-up place is derived data, not the user's change.
Result<Json> metadata_geocode_places(const Context& cx,
                                     const std::optional<std::vector<int64_t>>& asset_ids,
                                     std::optional<int64_t> limit);
// Starts the background place-name refresh and answers null at once.
Result<Json> places_refresh(const Context& cx);
// Tells the page how many places a refresh changed ("places://done").
void announce_places_done(AppHandle& app, uint64_t changed);
// {Chinese name: name} for the library's place names that the city table knows
// by a Chinese name: the English page shows the table's own name.
Result<Json> places_english_names(const Context& cx);

// Lets a search find the stored cities by their English names too (see
// index::set_city_search_names); called once at start-up.
void register_city_search_names();

namespace entry {
Reply metadata_geocode_places(const Context& cx, const CommandArgs& args);
Reply places_refresh(const Context& cx, const CommandArgs& args);
Reply places_english_names(const Context& cx, const CommandArgs& args);
}  // namespace entry

}  // namespace tavrin::commands
