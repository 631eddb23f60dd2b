#include "index/bulk_fill.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/places.hpp"

namespace tavrin::index {

namespace {

// Reads that name an index with INDEXED BY are planned without it meanwhile
// (Connection::prepare), so every secondary index of assets can be set aside.
constexpr const char* kTextTrigger = "assets_fts_ai";
// The text indexes that trigger feeds, and how each takes in the rows of a span of ids.
constexpr const char* kTextTables[] = {"assets_fts", "assets_place_fts"};
constexpr const char* kTextCatchUps[] = {
    "INSERT INTO assets_fts(rowid, path, filename, tags) "
    "SELECT id, path, filename, tags FROM assets WHERE id > ?1 AND id <= ?2",
    "INSERT INTO assets_place_fts(rowid, place_city) "
    "SELECT id, place_city FROM assets WHERE id > ?1 AND id <= ?2"};

// The text index's writes are held in memory up to this many bytes before they
// go to disk as a segment; each segment is merged with its peers later. Filled
// from a whole table at once, a buffer this size writes a few large segments
// instead of hundreds of small ones to merge.
constexpr int64_t kRebuildHashBytes = 64 << 20;
// The text index's own default, given back when the fill ends.
constexpr int64_t kDefaultHashBytes = 1 << 20;

// The indexes a large place refresh sets aside, as deferred_indexes names them.
constexpr const char* kPlaceIndexKeys[] = {"index:idx_assets_located_place",
                                           "index:idx_assets_place_groups",
                                           "index:idx_assets_place_order"};
// Partial indexes a scan's new rows do not enter (what they hold comes later,
// from the user or other jobs): a later fill keeps them, since keeping them
// costs the new rows nothing and making them again a pass over the table.
constexpr const char* kNotEnteredByNewRows[] = {"idx_assets_favorite", "idx_assets_hash",
                                                "idx_assets_phash"};
// Indexes that SQLite's own lookups of a foreign key read when a row of assets is
// deleted (rows pairing with it lose the link). Set aside, every delete meanwhile
// would read the whole table; no new row enters them, so they cost a fill nothing.
constexpr const char* kKeyLookups[] = {"idx_assets_live_pair"};
// Indexes in path order: the rows of one folder lie together in them, so that
// removing the folder rewrites few of their pages. Every other index of assets
// orders a folder's rows among the library's (by date, place, size, or by a
// column of a few values before the row id, whose runs a scan's later rows
// split), and a removal rewrites most of its pages.
constexpr const char* kPathOrdered[] = {"idx_assets_folder_tree"};
// Below this share of the assets behind (one in eight), keeping the indexes up
// to date row by row costs less than making them again.
constexpr int64_t kPlaceSetAsideShare = 8;

// deferred_indexes names an object "index:<name>" or "trigger:<name>".
std::string object_name(std::string_view key) {
    return std::string(key.substr(key.find(':') + 1));
}
bool names_index(std::string_view key) {
    return key.starts_with("index:");
}

// The text of the first column of the one row `sql` finds for `arg`, if any.
Result<std::optional<std::string>> text_of(Connection& conn, std::string_view sql,
                                           std::string_view arg) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, arg); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<std::string>{};
    return st->opt_text(0);
}

// Runs the DROP statement `drop` with secure deletion off. With it on (SQLite
// is often built so), every page a dropped index frees would be written again,
// zeroed, through the log: at a hundred thousand rows some 60 MB and most of the
// time the drop takes. An index holds nothing its table does not, so its pages
// are freed as they are; the connection's setting is given back afterwards.
Status drop_unzeroed(Connection& conn, const std::string& drop) {
    auto secure = conn.query_int64("PRAGMA secure_delete");
    if (!secure) return fail(secure.error());
    if (auto s = conn.execute_batch("PRAGMA secure_delete = FAST"); !s) return s;
    auto dropped = conn.execute_batch(drop);
    auto back = conn.execute_batch("PRAGMA secure_delete = " + std::to_string(secure->value_or(1)));
    if (!dropped) return dropped;
    return back;
}

