/*
 * Looks up cities for located photos in a throwaway library and checks what that leaves in the
 * asset rows, the text indexes, the index definitions and the announced events. Tests seed rows
 * with plain SQL, then enter at different depths: one bounded batch through run, the whole loop
 * through refresh_places, the commands on top, or the store functions beneath. The state they turn
 * on is place_version: a located row at 0 is behind and gets looked up, and a looked-up row ends
 * at 1 even when no city was found. The fixture's helpers each take the database lock themselves,
 * so tests that need the connection directly hold it in short scopes.
 */
#include "geocode/places.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "commands/library_app.hpp"
#include "commands/places.hpp"
#include "geocode/refresh.hpp"
#include "index/browse.hpp"
#include "index/places.hpp"
#include "support/temp_dir.hpp"

namespace tavrin::geocode {
namespace {

using testkit::LibraryApp;
using testkit::TempDir;

// What the running program hears of a refresh that changed places.
PlacesDoneFn places_done(AppHandle& app) {
    // Captures the app by reference, so the returned function must not outlive it.
    return [&app](uint64_t changed) { commands::announce_places_done(app, changed); };
}

// Both text indexes agree with the table.
void expect_text_indexes_whole(index::Connection& db) {
    // An insert into the column named like the table itself is a command to the full-text engine
    // and stores no row. A failed check comes back as an SQL error, which is why success of the
    // statement is the whole test.
    for (const char* table : {"assets_fts", "assets_place_fts"})
        EXPECT_TRUE(db.execute_batch(std::string("INSERT INTO ") + table + "(" + table +
                                     ") VALUES('integrity-check')"))
            << table;
}

// One asset's place columns as stored: nullopt stands for NULL, so a cleared city can be told from
// an empty string.
struct Row {
    std::optional<std::string> city, country;
    int64_t version = 0;
    int64_t updated_at = 0;
};

// Each test gets a fresh directory and library of its own, so row ids may be reused freely between
// tests.
class Places : public ::testing::Test {
  protected:
    // Declared before app, which is built from its path: members are destroyed in reverse order,
    // so the library goes before its directory does.
    TempDir dir;
    LibraryApp app{dir.path()};

