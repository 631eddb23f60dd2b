#include "index/places.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace tavrin::index {

namespace {

constexpr const char* kCandidateSelect =
    "SELECT id, gps_lat, gps_lon\n"
    "FROM assets\n"
    "WHERE gps_lat IS NOT NULL AND gps_lon IS NOT NULL\n"
    "AND COALESCE(NULLIF(place_override, ''), '') = ''";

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
        "SELECT DISTINCT COALESCE(NULLIF(place_override, ''), NULLIF(place_city, ''), '') FROM assets");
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
    // The text each row holds in the text index now, for the rows that may change.
    struct Indexed {
        int64_t id;
        std::string path, filename;
        std::optional<std::string> city, tags;
    };
    std::vector<Indexed> before;
    before.reserve(places.size());
    {
        auto st = conn.prepare_cached(
            "SELECT id, path, filename, place_city, tags FROM assets WHERE id = ?1");
        if (!st) return fail(st.error());
        for (const auto& p : places) {
            if (auto b = st->bind(1, p.id); !b) return fail(b.error());
            auto row = st->step();
            if (!row) return fail(row.error());
            if (*row)
                before.push_back(
                    Indexed{p.id, st->text(1), st->text(2), st->opt_text(3), st->opt_text(4)});
            if (auto r = st->reset(); !r) return fail(r.error());
        }
    }
    if (auto r = conn.execute("INSERT OR IGNORE INTO fts_paused (id) VALUES (1)"); !r)
        return fail(r.error());
    std::vector<bool> changed;
    changed.reserve(places.size());
    for (const auto& p : places) {
        auto c = store_looked_up_place(conn, p.id, p.city, p.country, version, now);
        if (!c) return fail(c.error());
        changed.push_back(*c);
    }
    if (auto r = conn.execute("DELETE FROM fts_paused"); !r) return fail(r.error());

    // The changed rows leave the text index with the text they held and come back
    // with their new one, each pass in id order.
    std::vector<int64_t> ids;
    for (std::size_t i = 0; i < places.size(); ++i)
        if (changed[i]) ids.push_back(places[i].id);
    if (ids.empty()) return changed;
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::sort(before.begin(), before.end(),
              [](const Indexed& a, const Indexed& b) { return a.id < b.id; });
    {
        auto st = conn.prepare_cached(
            "INSERT INTO assets_fts(assets_fts, rowid, path, filename, place_city, tags) "
            "VALUES ('delete', ?1, ?2, ?3, ?4, ?5)");
        if (!st) return fail(st.error());
        for (std::size_t i = 0; i < before.size(); ++i) {
            const Indexed& b = before[i];
            if (i > 0 && before[i - 1].id == b.id) continue;  // a row listed twice leaves once
            if (!std::binary_search(ids.begin(), ids.end(), b.id)) continue;
            if (auto x = st->bind_all(b.id, b.path, b.filename, b.city, b.tags); !x)
                return fail(x.error());
            if (auto r = st->run(); !r) return fail(r.error());
        }
    }
    {
        auto st = conn.prepare_cached(
            "INSERT INTO assets_fts(rowid, path, filename, place_city, tags) "
            "SELECT id, path, filename, place_city, tags FROM assets WHERE id = ?1");
        if (!st) return fail(st.error());
        for (int64_t id : ids) {
            if (auto x = st->bind(1, id); !x) return fail(x.error());
            if (auto r = st->run(); !r) return fail(r.error());
        }
    }
    return changed;
}

}  // namespace tavrin::index
