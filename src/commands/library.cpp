/*
 * Serves the library's totals and a simple paged gallery listing, and converts the listing's
 * cursor to and from JSON. Both queries copy their result out of the index while a read guard is
 * held, then build the JSON after the guard is gone. A page's next cursor goes out through
 * gallery_cursor_to_json, and gallery_cursor_from_json accepts that same form back for the
 * following page. The cursor reader reports failures as plain text, while the queries return
 * application errors.
 */
#include "commands/library.hpp"
#include "commands/asset_json.hpp"
#include "index/app_state.hpp"

#include <fmt/core.h>

#include <algorithm>

#include "lib/app.hpp"

#include "lib/json.hpp"
#include "lib/json_text.hpp"

namespace tavrin::commands {

using domain::to_str;

namespace {

constexpr int64_t kDefaultPageSize = 120;
constexpr int64_t kMaxPageSize = 500;

std::expected<int64_t, std::string> as_i64(const Json& v) {
    // The unsigned case has to come first, because is_number_integer also holds for unsigned
    // values and reading a large one as signed would wrap to a negative number. So
    // 9223372036854775807 is accepted and 9223372036854775808 is refused as an invalid value. A
    // float such as 2.0 matches neither test and is refused as an invalid type.
    if (v.is_number_unsigned()) {
        if (v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
            return std::unexpected(
                fmt::format("invalid value: {}, expected i64", describe_value(v)));
        return static_cast<int64_t>(v.get<uint64_t>());
    }
    if (v.is_number_integer()) return v.get<int64_t>();
    return std::unexpected(fmt::format("invalid type: {}, expected i64", describe_value(v)));
}

// Null is a valid answer here, an empty optional, and stays apart from the error of a value that
// is no i64.
std::expected<std::optional<int64_t>, std::string> as_opt_i64(const Json& v) {
    if (v.is_null()) return std::optional<int64_t>{};
    auto n = as_i64(v);
    if (!n) return std::unexpected(n.error());
    return std::optional<int64_t>(*n);
}

}  // namespace

Json gallery_cursor_to_json(const index::GalleryCursor& c) {
    Json o = Json::object();
    o["capturedAtLocal"] = json_or_null(c.captured_at_local);
    o["id"] = c.id;
    return o;
}

std::expected<std::optional<index::GalleryCursor>, std::string> gallery_cursor_from_json(
    const Json& v) {
    using Out = std::optional<index::GalleryCursor>;
    if (v.is_null()) return Out{};
    index::GalleryCursor c;
    if (v.is_array()) {
        // The array form has no field names, so both positions must be there: [null, 7] is id 7
        // without a date, while [7] is refused.
        if (v.size() != 2)
            return std::unexpected(fmt::format(
                "invalid length {}, expected struct GalleryCursor with 2 elements", v.size()));
        auto local = as_opt_i64(v[0]);
        if (!local) return std::unexpected(local.error());
        auto id = as_i64(v[1]);
        if (!id) return std::unexpected(id.error());
        c.captured_at_local = *local;
        c.id = *id;
        return Out(c);
    }
    if (!v.is_object())
        return std::unexpected(
            fmt::format("invalid type: {}, expected struct GalleryCursor", describe_value(v)));
    // The flags record which keys were met, since the values cannot tell: an id of 0 that was
    // given looks like one never set. Only the id is required at the end; without capturedAtLocal
    // the cursor keeps the default of that field.
    bool seen_local = false, seen_id = false;
    for (auto it = v.begin(); it != v.end(); ++it) {
        if (it.key() == "capturedAtLocal") {
            if (seen_local) return std::unexpected("duplicate field `capturedAtLocal`");
            seen_local = true;
            auto local = as_opt_i64(it.value());
            if (!local) return std::unexpected(local.error());
            c.captured_at_local = *local;
        } else if (it.key() == "id") {
            if (seen_id) return std::unexpected("duplicate field `id`");
            seen_id = true;
            auto id = as_i64(it.value());
            if (!id) return std::unexpected(id.error());
            c.id = *id;
        }
    }
    if (!seen_id) return std::unexpected("missing field `id`");
    return Out(c);
}

Result<Json> library_stats(const Context& cx) {
    AppState& state = cx.state;
    // Declared outside the block so that the guard ends as soon as the query is done; the JSON
    // below is built without holding the database.
    Result<index::LibraryStats> stats;
    {
        auto guard = state.db.light_read();
        // The caller gets a fixed internal error here, whereas assets_query passes on the error
        // that read_db gives.
        if (!guard) return fail(AppError::internal("数据库连接状态异常，请重启应用"));
        stats = index::query_library_stats(**guard);
    }
    if (!stats) return fail(stats.error());
    const auto& s = *stats;
    Json o = Json::object();
    o["total"] = s.total;
    o["ok"] = s.ok;
    o["error"] = s.error;
    o["missing"] = s.missing;
    o["images"] = s.images;
    o["videos"] = s.videos;
    o["livePairs"] = s.live_pairs;
    o["videoBytes"] = s.video_bytes;
    o["unplayableVideos"] = s.unplayable_videos;
    o["withGps"] = s.with_gps;
    o["trustedDate"] = s.trusted_date;
    o["favorites"] = s.favorites;
    Json by = Json::array();
    for (const auto& [source, count] : s.by_date_source) {
        Json e = Json::object();
        e["source"] = to_str(source);
        e["count"] = count;
        by.push_back(std::move(e));
    }
    o["byDateSource"] = std::move(by);
    // After the statistics proper: what the Videos list shows, for its count in
    // the sidebar and its heading.
    o["listedVideos"] = s.listed_videos.count;
    o["listedVideoBytes"] = s.listed_videos.bytes;
    o["listedUnplayableVideos"] = s.listed_videos.unplayable;
    return o;
}

Result<Json> assets_query(const Context& cx, const std::optional<index::GalleryCursor>& cursor,
                          std::optional<int64_t> limit) {
    // A limit out of range is moved to the nearest bound instead of being refused: 0 or -5 gives
    // 1, 9999 gives 500. An absent limit takes the default of 120.
    const int64_t page_size =
        limit ? std::clamp<int64_t>(*limit, 1, kMaxPageSize) : kDefaultPageSize;
    AppState& state = cx.state;
    Result<index::GalleryPage> page;
    {
        // The guard covers only the query, as in library_stats, and the rows are turned into JSON
        // after its release.
        auto guard = read_db(state);
        if (!guard) return fail(guard.error());
        page = index::gallery_page(**guard, cursor, page_size);
    }
    if (!page) return fail(page.error());
    Json rows = Json::array();
    for (const auto& r : page->rows) {
        Json o = Json::object();
        o["id"] = r.id;
        o["filename"] = r.filename;
        o["path"] = r.path;
        o["capturedAtLocal"] = json_or_null(r.captured_at_local);
        o["dateSource"] = to_str(r.date_source);
        o["kind"] = to_str(r.kind);
        o["status"] = to_str(r.status);
        o["mtime"] = r.mtime;
        rows.push_back(std::move(o));
    }
    // Stays empty when the index reports no further page, and keyset_page is told so by the empty
    // optional.
    std::optional<Json> next;
    if (page->next_cursor) next = gallery_cursor_to_json(*page->next_cursor);
    Json out = keyset_page("rows", std::move(rows), std::move(next));
    // Null when the page carries no total, so the key is there on every page.
    out["total"] = json_or_null(page->total);
    return out;
}

}  // namespace tavrin::commands