    // The ASSERT returns from this helper only. After a failed statement the calling test still
    // runs on, and its later expectations may fail as a consequence.
    void exec(const std::string& sql) {
        auto db = app.lock();
        ASSERT_TRUE(db->execute_batch(sql)) << sql;
    }
    // `count` located rows from id `first` on, around central Paris.
    void seed_located(int first, int count, const std::string& extra_cols = "",
                      const std::string& extra_vals = "") {
        // The recursive query counts from first to first + count - 1; with 100 and 3 it gives ids
        // 100, 101 and 102. Its first row comes before the WHERE is tried, so count must be at
        // least 1. The step of 0.000001 degrees keeps even row 5100 at latitude 48.8551, still in
        // Paris.
        exec("WITH RECURSIVE n(i) AS (SELECT " + std::to_string(first) +
             " UNION ALL SELECT i + 1 FROM n WHERE i < " + std::to_string(first + count - 1) +
             ") INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
             "gps_lat, gps_lon" +
             extra_cols +
             ") SELECT i, '/lib/' || i || '.jpg', i || '.jpg', "
             "1, 1, 0, 0, 48.85 + i * 0.000001, 2.35" +
             extra_vals + " FROM n");
    }
    // Both cols and vals are pasted in behind existing lists, so each must be empty or begin with
    // a comma, and they must name equally many columns. Columns left out take the table's
    // defaults.
    void seed(int64_t id, const std::string& cols, const std::string& vals) {
        exec("INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at" + cols +
             ") VALUES (" + std::to_string(id) + ", '/lib/x" + std::to_string(id) + ".jpg', 'x" +
             std::to_string(id) + ".jpg', 1, 1, 0, 0" + vals + ")");
    }
    // The row must exist: the columns are read straight after the single step.
    Row row(int64_t id) {
        auto db = app.lock();
        auto st = db->prepare(
            "SELECT place_city, place_country, place_version, updated_at FROM assets WHERE id = "
            "?1");
        EXPECT_TRUE(st);
        EXPECT_TRUE(st->bind(1, id));
        auto has = st->step();
        EXPECT_TRUE(has && *has);
        return Row{st->opt_text(0), st->opt_text(1), st->int64(2), st->int64(3)};
    }
    // Gives -1 when the query fails, so that an error cannot pass for a count of no rows.
    int64_t count(const std::string& where) {
        auto db = app.lock();
        auto n = db->query_int64("SELECT COUNT(*) FROM assets WHERE " + where);
        return n && *n ? **n : -1;
    }
    // No list at all and an empty list are different requests, so the optional is carried through
    // to the call. The span only points into ids, which lives until this function returns.
    Result<GeocodeCounts> run(std::optional<std::vector<int64_t>> ids, int64_t limit,
                              int64_t now = 1000) {
        auto db = app.lock();
        std::optional<std::span<const int64_t>> view;
        if (ids) view = std::span<const int64_t>(*ids);
        return geocode_missing(*db, view, limit, now);
    }
};

TEST_F(Places, FillsLocatedRowsBehindTheTableAndLeavesTypedPlacesAlone) {
    seed(1, ", gps_lat, gps_lon", ", 48.8566, 2.3522");                      // Paris
    seed(2, ", gps_lat, gps_lon, place_city", ", 0.0, -140.0, 'Old'");       // at sea
    seed(3, ", gps_lat, gps_lon, place_override", ", 31.23, 121.47, '家'");  // typed place
    seed(4, "", "");                                                         // no position
    seed(5, ", gps_lat, gps_lon", ", 95.0, 10.0");                           // off the globe
    seed(6, ", gps_lat, gps_lon, place_override", ", 31.23, 121.47, ''");    // empty typed place

    auto r = run(std::nullopt, 1000);
    ASSERT_TRUE(r) << r.error().display();
    // Rows 1, 2, 5 and 6. Row 3 is left out for its typed place and row 4 for having no position,
    // while the empty override of row 6 counts as no typed place.
    EXPECT_EQ(r->scanned, 4u);
    EXPECT_EQ(r->changed, 3u);  // Paris, the cleared sea row, Shanghai; row 5 was already empty

    auto paris = row(1);
    EXPECT_EQ(paris.city, "巴黎");
    EXPECT_EQ(paris.country, "FR");
    // Other checks here write this version as a plain 1, so raising the constant means changing
    // them as well.
    EXPECT_EQ(paris.version, PLACE_TABLE_VERSION);
    EXPECT_EQ(paris.updated_at, 1000);
    auto sea = row(2);
    EXPECT_FALSE(sea.city);
    EXPECT_FALSE(sea.country);
    // A lookup that finds nothing is marked as done too. Otherwise rows at sea would be behind for
    // good and be scanned again by each refresh.
    EXPECT_EQ(sea.version, 1);
    // A skipped row keeps version 0, so it is not recorded as looked up.
    EXPECT_EQ(row(3).version, 0);
    EXPECT_FALSE(row(3).city);
    EXPECT_EQ(row(4).version, 0);
    EXPECT_EQ(row(5).version, 1);
    EXPECT_FALSE(row(5).city);
    EXPECT_EQ(row(6).city, "上海");

    // The text index no longer holds the old city, and agrees with the table.
    auto found = [&](const char* term) {
        // group_concat yields NULL when nothing matches, which becomes -1; a single match yields
        // its row id, readable as a number. The term is quoted and limited to the place_city
        // column.
        auto db = app.lock();
        return db
            ->query_int64(std::string("SELECT group_concat(rowid) FROM assets_place_fts WHERE "
                                      "assets_place_fts MATCH 'place_city:\"") +
                          term + "\"'")
            ->value_or(-1);
    };
    EXPECT_EQ(found("Old"), -1);
    {
        auto db = app.lock();
        expect_text_indexes_whole(*db);
        // The batch must leave no row behind in fts_paused once it has finished.
        EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM fts_paused")->value_or(-1), 0);
    }

    // Nothing is behind any more.
    r = run(std::nullopt, 1000);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->scanned, 0u);