// Lists the object in deferred_indexes and drops it, inside the caller's
// transaction.
Status set_aside(Connection& conn, std::string_view key, std::string_view sql) {
    if (auto r = conn.execute("INSERT OR IGNORE INTO deferred_indexes (name, sql) VALUES (?1, ?2)",
                              key, sql);
        !r)
        return fail(r.error());
    return drop_unzeroed(conn, std::string(names_index(key) ? "DROP INDEX " : "DROP TRIGGER ") +
                                   "\"" + object_name(key) + "\"");
}

// The secondary indexes of assets but the key lookups' (and the text trigger when
// asked) as deferred_indexes names them, with their SQL.
Result<std::vector<std::pair<std::string, std::string>>> assets_objects(Connection& conn,
                                                                        bool text_trigger) {
    std::vector<std::pair<std::string, std::string>> objects;
    auto st = conn.prepare(
        std::string("SELECT type, name, sql FROM sqlite_master WHERE tbl_name = 'assets' "
                    "AND sql IS NOT NULL AND (type = 'index' OR (type = 'trigger' AND "
                    "name = '") +
        (text_trigger ? kTextTrigger : "") + "'))");
    if (!st) return fail(st.error());
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        const std::string name = st->text(1);
        if (std::ranges::any_of(kKeyLookups, [&](const char* key) { return name == key; }))
            continue;
        objects.emplace_back((st->text(0) == "index" ? "index:" : "trigger:") + name, st->text(2));
    }
    return objects;
}

// Whether a first scan's bulk fill is under way: its text trigger is set aside.
Result<bool> first_scan_filling(Connection& conn) {
    auto filling = text_of(conn, "SELECT sql FROM deferred_indexes WHERE name = ?1",
                           std::string("trigger:") + kTextTrigger);
    if (!filling) return fail(filling.error());
    return filling->has_value();
}

// Whether a scan's fill, which makes its indexes at its own end, is under way: a
// first scan's (its text trigger set aside) or a later one's (text indexes behind).
Result<bool> scan_filling(Connection& conn) {
    auto first = first_scan_filling(conn);
    if (!first) return fail(first.error());
    if (*first) return true;
    auto later = conn.query_int64("SELECT EXISTS(SELECT 1 FROM fts_behind)");
    if (!later) return fail(later.error());
    return later->value_or(0) != 0;
}

// Makes the object again from `sql` unless it is there (made by someone else
// meanwhile), and answers whether it did.
Result<bool> make_again(Connection& conn, std::string_view key, std::string_view sql) {
    auto there =
        conn.query_int64("SELECT COUNT(*) FROM sqlite_master WHERE type = ?1 AND name = ?2",
                         std::string(names_index(key) ? "index" : "trigger"), object_name(key));
    if (!there) return fail(there.error());
    if (there->value_or(0) != 0) return false;
    if (auto s = conn.execute_batch(sql); !s) return fail(s.error());
    return true;
}

// Runs `work` with the text index `name`'s write buffer at the larger size, then
// gives the setting back as it was (its row removed: the text index reads the
// default again), all inside the caller's transaction, so no other connection
// ever sees the larger one.
Status with_large_buffer(Connection& conn, const std::string& name,
                         const std::function<Status()>& work) {
    auto had =
        conn.query_int64("SELECT COUNT(*) FROM \"" + name + "_config\" WHERE k = 'hashsize'");
    if (!had) return fail(had.error());
    const bool kept = had->value_or(0) != 0;
    const std::string set_hash =
        "INSERT INTO \"" + name + "\"(\"" + name + "\", rank) VALUES('hashsize', ?1)";
    if (!kept) {
        if (auto r = conn.execute(set_hash, kRebuildHashBytes); !r) return fail(r.error());
    }
    if (auto s = work(); !s) return s;
    if (!kept) {
        if (auto r = conn.execute(set_hash, kDefaultHashBytes); !r) return fail(r.error());
        if (auto r = conn.execute("DELETE FROM \"" + name + "_config\" WHERE k = 'hashsize'"); !r)
            return fail(r.error());
    }
    return {};
}

}  // namespace

Status drop_index_unzeroed(Connection& conn, std::string_view name) {
    return drop_unzeroed(conn, "DROP INDEX IF EXISTS \"" + std::string(name) + "\"");
}

