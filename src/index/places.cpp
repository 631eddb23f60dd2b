#include "index/places.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <string>

#include "lib/json_writer.hpp"

namespace tavrin::index {

namespace {

// Located rows without a typed place: those whose place is looked up.
#define TAVRIN_PLACE_CANDIDATES                           \
    "FROM assets\n"                                       \
    "WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n" \
    "AND COALESCE(NULLIF(place_override, ''), '') = ''"
constexpr const char* kCandidateSelect = "SELECT id, gps_lat, gps_lon\n" TAVRIN_PLACE_CANDIDATES;
constexpr const char* kCandidatesBehind =
    "SELECT COUNT(*)\n" TAVRIN_PLACE_CANDIDATES " AND place_version < ?1";
#undef TAVRIN_PLACE_CANDIDATES

bool is_number(const Statement& st, int col) {
    int t = sqlite3_column_type(st.raw(), col);
    return t == SQLITE_INTEGER || t == SQLITE_FLOAT;
}

// "?first, ?first+1, ..." for `count` parameters.
std::string placeholders(int first, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i) out += ", ";
        out += '?';
        out += std::to_string(first + static_cast<int>(i));
    }
    return out;
}

Status collect(Statement& st, std::vector<PlaceCandidate>& out) {
    while (true) {
        auto row = st.step();
        if (!row) return fail(row.error());
        if (!*row) return {};
        if (st.is_null(0) || !is_number(st, 1) || !is_number(st, 2)) continue;
        out.push_back(PlaceCandidate{st.int64(0), st.real(1), st.real(2)});
    }
}

}  // namespace

Result<std::vector<PlaceCandidate>> select_place_candidates(
    Connection& conn, std::optional<std::span<const int64_t>> ids, int64_t version, int64_t limit) {
    std::vector<PlaceCandidate> out;
    if (limit < 1) limit = 1;

    if (ids && !ids->empty()) {
        // The selection comes first: rows that are merely behind only fill what
        // the limit leaves.
        std::string list = placeholders(1, ids->size());
        auto st = conn.prepare(std::string(kCandidateSelect) + " AND id IN (" + list + ") LIMIT " +
                               std::to_string(limit));
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < ids->size(); ++i)
            if (auto b = st->bind(static_cast<int>(i) + 1, (*ids)[i]); !b) return fail(b.error());
        if (auto r = collect(*st, out); !r) return fail(r.error());
        if (static_cast<int64_t>(out.size()) >= limit) return out;

        auto rest =
            conn.prepare(std::string(kCandidateSelect) + " AND place_version < ?1 AND id NOT IN (" +
                         placeholders(2, ids->size()) + ") LIMIT " +
                         std::to_string(limit - static_cast<int64_t>(out.size())));
        if (!rest) return fail(rest.error());
        if (auto b = rest->bind(1, version); !b) return fail(b.error());
        for (std::size_t i = 0; i < ids->size(); ++i)
            if (auto b = rest->bind(static_cast<int>(i) + 2, (*ids)[i]); !b) return fail(b.error());
        if (auto r = collect(*rest, out); !r) return fail(r.error());
        return out;
    }

    auto st = conn.prepare_cached(std::string(kCandidateSelect) + " AND place_version < ?1 LIMIT " +
                                  std::to_string(limit));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, version); !b) return fail(b.error());
    if (auto r = collect(*st, out); !r) return fail(r.error());
    return out;
}

Result<int64_t> count_place_candidates_behind(Connection& conn, int64_t version) {
    auto n = conn.query_int64(kCandidatesBehind, version);
    if (!n) return fail(n.error());
    return n->value_or(0);
}

Result<bool> store_looked_up_place(Connection& conn, int64_t id,
                                   std::optional<std::string_view> city,
                                   std::optional<std::string_view> country, int64_t version,
                                   int64_t now) {
    auto changed = conn.execute(
        "UPDATE assets\n"
        "SET place_city = ?2, place_country = ?3, place_version = ?4, updated_at = ?5\n"
        "WHERE id = ?1\n"
        "AND COALESCE(NULLIF(place_override, ''), '') = ''\n"
        "AND (COALESCE(place_city, '') <> COALESCE(?2, '')\n"
        "OR COALESCE(place_country, '') <> COALESCE(?3, ''))",
        id, city, country, version, now);
    if (!changed) return fail(changed.error());
    if (*changed > 0) return true;
    auto marked = conn.execute(
        "UPDATE assets SET place_version = ?2, updated_at = ?3\n"
        "WHERE id = ?1 AND COALESCE(NULLIF(place_override, ''), '') = ''",
        id, version, now);
    if (!marked) return fail(marked.error());
    return false;
}

Result<std::set<std::string, std::less<>>> select_place_names(Connection& conn) {
    // The shown place, read from the index that orders by it: one pass over a
    // narrow index instead of the table (rows of missing files included; their
    // names cost nothing).
    auto st = conn.prepare_cached(
        "SELECT DISTINCT COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') FROM "
        "assets");
    if (!st) return fail(st.error());
    std::set<std::string, std::less<>> out;
    while (true) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return out;
        std::string name = st->text(0);
        if (!name.empty()) out.insert(std::move(name));
    }
}