    // A listed row that is current is looked up again: only its version and time are written.
    r = run(std::vector<int64_t>{1, 3, 4}, 1000, 2000);
    ASSERT_TRUE(r);
    // Being listed lifts only the version condition: row 3 still has a typed place and row 4 still
    // has no position, so row 1 alone is looked up.
    EXPECT_EQ(r->scanned, 1u);
    EXPECT_EQ(r->changed, 0u);
    EXPECT_EQ(row(1).updated_at, 2000);
    EXPECT_EQ(row(1).city, "巴黎");
}

TEST_F(Places, BoundsTheListAndTheLimit) {
    seed_located(1, 5100);
    // One id over the maximum. With 5100 rows seeded each id exists, so the refusal can only come
    // from the length of the list.
    std::vector<int64_t> many(5001);
    for (int i = 0; i < 5001; ++i) many[i] = i + 1;
    auto refused = run(many, 5000);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid_argument");
    EXPECT_EQ(refused.error().display(), "参数无效：一次最多补 5000 个地点");
    // The list is checked before anything is written, so a refused call leaves the rows untouched.
    EXPECT_EQ(count("place_version = 1"), 0);

    // An empty list asks for nothing, although 5100 rows are behind and the limit has room for
    // them. Only a missing list means any row that is behind.
    auto none = run(std::vector<int64_t>{}, 5000);
    ASSERT_TRUE(none);
    EXPECT_EQ(none->scanned, 0u);

    struct Case {
        int64_t limit;
        uint64_t scanned;
    };
    // Limits below 1 are raised to 1, so zero and negative values still look up one row.
    for (auto c : {Case{0, 1}, Case{-7, 1}, Case{1, 1}}) {
        auto r = run(std::nullopt, c.limit);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->scanned, c.scanned) << c.limit;
    }
    many.pop_back();  // 5000 ids are accepted
    // The limit is cut to 5000 as well. The 5000 listed rows would leave room under 9000, and at
    // least 97 of the 100 unlisted rows are still behind, so without the cut more than 5000 would
    // be scanned.
    auto full = run(many, 9000);
    ASSERT_TRUE(full);
    EXPECT_EQ(full->scanned, 5000u);
}

TEST_F(Places, LooksUpTheSelectionBeforeRowsThatAreMerelyBehind) {
    // Rows 1..50 are behind; rows 100..102 are current but carry a stale name.
    seed_located(1, 50);
    // Version 1 with a wrong name: these rows can be corrected only because they are listed, since
    // by version they are not behind.
    seed_located(100, 3, ", place_city, place_country, place_version", ", 'Stale', 'ZZ', 1");
    auto r = run(std::vector<int64_t>{102, 100, 101}, 3);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->scanned, 3u);
    EXPECT_EQ(r->changed, 3u);
    for (int64_t id : {100, 101, 102}) EXPECT_EQ(row(id).city, "巴黎") << id;
    // The three listed rows used up the limit of 3, so all 50 rows that are behind have to wait.
    EXPECT_EQ(count("place_version = 0"), 50);

    // Room left over goes to rows that are behind.
    r = run(std::vector<int64_t>{100}, 11);
    ASSERT_TRUE(r);
    // One listed row plus ten that are behind fill the limit of 11, which takes the 50 waiting
    // rows down to 40.
    EXPECT_EQ(r->scanned, 11u);
    EXPECT_EQ(count("place_version = 0"), 40);
}