Status rebuild_text_index(Connection& conn, std::string_view table) {
    const std::string name(table);
    return with_large_buffer(conn, name, [&] {
        return conn.execute_batch("INSERT INTO \"" + name + "\"(\"" + name + "\") VALUES('rebuild')");
    });
}

Result<bool> merge_text_indexes_a_step(Connection& conn, int64_t pages) {
    return with_transaction(conn, [&]() -> Result<bool> {
        // A merge tells what it did only through the changes it made: the command
        // itself counts one, any work more.
        bool worked = false;
        for (const char* table : kTextTables) {
            const int64_t before = sqlite3_total_changes64(conn.raw());
            if (auto r = conn.execute(std::string("INSERT INTO \"") + table + "\"(\"" + table +
                                          "\", rank) VALUES('merge', ?1)",
                                      pages);
                !r)
                return fail(r.error());
            worked = worked || sqlite3_total_changes64(conn.raw()) - before >= 2;
        }
        return worked;
    });
}

Result<bool> note_text_indexes_behind(Connection& conn) {
    // While a first scan has the insert trigger set aside, the text indexes are
    // filled from the table at its end: nothing to note.
    auto noted = conn.execute(
        std::string("INSERT OR IGNORE INTO fts_behind (id, after_id) SELECT 1, (SELECT "
                    "COALESCE(MAX(id), 0) FROM assets) WHERE EXISTS (SELECT 1 FROM sqlite_master "
                    "WHERE type = 'trigger' AND name = '") +
        kTextTrigger + "')");
    if (!noted) return fail(noted.error());
    return *noted == 1;
}

Result<bool> text_indexes_noted_behind(Connection& conn) {
    auto noted = conn.query_int64("SELECT EXISTS(SELECT 1 FROM fts_behind)");
    if (!noted) return fail(noted.error());
    return noted->value_or(0) != 0;
}

Status catch_up_text_indexes(Connection& conn, bool large) {
    auto done = catch_up_text_indexes_in_part(conn, large, 0);
    if (!done) return fail(done.error());
    return {};
}

Result<bool> catch_up_text_indexes_in_part(Connection& conn, bool large, int64_t most_ids) {
    return with_transaction(conn, [&]() -> Result<bool> {
        auto after = conn.query_int64("SELECT after_id FROM fts_behind WHERE id = 1");
        if (!after) return fail(after.error());
        if (!*after) return true;
        const int64_t from = after->value_or(0);
        auto top = conn.query_int64("SELECT COALESCE(MAX(id), 0) FROM assets");
        if (!top) return fail(top.error());
        const int64_t through =
            most_ids > 0 ? std::min(top->value_or(0), from + most_ids) : top->value_or(0);
        for (std::size_t i = 0; i < std::size(kTextTables); ++i) {
            auto insert = [&]() -> Status {
                if (auto r = conn.execute(kTextCatchUps[i], from, through); !r)
                    return fail(r.error());
                return {};
            };
            if (auto s = large ? with_large_buffer(conn, kTextTables[i], insert) : insert(); !s)
                return fail(s.error());
        }
        // Rows written after `through` (none but this transaction's writer's) stay behind.
        const bool all = through >= top->value_or(0);
        auto r = all ? conn.execute("DELETE FROM fts_behind")
                     : conn.execute("UPDATE fts_behind SET after_id = ?1", through);
        if (!r) return fail(r.error());
        return all;
    });
}

Result<bool> set_aside_place_indexes(Connection& conn, int64_t version, int64_t min_rows) {
    return with_transaction(conn, [&]() -> Result<bool> {
        auto behind = count_place_candidates_behind(conn, version);
        if (!behind) return fail(behind.error());
        const int64_t rows = *behind;
        if (rows < std::max<int64_t>(min_rows, 1)) return false;
        auto all = conn.query_int64("SELECT COUNT(*) FROM assets");
        if (!all) return fail(all.error());
        if (rows * kPlaceSetAsideShare < all->value_or(0)) return false;
        bool any = false;
        for (const char* key : kPlaceIndexKeys) {
            auto sql =
                text_of(conn, "SELECT sql FROM sqlite_master WHERE type = 'index' AND name = ?1",
                        object_name(key));
            if (!sql) return fail(sql.error());
            if (!*sql) continue;
            if (auto a = set_aside(conn, key, **sql); !a) return fail(a.error());
            any = true;
        }
        return any;
    });
}

