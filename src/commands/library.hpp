#pragma once
// The library overview and the simple gallery listing.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "commands/context.hpp"
#include "index/library_queries.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::commands {

// {total, ok, error, missing, images, videos, livePairs, videoBytes,
//  unplayableVideos, withGps, trustedDate, favorites, byDateSource}, counted
// over every asset row (favorites and byDateSource leave missing ones out);
// then {listedVideos, listedVideoBytes, listedUnplayableVideos}: the videos the
// Videos list shows.
Result<Json> library_stats(const Context& cx);

// One page of the gallery: {rows, nextCursor, total}. `limit` absent gives 120;
// otherwise it is clamped to 1..500.
Result<Json> assets_query(const Context& cx, const std::optional<index::GalleryCursor>& cursor,
                          std::optional<int64_t> limit);

// Reads the `cursor` argument: null gives none; an object {capturedAtLocal?, id}
// (other keys ignored) or the array [capturedAtLocal, id]. The error text is the
// reason of the dispatcher's argument rejection ("missing field `id`",
// "duplicate field `id`", ...).
std::expected<std::optional<index::GalleryCursor>, std::string> gallery_cursor_from_json(
    const Json& v);

// The JSON form of a cursor: {capturedAtLocal, id}.
Json gallery_cursor_to_json(const index::GalleryCursor& c);

}  // namespace tavrin::commands