TEST_F(Places, RefreshWorksInBatchesAndAnnouncesTheChangesOnce) {
    seed_located(1, 4500);
    std::vector<uint64_t> batches;
    RefreshOptions opts{std::chrono::milliseconds(0),
                        [&](const GeocodeCounts& c) { batches.push_back(c.scanned); }};
    EXPECT_EQ(refresh_places(app, places_done(app), opts), 4500u);
    // A batch takes up to 2000 rows, and one that comes back short ends the loop: 2000 + 2000 +
    // 500 = 4500.
    EXPECT_EQ(batches, (std::vector<uint64_t>{2000, 2000, 500}));
    auto events = app.events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "places://done");
    EXPECT_EQ(events[0].second, Json(4500));
    EXPECT_EQ(count("place_version = 1 AND place_city = '巴黎'"), 4500);

    // Nothing behind: one empty batch, no event.
    batches.clear();
    EXPECT_EQ(refresh_places(app, places_done(app), opts), 0u);
    // The callback hears of the empty batch too, as that batch is how the loop learns there is
    // nothing left. The event count below is still the one from the first refresh.
    EXPECT_EQ(batches, (std::vector<uint64_t>{0}));
    EXPECT_EQ(app.events().size(), 1u);
}

TEST_F(Places, ALargeRefreshMakesThePlaceIndexesAgainAtItsEnd) {
    seed_located(1, 4500);
    // Joins each index's name and SQL in name order, so the order in which indexes are made again
    // cannot matter. Indexes SQLite makes by itself have no SQL text; their joined value is NULL
    // and group_concat passes over it.
    auto schema = [&] {
        auto db = app.lock();
        auto st = db->prepare("SELECT group_concat(name || ':' || sql, '\n') FROM (SELECT name, "
                              "sql FROM sqlite_master WHERE type = 'index' ORDER BY name)");
        EXPECT_TRUE(st && *st->step());
        return st->opt_text(0).value_or("");
    };
    const std::string before = schema();
    std::vector<int64_t> place_indexes;
    // The EXISTS part does not depend on the row, so count gives the number of all assets, 4500,
    // while the index exists and 0 while it is gone.
    RefreshOptions opts{std::chrono::milliseconds(0), [&](const GeocodeCounts&) {
                            place_indexes.push_back(count(
                                "1 AND EXISTS (SELECT 1 FROM sqlite_master WHERE name = "
                                "'idx_assets_place_order')"));
                        }};
    // Exactly as many as are behind, which shows that reaching the number is enough to set the
    // indexes aside.
    opts.set_aside_rows = 4500;
    EXPECT_EQ(refresh_places(app, places_done(app), opts), 4500u);
    // Set aside while the batches ran, back afterwards, as they were.
    EXPECT_EQ(place_indexes, (std::vector<int64_t>{0, 0, 0}));
    // Comparing the full SQL also catches an index that came back under its old name with other
    // columns.
    EXPECT_EQ(schema(), before);
    EXPECT_EQ(count("place_city = '巴黎'"), 4500);
    {
        auto db = app.lock();
        // Once the indexes are back, deferred_indexes must hold no entry for them.
        EXPECT_EQ(db->query_int64("SELECT COUNT(*) FROM deferred_indexes")->value_or(-1), 0);
        expect_text_indexes_whole(*db);
    }
    ASSERT_EQ(app.events().size(), 1u);

    // Fewer rows behind than asked for: the indexes stay while the batches run.
    exec("UPDATE assets SET place_version = 0 WHERE id <= 2000");
    place_indexes.clear();
    EXPECT_EQ(refresh_places(app, places_done(app), opts), 0u);
    // A full batch of 2000 and then an empty one make two calls, and both see the index in place,
    // since 2000 rows are fewer than 4500.
    EXPECT_EQ(place_indexes, (std::vector<int64_t>{4500, 4500}));
}