Result<bool> make_place_index_again(Connection& conn) {
    return with_transaction(conn, [&]() -> Result<bool> {
        // A scan filling the library in bulk makes them at its own end.
        auto filling = scan_filling(conn);
        if (!filling) return fail(filling.error());
        if (*filling) return false;
        for (const char* key : kPlaceIndexKeys) {
            auto sql = text_of(conn, "SELECT sql FROM deferred_indexes WHERE name = ?1", key);
            if (!sql) return fail(sql.error());
            if (!*sql) continue;
            if (auto made = make_again(conn, key, **sql); !made) return fail(made.error());
            if (auto r = conn.execute("DELETE FROM deferred_indexes WHERE name = ?1",
                                      std::string(key));
                !r)
                return fail(r.error());
            return true;
        }
        return false;
    });
}

Result<bool> begin_bulk_fill(Connection& conn) {
    return with_transaction(conn, [&]() -> Result<bool> {
        auto busy = conn.query_int64(
            "SELECT EXISTS(SELECT 1 FROM assets) OR EXISTS(SELECT 1 FROM deferred_indexes)");
        if (!busy) return fail(busy.error());
        if (busy->value_or(1) != 0) return false;
        auto objects = assets_objects(conn, true);
        if (!objects) return fail(objects.error());
        for (const auto& [key, sql] : *objects)
            if (auto a = set_aside(conn, key, sql); !a) return fail(a.error());
        return true;
    });
}

Result<int64_t> later_fill_rows(Connection& conn) {
    auto all = conn.query_int64("SELECT COUNT(*) FROM assets");
    if (!all) return fail(all.error());
    return std::clamp<int64_t>(all->value_or(0) / 8, kLaterFillMinRows, kLaterFillMaxRows);
}

Result<bool> begin_later_fill(Connection& conn) {
    return with_transaction(conn, [&]() -> Result<bool> {
        // A first scan's own fill (an empty table, or its text trigger set aside)
        // or another later fill.
        auto busy = conn.query_int64(
            std::string("SELECT NOT EXISTS(SELECT 1 FROM assets) OR EXISTS(SELECT 1 FROM "
                        "fts_behind) OR EXISTS(SELECT 1 FROM deferred_indexes WHERE name = "
                        "'trigger:") +
            kTextTrigger + "')");
        if (!busy) return fail(busy.error());
        if (busy->value_or(1) != 0) return false;
        auto objects = assets_objects(conn, false);
        if (!objects) return fail(objects.error());
        for (const auto& [key, sql] : *objects) {
            if (std::ranges::any_of(kNotEnteredByNewRows,
                                    [&](const char* name) { return object_name(key) == name; }))
                continue;
            if (auto a = set_aside(conn, key, sql); !a) return fail(a.error());
        }
        auto noted = note_text_indexes_behind(conn);
        if (!noted) return fail(noted.error());
        return true;
    });
}

Result<bool> removal_sets_indexes_aside(Connection& conn, int64_t rows, int64_t least) {
    if (least <= 0) {
        auto figure = later_fill_rows(conn);
        if (!figure) return fail(figure.error());
        least = *figure;
    }
    if (rows < least) return false;
    auto all = conn.query_int64("SELECT COUNT(*) FROM assets");
    if (!all) return fail(all.error());
    return all->value_or(0) - rows <= kBriefRemakeRows;
}

Result<bool> set_aside_one_scattered_index(Connection& conn) {
    return with_transaction(conn, [&]() -> Result<bool> {
        auto objects = assets_objects(conn, false);
        if (!objects) return fail(objects.error());
        for (const auto& [key, sql] : *objects) {
            if (std::ranges::any_of(kPathOrdered,
                                    [&](const char* name) { return object_name(key) == name; }))
                continue;
            if (auto a = set_aside(conn, key, sql); !a) return fail(a.error());
            return true;
        }
        return false;
    });
}

