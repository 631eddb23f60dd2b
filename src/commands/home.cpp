/*
 * Builds the JSON answers of the home page and serves them as two commands. Each entry runs a body
 * under with_home_context, which supplies the connection and the offline root prefixes; the body
 * asks the index for its aggregate and hands it to a JSON builder that works from that aggregate
 * alone. An error from the lock, the prefixes or the index query becomes the reply, and no partial
 * answer is built.
 */
#include "commands/home.hpp"

#include "commands/asset_json.hpp"
#include "commands/library_context.hpp"
#include "index/home.hpp"
#include "lib/time.hpp"

namespace tavrin::commands {

Json home_summary_json(const index::HomeSummary& home) {
    const index::HomeStats& s = home.stats;
    Json stats = Json::object();
    stats["total"] = s.total;
    stats["bytes"] = s.bytes;
    stats["earliest"] = json_or_null(s.earliest);
    stats["latest"] = json_or_null(s.latest);
    stats["images"] = s.images;
    stats["videos"] = s.videos;
    stats["livePairs"] = s.live_pairs;
    stats["withGps"] = s.with_gps;
    stats["trustedDate"] = s.trusted_date;
    stats["namedPlace"] = s.named_place;
    stats["offline"] = s.offline;
    stats["missing"] = s.missing;

    Json years = Json::array();
    for (const auto& y : home.years) {
        Json o = Json::object();
        o["year"] = y.year;
        o["count"] = y.count;
        Json months = Json::array();
        for (int64_t n : y.months) months.push_back(n);
        o["months"] = std::move(months);
        Json covers = Json::array();
        // A month without a cover becomes a JSON null instead of being skipped, so covers keep
        // their positions: a cover, none, then a cover gives [a, null, c]. Dropping the null would
        // move the later covers onto the wrong months.
        for (const auto& row : y.month_covers)
            covers.push_back(row ? asset_summary_json(*row) : Json(nullptr));
        o["monthCovers"] = std::move(covers);
        years.push_back(std::move(o));
    }

    // Stays null when the summary has no such section; an object with an empty `years` array would
    // mean a section without entries.
    Json on_this_day = nullptr;
    if (home.on_this_day) {
        Json entries = Json::array();
        for (const auto& e : home.on_this_day->years) {
            Json o = Json::object();
            o["year"] = e.year;
            o["count"] = e.count;
            o["place"] = json_or_null(e.place);
            o["covers"] = asset_summary_rows_json(e.covers);
            entries.push_back(std::move(o));
        }
        on_this_day = Json::object();
        on_this_day["month"] = home.on_this_day->month;
        on_this_day["day"] = home.on_this_day->day;
        on_this_day["years"] = std::move(entries);
    }

    Json out = Json::object();
    out["generatedAt"] = home.generated_at;
    out["stats"] = std::move(stats);
    out["years"] = std::move(years);
    out["yearsTruncated"] = home.years_truncated;
    out["onThisDay"] = std::move(on_this_day);
    // The key is present but left empty: the summary carries no places, and home_places_json
    // builds them for the other command.
    out["places"] = Json::array();
    return out;
}

Json home_places_json(const std::vector<index::HomePlace>& places) {
    Json out = Json::array();
    for (const auto& place : places) {
        Json p = Json::object();
        // The place text serves both as the key and as the label.
        p["key"] = place.place;
        p["label"] = place.place;
        p["count"] = place.count;
        p["lat"] = place.lat;
        p["lon"] = place.lon;
        p["covers"] = asset_summary_rows_json(place.covers);
        out.push_back(std::move(p));
    }
    return out;
}

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

namespace {

// The whole answer is built under one hold of the lock, so it sees one state of
// the index.
template <typename Body>
Result<Json> with_home_context(const Context& cx, Body body) {
    // The read guard lives in the frame of with_offline_prefixes and ends with it, so a body must
    // return finished values and keep no reference to the connection or the prefixes.
    return with_offline_prefixes(cx, body);
}

}  // namespace

Reply home_summary(const Context& cx, const CommandArgs&) {
    return with_home_context(
        cx, [](index::Connection& conn, const std::vector<std::string>& prefixes) -> Result<Json> {
            // The clock is read once the guard is held, so a wait for the database does not make
            // the summary's time stale.
            auto home = index::build_home_summary(conn, prefixes, now_unix_secs());
            if (!home) return fail(home.error());
            return home_summary_json(*home);
        });
}

Reply home_places(const Context& cx, const CommandArgs&) {
    return with_home_context(
        cx, [](index::Connection& conn, const std::vector<std::string>& prefixes) -> Result<Json> {
            auto places = index::build_home_places(conn, prefixes);
            if (!places) return fail(places.error());
            return home_places_json(*places);
        });
}

}  // namespace tavrin::commands::entry