TEST_F(Places, ARefreshMovesTheCitySearchAndLeavesThePathSearchAlone) {
    // Located in Ushuaia (乌斯怀亚), named otherwise before or not at all; row 1's
    // folder bears the old name.
    exec(
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, gps_lat, "
        "gps_lon, place_city, place_country) VALUES "
        "(1, '/lib/Oldtown trip/1.jpg', '1.jpg', 1, 1, 0, 0, -54.81, -68.31, 'Oldtown', 'XX'),"
        "(2, '/lib/2.jpg', '2.jpg', 1, 1, 0, 0, -54.81, -68.31, 'Oldtown', 'XX'),"
        "(3, '/lib/3.jpg', '3.jpg', 1, 1, 0, 0, -54.81, -68.31, NULL, NULL)");
    // Runs the clause that search_clause builds for the text and lists the matching ids in order;
    // no match gives a dash.
    auto search = [&](std::string_view text) {
        auto db = app.lock();
        auto w = index::search_clause(text);
        EXPECT_TRUE(w);
        auto st = db->prepare("SELECT group_concat(id) FROM (SELECT id FROM assets WHERE " +
                              w->sql + " ORDER BY id)");
        EXPECT_TRUE(st && index::bind_sql_values(*st, w->params));
        EXPECT_TRUE(st->step());
        return st->opt_text(0).value_or("-");
    };
    EXPECT_EQ(search("Oldtown"), "1,2");
    // Part of the new name, from the middle of the word, finds nothing yet because no row has been
    // looked up.
    EXPECT_EQ(search("斯怀亚"), "-");
    EXPECT_EQ(search("trip/1"), "1");
    EXPECT_EQ(search("/lib/"), "1,2,3");

    EXPECT_EQ(refresh_places(app, places_done(app), {std::chrono::milliseconds(0), {}}), 3u);
    EXPECT_EQ(search("Oldtown"), "1");  // by its folder only
    EXPECT_EQ(search("斯怀亚"), "1,2,3");
    EXPECT_EQ(search("trip/1"), "1");
    EXPECT_EQ(search("/lib/"), "1,2,3");
    // Locked only after the last search, which takes the lock for itself.
    auto db = app.lock();
    expect_text_indexes_whole(*db);
}

TEST_F(Places, RefreshOfAFullBatchRunsOneMoreAndUnchangedPlacesSendNothing) {
    // 2000 rows already named right but marked with an older table.
    seed_located(1, 2000, ", place_city, place_country", ", '巴黎', 'FR'");
    std::vector<uint64_t> batches;
    RefreshOptions opts{std::chrono::milliseconds(0),
                        [&](const GeocodeCounts& c) { batches.push_back(c.scanned); }};
    // The result counts rows whose city or country changed, not rows scanned: 2000 rows only had
    // their version raised, so it is 0 and no event goes out.
    EXPECT_EQ(refresh_places(app, places_done(app), opts), 0u);
    // A batch of exactly 2000 is full and cannot show that it was the last, so one more runs and
    // finds nothing.
    EXPECT_EQ(batches, (std::vector<uint64_t>{2000, 0}));
    EXPECT_TRUE(app.events().empty());
    EXPECT_EQ(count("place_version = 1"), 2000);
}

TEST_F(Places, RefreshEndsQuietlyWhenTheDatabaseIsUnavailable) {
    seed_located(1, 10);
    // Ten rows are behind by now, so the result of 0 below comes from the unavailable database and
    // not from a lack of work.
    app.state()->db.poison();
    EXPECT_EQ(refresh_places(app, places_done(app), {std::chrono::milliseconds(0), {}}), 0u);
    EXPECT_TRUE(app.events().empty());
}

TEST_F(Places, CommandsAnswerCountsAndStartTheRefresh) {
    seed_located(1, 3);
    auto r =
        commands::metadata_geocode_places(app.context(), std::vector<int64_t>{2}, std::nullopt);
    ASSERT_TRUE(r);
    // Row 2 is listed, and without a limit given there is room for rows 1 and 3, which are behind.
    // The number of changed rows appears under the key updated.
    EXPECT_EQ(r->dump(), R"({"scanned":3,"updated":3})");
    // The same id 5001 times over: the length is judged with duplicates counted, and a small limit
    // of 10 does not help.
    auto refused =
        commands::metadata_geocode_places(app.context(), std::vector<int64_t>(5001, 1), 10);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().code(), "invalid_argument");

    seed_located(10, 5);
    // The command answers null, and the count arrives only with the event, so the test has to wait
    // for it.
    auto started = commands::places_refresh(app.context());
    ASSERT_TRUE(started);
    EXPECT_TRUE(started->is_null());
    ASSERT_TRUE(app.wait_for_event("places://done"));
    // Rows 1 to 3 were done by the earlier command, leaving only the new rows 10 to 14.
    EXPECT_EQ(app.events().back().second, Json(5));
}