Result<bool> make_one_index_again(Connection& conn) {
    return with_transaction(conn, [&]() -> Result<bool> {
        auto filling = scan_filling(conn);
        if (!filling) return fail(filling.error());
        if (*filling) return false;
        auto st = conn.prepare_cached(
            "SELECT name, sql FROM deferred_indexes WHERE name LIKE 'index:%' ORDER BY name "
            "LIMIT 1");
        if (!st) return fail(st.error());
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) return false;
        const std::string key = st->text(0), sql = st->text(1);
        (void)st->reset();
        if (auto made = make_again(conn, key, sql); !made) return fail(made.error());
        if (auto r = conn.execute("DELETE FROM deferred_indexes WHERE name = ?1", key); !r)
            return fail(r.error());
        return true;
    });
}

Result<std::vector<std::string>> set_aside_indexes(Connection& conn) {
    auto st = conn.prepare("SELECT name FROM deferred_indexes WHERE name LIKE 'index:%' ORDER BY name");
    if (!st) return fail(st.error());
    std::vector<std::string> keys;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        keys.push_back(st->text(0));
    }
    return keys;
}

Result<bool> make_index_again(Connection& conn, std::string_view key) {
    return with_transaction(conn, [&]() -> Result<bool> {
        auto filling = scan_filling(conn);
        if (!filling) return fail(filling.error());
        if (*filling) return false;
        auto sql = text_of(conn, "SELECT sql FROM deferred_indexes WHERE name = ?1", key);
        if (!sql) return fail(sql.error());
        if (!*sql) return false;
        auto made = make_again(conn, key, **sql);
        if (!made) return fail(made.error());
        if (auto r = conn.execute("DELETE FROM deferred_indexes WHERE name = ?1", std::string(key));
            !r)
            return fail(r.error());
        return *made;
    });
}

Result<bool> resume_cut_first_fill(Connection& conn) {
    return with_transaction(conn, [&]() -> Result<bool> {
        const std::string key = std::string("trigger:") + kTextTrigger;
        auto sql = text_of(conn, "SELECT sql FROM deferred_indexes WHERE name = ?1", key);
        if (!sql) return fail(sql.error());
        if (!*sql) return false;
        if (auto made = make_again(conn, key, **sql); !made) return fail(made.error());
        // Whatever the text indexes hold (a delete meanwhile may have told them
        // of rows they never had) goes; every row is behind.
        for (const char* table : kTextTables)
            if (auto s = conn.execute_batch(std::string("INSERT INTO \"") + table + "\"(\"" + table +
                                            "\") VALUES('delete-all')");
                !s)
                return fail(s.error());
        if (auto r = conn.execute("INSERT OR REPLACE INTO fts_behind (id, after_id) VALUES (1, 0)");
            !r)
            return fail(r.error());
        if (auto r = conn.execute("DELETE FROM deferred_indexes WHERE name = ?1", key); !r)
            return fail(r.error());
        return true;
    });
}

Status end_bulk_fill(Connection& conn) {
    return with_transaction(conn, [&]() -> Status {
        std::vector<std::pair<std::string, std::string>> objects;
        {
            auto st = conn.prepare("SELECT name, sql FROM deferred_indexes ORDER BY name");
            if (!st) return fail(st.error());
            for (;;) {
                auto row = st->step();
                if (!row) return fail(row.error());
                if (!*row) break;
                objects.emplace_back(st->text(0), st->text(1));
            }
        }
        bool text_trigger = false;
        for (const auto& [key, sql] : objects) {
            auto made = make_again(conn, key, sql);
            if (!made) return fail(made.error());
            // Listed, the text indexes miss the rows written since, whoever made
            // the trigger again meanwhile.
            if (!names_index(key) && object_name(key) == kTextTrigger) text_trigger = true;
        }
        if (text_trigger) {
            for (const char* table : kTextTables)
                if (auto s = rebuild_text_index(conn, table); !s) return s;
            if (auto r = conn.execute("DELETE FROM fts_behind"); !r) return fail(r.error());
        } else if (auto s = catch_up_text_indexes(conn, true); !s) {
            return s;
        }
        if (!objects.empty()) {
            auto cleared = conn.execute("DELETE FROM deferred_indexes");
            if (!cleared) return fail(cleared.error());
        }
        return {};
    });
}

}  // namespace tavrin::index