Result<std::vector<bool>> store_looked_up_places(Connection& conn,
                                                 std::span<const LookedUpPlace> places,
                                                 int64_t version, int64_t now) {
    // Every statement that may reach the text index makes it write out what it
    // holds first, so the batch is written by a few statements over a list of its
    // rows, not by one statement a row. What each row holds is read first and the
    // rows are played through in order here, so that the answer and the stored
    // places are those of storing them one after the other.
    struct Held {
        std::optional<std::string> city, country;
        std::optional<std::string> city_before;  // as the text index holds it
        bool typed = false;
        bool changed = false;
    };
    std::map<int64_t, Held> held;
    {
        std::string ids;
        JsonWriter iw(ids);
        iw.begin_array();
        for (const auto& p : places) iw.value(p.id);
        iw.end_array();
        auto st = conn.prepare_cached(
            "SELECT id, place_city, place_country, COALESCE(NULLIF(place_override, ''), '') <> ''\n"
            "FROM assets WHERE id IN (SELECT value FROM json_each(?1))");
        if (!st) return fail(st.error());
        if (auto b = st->bind(1, ids); !b) return fail(b.error());
        for (;;) {
            auto row = st->step();
            if (!row) return fail(row.error());
            if (!*row) break;
            auto city = st->opt_text(1);
            held.emplace(st->int64(0), Held{city, st->opt_text(2), city, st->int64(3) != 0});
        }
    }
    auto differs = [](const std::optional<std::string>& a, std::optional<std::string_view> b) {
        return std::string_view(a ? *a : std::string_view()) != (b ? *b : std::string_view());
    };
    std::vector<bool> changed;
    changed.reserve(places.size());
    for (const auto& p : places) {
        auto it = held.find(p.id);
        bool c = it != held.end() && !it->second.typed &&
                 (differs(it->second.city, p.city) || differs(it->second.country, p.country));
        if (c) {
            Held& h = it->second;
            h.city = p.city ? std::optional<std::string>(*p.city) : std::nullopt;
            h.country = p.country ? std::optional<std::string>(*p.country) : std::nullopt;
            h.changed = true;
        }
        changed.push_back(c);
    }

    // [[id, city, country], ...] of the rows whose place changed, [id, ...] of
    // the others that are only marked, and [id, ...] of the rows whose indexed
    // text (the city) ends up other than it was, each in id order.
    std::string named, marked, retext;
    JsonWriter nw(named), mw(marked), tw(retext);
    nw.begin_array();
    mw.begin_array();
    tw.begin_array();
    bool any_named = false, any_marked = false, any_retext = false;
    for (const auto& [id, h] : held) {
        if (h.typed) continue;
        if (h.changed) {
            nw.begin_array();
            nw.value(id);
            nw.value(h.city);
            nw.value(h.country);
            nw.end_array();
            any_named = true;
            if (h.city != h.city_before) {
                tw.value(id);
                any_retext = true;
            }
        } else {
            mw.value(id);
            any_marked = true;
        }
    }
    nw.end_array();
    mw.end_array();
    tw.end_array();
    if (any_named) {
        // The city's text index is told once for the whole list instead of by the
        // update trigger row by row: the old names out before the update, the new
        // ones in after it, only for the rows whose city ends up changed. The path
        // and file name have an index of their own, which this leaves alone. Rows
        // a scan's fill has not told the text indexes of yet (fts_behind) are left
        // to it.
        if (any_retext) {
            auto pause = conn.prepare_cached("INSERT OR IGNORE INTO fts_paused (id) VALUES (1)");
            if (!pause) return fail(pause.error());
            if (auto r = pause->run(); !r) return fail(r.error());
            auto out = conn.prepare_cached(
                "INSERT INTO assets_place_fts (assets_place_fts, rowid, place_city)\n"
                "SELECT 'delete', id, place_city FROM assets\n"
                "WHERE id IN (SELECT value FROM json_each(?1))\n"
                "AND NOT EXISTS (SELECT 1 FROM fts_behind WHERE assets.id > after_id)");
            if (!out) return fail(out.error());
            if (auto b = out->bind(1, retext); !b) return fail(b.error());
            if (auto r = out->run(); !r) return fail(r.error());
        }
        auto st = conn.prepare_cached(
            "UPDATE assets\n"
            "SET place_city = p.value ->> 1, place_country = p.value ->> 2, place_version = ?2,\n"
            "updated_at = ?3\n"
            "FROM json_each(?1) AS p WHERE assets.id = p.value ->> 0");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(named, version, now); !b) return fail(b.error());
        if (auto r = st->run(); !r) return fail(r.error());
        if (any_retext) {
            auto in = conn.prepare_cached(
                "INSERT INTO assets_place_fts (rowid, place_city)\n"
                "SELECT id, place_city FROM assets\n"
                "WHERE id IN (SELECT value FROM json_each(?1))\n"
                "AND NOT EXISTS (SELECT 1 FROM fts_behind WHERE assets.id > after_id)");
            if (!in) return fail(in.error());
            if (auto b = in->bind(1, retext); !b) return fail(b.error());
            if (auto r = in->run(); !r) return fail(r.error());
            auto resume = conn.prepare_cached("DELETE FROM fts_paused");
            if (!resume) return fail(resume.error());
            if (auto r = resume->run(); !r) return fail(r.error());
        }
    }
    if (any_marked) {
        auto st = conn.prepare_cached(
            "UPDATE assets SET place_version = ?2, updated_at = ?3\n"
            "WHERE id IN (SELECT value FROM json_each(?1))");
        if (!st) return fail(st.error());
        if (auto b = st->bind_all(marked, version, now); !b) return fail(b.error());
        if (auto r = st->run(); !r) return fail(r.error());
    }
    return changed;
}

}  // namespace tavrin::index