// Every column the place write touches, and what the text index finds for `names`.
std::string written(index::Connection& db, const std::vector<std::string>& names) {
    // The state is gathered as one text so that two libraries can be compared whole. quote() keeps
    // NULL and the empty string apart, which a plain read as text could blur.
    std::string out;
    auto st = db.prepare(
        "SELECT id, quote(place_city), quote(place_country), place_version, updated_at FROM "
        "assets ORDER BY id");
    EXPECT_TRUE(st);
    while (true) {
        auto has = st->step();
        EXPECT_TRUE(has);
        // Leaves on an error as well as at the end, since EXPECT alone would let the loop go on.
        if (!has || !*has) break;
        out += std::to_string(st->int64(0)) + " " + st->text(1) + " " + st->text(2) + " " +
               std::to_string(st->int64(3)) + " " + std::to_string(st->int64(4)) + "\n";
    }
    for (const auto& name : names) {
        auto found = db.prepare(
            "SELECT group_concat(rowid) FROM (SELECT rowid FROM assets_place_fts WHERE "
            "assets_place_fts MATCH ?1 ORDER BY rowid)");
        EXPECT_TRUE(found);
        EXPECT_TRUE(found->bind(1, "place_city:\"" + name + "\""));
        EXPECT_TRUE(found->step());
        out += name + ": " + found->opt_text(0).value_or("-") + "\n";
    }
    expect_text_indexes_whole(db);
    return out;
}

TEST_F(Places, ABatchWritesWhatStoringItsRowsOneByOneWrites) {
    struct Start {
        int64_t id;
        const char *cols, *vals;
    };
    // What each row holds before, and the places looked up in order (a row may be
    // listed twice; row 99 does not exist).
    const Start start[] = {
        {1, "", ""},                                                   // nothing yet
        {2, ", place_city, place_country", ", 'Oldtown', 'XX'"},       // cleared
        {3, ", place_city", ", ''"},                                   // '' is none
        {4, ", place_city, place_country", ", 'Roma', 'IT'"},          // the same
        {5, ", place_city, place_override", ", 'Oldtown', '我的家'"},  // typed
        {6, ", place_override", ", ''"},                               // empty typed
        {7, "", ""},                                                   // twice
        {8, "", ""},                                                   // twice, same
        {10, ", place_city, place_country", ", 'Xanadu', 'YY'"},       // country only
        {11, ", place_city, place_country", ", 'Zagreb', 'HR'"},       // and back
    };
    using P = index::LookedUpPlace;
    // Order matters: each place is judged against the row as the entries before it left it, so a
    // repeated id tests whether a batch sees its own earlier writes.
    const std::vector<P> places = {
        P{1, "巴黎市", "FR"},
        P{2, std::nullopt, std::nullopt},
        P{3, std::nullopt, std::nullopt},
        P{4, "Roma", "IT"},
        P{5, "Lyon", "FR"},
        P{6, "Lyon", "FR"},
        P{7, "Alba", "FR"},
        P{8, "Cork", "IE"},
        P{99, "Lyon", "FR"},
        P{10, "Xanadu", ""},
        P{11, "Quito", "EC"},
        P{7, "Bree", "FR"},
        P{8, "Cork", "IE"},
        P{11, "Zagreb", "HR"},
    };
    const std::vector<std::string> names = {"巴黎市", "Oldtown", "Roma",   "Lyon",  "Alba",
                                            "Bree",   "Cork",    "Xanadu", "Quito", "Zagreb"};

    TempDir other_dir;
    // A second library with the same starting rows takes the places one by one and serves as the
    // reference for the batch.
    LibraryApp other{other_dir.path()};
    for (LibraryApp* a : {&app, &other}) {
        auto db = a->lock();
        for (const auto& r : start)
            ASSERT_TRUE(db->execute_batch(
                "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
                "gps_lat, gps_lon" +
                std::string(r.cols) + ") VALUES (" + std::to_string(r.id) + ", '/lib/a" +
                std::to_string(r.id) + ".jpg', 'a" + std::to_string(r.id) +
                ".jpg', 1, 1, 0, 0, 1.0, 2.0" + r.vals + ")"));
    }

    std::vector<bool> batch_changed, plain_changed;
    std::string batch_written, plain_written;
    {
        auto db = app.lock();
        auto c = index::with_transaction(
            *db, [&] { return index::store_looked_up_places(*db, places, 1, 500); });
        ASSERT_TRUE(c) << c.error().debug();
        batch_changed = *c;
        batch_written = written(*db, names);
    }
    {
        auto db = other.lock();
        // The reference also runs in a single transaction, and its first failure is returned as
        // the transaction's result.
        auto c = index::with_transaction(*db, [&]() -> Result<std::vector<bool>> {
            std::vector<bool> out;
            for (const auto& p : places) {
                auto one = index::store_looked_up_place(*db, p.id, p.city, p.country, 1, 500);
                if (!one) return fail(one.error());
                out.push_back(*one);
            }
            return out;
        });
        ASSERT_TRUE(c) << c.error().debug();
        plain_changed = *c;
        plain_written = written(*db, names);
    }
    EXPECT_EQ(batch_changed, plain_changed);
    // Row 3 goes from an empty city to none, which is no change; row 5 is typed and row 99
    // missing. The second Cork for row 8 changes nothing, while row 11 counts twice, going from
    // Zagreb to Quito and back.
    EXPECT_EQ(batch_changed, (std::vector<bool>{true, true, false, false, false, true, true, true,
                                                false, true, true, true, false, true}));
    EXPECT_EQ(batch_written, plain_written);
    // The text index finds the rows by their new names and no longer by the old.
    EXPECT_NE(batch_written.find("巴黎市: 1\n"), std::string::npos) << batch_written;
    // Row 2 was cleared, while row 5 keeps its stored city because a typed place shields it from
    // the lookup.
    EXPECT_NE(batch_written.find("Oldtown: 5\n"), std::string::npos) << batch_written;
    // Three entries say Lyon, but row 5 is typed and row 99 does not exist, so only row 6 has it.
    EXPECT_NE(batch_written.find("Lyon: 6\n"), std::string::npos) << batch_written;
    // For a row listed twice only the last name may be found; Alba, held in between, must leave no
    // trace in the index.
    EXPECT_NE(batch_written.find("Alba: -\nBree: 7\n"), std::string::npos) << batch_written;
    EXPECT_NE(batch_written.find("Quito: -\nZagreb: 11\n"), std::string::npos) << batch_written;
}

TEST_F(Places, RefreshPausesOnlyForACommandThatWaits) {
    // A pause no test could sit through: with nobody waiting for the database the
    // batches follow each other at once.
    seed_located(1, 4100);
    std::vector<uint64_t> batches;
    // The callback only notes a number and does not touch the database, so nothing here can make
    // the refresh wait.
    RefreshOptions opts{std::chrono::minutes(10),
                        [&](const GeocodeCounts& c) { batches.push_back(c.scanned); }};
    EXPECT_EQ(refresh_places(app, places_done(app), opts), 4100u);
    EXPECT_EQ(batches, (std::vector<uint64_t>{2000, 2000, 100}));
}

TEST_F(Places, EnglishNamesCoverTheLibrarysPlacesTheTableKnows) {
    // A typed place hides the city under it; names the table does not know
    // (or knows only in Latin letters) have nothing to add.
    seed(1, ", place_city", ", '东京'");
    seed(2, ", place_city, place_override", ", '巴黎', '悉尼'");
    seed(3, ", place_city", ", 'Arezzo'");
    seed(4, ", place_city", ", ''");
    seed(5, ", place_override", ", '我家'");
    auto r = commands::places_english_names(app.context());
    ASSERT_TRUE(r) << r.error().debug();
    // Row 2 adds its typed name and not the city beneath it; the empty city and the unknown typed
    // name add nothing. The answer is compared as text, so the order of its keys counts too.
    EXPECT_EQ(r->dump(), R"({"东京":"Tokyo","悉尼":"Sydney"})");
}

}  // namespace
}  // namespace tavrin::geocode
