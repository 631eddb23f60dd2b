#include "index/bulk_fill.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "geocode/places.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

std::string schema(Connection& c) {
    std::string out;
    auto st = c.prepare("SELECT type, name, sql FROM sqlite_master ORDER BY type, name");
    while (*st->step()) out += st->text(0) + " " + st->text(1) + " " + st->opt_text(2).value_or("") + "\n";
    return out;
}

int64_t count(Connection& c, const std::string& sql) {
    return c.query_int64(sql)->value_or(-1);
}

const char* kRows =
    "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, place_city) "
    "VALUES (1, '/lib/holiday/a.jpg', 'a.jpg', 1, 1, 0, 0, NULL), "
    "(2, '/lib/b.png', 'b.png', 1, 1, 0, 0, 'Bergen');";

// What the next start does in the background after a killed process, step by
// step on this connection.
void settle_as_a_start_does(Connection& c) {
    ASSERT_TRUE(resume_cut_first_fill(c));
    ASSERT_TRUE(catch_up_text_indexes(c, true));
    auto keys = set_aside_indexes(c);
    ASSERT_TRUE(keys);
    for (const auto& key : *keys) ASSERT_TRUE(make_index_again(c, key)) << key;
}

// Both text indexes agree with the table.
void expect_text_indexes_whole(Connection& c) {
    for (const char* table : {"assets_fts", "assets_place_fts"})
        EXPECT_TRUE(c.execute_batch(std::string("INSERT INTO ") + table + "(" + table +
                                    ") VALUES('integrity-check')"))
            << table;
}

}  // namespace

TEST(BulkFill, SetsIndexesAsideOnlyInAnEmptyTableAndMakesThemAgain) {
    testkit::TempDir dir;
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    const std::string full = schema(*c);

    auto began = begin_bulk_fill(*c);
    ASSERT_TRUE(began);
    EXPECT_TRUE(*began);
    EXPECT_GT(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 10);
    // Every secondary index and the text trigger are set aside, but the index a
    // delete's key lookup reads.
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE tbl_name = 'assets' AND sql IS "
                        "NOT NULL AND (type = 'index' OR name = 'assets_fts_ai')"),
              1);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name = 'idx_assets_live_pair'"),
              1);
    EXPECT_FALSE(*begin_bulk_fill(*c));  // already set aside

    ASSERT_TRUE(c->execute_batch(kRows));
    // A read that names an index meanwhile is answered without it, cached or not.
    const char* named = "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_day_groups "
                        "WHERE status <> 'missing' AND captured_at_local IS NULL";
    EXPECT_EQ(count(*c, named), 2);
    EXPECT_EQ(count(*c, named), 2);
    auto st = c->prepare(named);
    ASSERT_TRUE(st);
    EXPECT_TRUE(*st->step());
    EXPECT_FALSE(c->prepare("SELECT * FROM assets INDEXED BY no_such_index_ever WHERE id = 1 "
                            "AND no_such_column = 1"));
    ASSERT_TRUE(end_bulk_fill(*c));
    EXPECT_EQ(schema(*c), full);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'holiday'"), 1);
    EXPECT_EQ(count(*c, "SELECT rowid FROM assets_place_fts WHERE assets_place_fts MATCH 'Bergen'"),
              2);
    expect_text_indexes_whole(*c);
    EXPECT_EQ(count(*c, named), 2);
    EXPECT_TRUE(end_bulk_fill(*c));  // nothing left to do

    // A table with rows is filled row by row.
    EXPECT_FALSE(*begin_bulk_fill(*c));
    EXPECT_EQ(schema(*c), full);
}

// A read prepared while an index it names was there, on a reader beside the
// writer, is answered without it once the writer has set it aside, with the
// values bound to it, cached or not; with the index back, the named form is
// prepared again.
TEST(BulkFill, AReadPreparedBeforeItsIndexWentAsideIsAnsweredWithoutIt) {
    testkit::TempDir dir;
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(c->execute_batch(kRows));
    auto reader = Connection::open_read_only(dir / "library.sqlite");
    ASSERT_TRUE(reader);
    const std::string named = "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_day_groups "
                              "WHERE status <> 'missing' AND captured_at_local IS NULL AND size >= ?1";
    auto held = reader->prepare(named);
    ASSERT_TRUE(held) << held.error().display();
    ASSERT_TRUE(held->bind(1, 1));
    ASSERT_TRUE(*held->step());
    EXPECT_EQ(held->int64(0), 2);
    ASSERT_TRUE(held->reset());
    EXPECT_EQ(reader->query_int64(named, 1)->value_or(-1), 2);  // now in the cache

    auto sql = c->prepare("SELECT sql FROM sqlite_master WHERE name = 'idx_assets_day_groups'");
    ASSERT_TRUE(sql && *sql->step());
    const std::string create = sql->text(0);
    ASSERT_TRUE(sql->reset());
    ASSERT_TRUE(c->execute_batch("DROP INDEX idx_assets_day_groups"));

    auto step = held->step();
    ASSERT_TRUE(step) << step.error().display();
    ASSERT_TRUE(*step);
    EXPECT_EQ(held->int64(0), 2);
    EXPECT_EQ(std::string(sqlite3_sql(held->raw())).find("INDEXED BY"), std::string::npos);
    ASSERT_TRUE(held->reset());
    auto cached = reader->query_int64(named, 1);
    ASSERT_TRUE(cached) << cached.error().display();
    EXPECT_EQ(cached->value_or(-1), 2);
    EXPECT_EQ(reader->query_int64(named, 2)->value_or(-1), 0);

    ASSERT_TRUE(c->execute_batch(create));
    auto again = reader->prepare_cached(named);
    ASSERT_TRUE(again);
    EXPECT_NE(std::string(sqlite3_sql(again->raw())).find("INDEXED BY"), std::string::npos);
    ASSERT_TRUE(again->bind(1, 1));
    ASSERT_TRUE(*again->step());
    EXPECT_EQ(again->int64(0), 2);
}

// A first scan's fill cut short: the library opens as it was left and answers
// reads meanwhile; the next start makes the trigger again, lets the text indexes
// catch up in parts as a later fill's do, and makes every index again.
TEST(BulkFill, AFirstFillCutShortIsFinishedAfterTheNextOpening) {
    testkit::TempDir dir;
    std::string full;
    {
        auto c = open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(c);
        full = schema(*c);
        ASSERT_TRUE(*begin_bulk_fill(*c));
        ASSERT_TRUE(c->execute_batch(kRows));
    }  // closed without ending the fill, as a killed process leaves it
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    const int64_t listed = count(*c, "SELECT COUNT(*) FROM deferred_indexes");
    EXPECT_GT(listed, 10);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_day_groups WHERE "
                        "status <> 'missing' AND captured_at_local IS NULL"),
              2);

    ASSERT_TRUE(*resume_cut_first_fill(*c));
    EXPECT_FALSE(*resume_cut_first_fill(*c));
    EXPECT_EQ(count(*c, "SELECT after_id FROM fts_behind"), 0);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), listed - 1);
    // A row deleted and one written meanwhile are the text indexes' to skip and
    // to take in; no index is made while they are behind.
    ASSERT_TRUE(c->execute_batch(
        "DELETE FROM assets WHERE id = 2;"
        "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at) VALUES "
        "(3, '/lib/c.gif', 'c.gif', 1, 1, 0, 0)"));
    auto keys = set_aside_indexes(*c);
    ASSERT_TRUE(keys);
    ASSERT_EQ(static_cast<int64_t>(keys->size()), listed - 1);
    EXPECT_FALSE(*make_index_again(*c, keys->front()));
    EXPECT_FALSE(*catch_up_text_indexes_in_part(*c, true, 1));
    EXPECT_TRUE(*catch_up_text_indexes_in_part(*c, true, 5));
    for (const auto& key : *keys) EXPECT_TRUE(*make_index_again(*c, key)) << key;
    EXPECT_FALSE(*make_index_again(*c, keys->front()));  // no longer listed
    EXPECT_EQ(schema(*c), full);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 0);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH '\"c.gif\"'"), 1);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'holiday'"), 1);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH '\"b.png\"'"), 0);
    expect_text_indexes_whole(*c);
}

namespace {

constexpr const char* kPlaceIndexes =
    "SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
    "('idx_assets_located_place', 'idx_assets_place_groups', 'idx_assets_place_order')";

// `behind` located rows with no place yet, `typed` located rows with a place the
// user typed, `bare` rows without a position, ids in that order from 1.
void seed_places(Connection& c, int behind, int typed, int bare) {
    const std::string sql =
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
        std::to_string(behind + typed + bare) +
        ") INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, gps_lat, "
        "gps_lon, place_override) SELECT i, '/lib/' || i || '.jpg', i || '.jpg', i, 1, 0, 0, "
        "CASE WHEN i <= " + std::to_string(behind + typed) + " THEN 48.85 END, "
        "CASE WHEN i <= " + std::to_string(behind + typed) + " THEN 2.35 END, "
        "CASE WHEN i > " + std::to_string(behind) + " AND i <= " + std::to_string(behind + typed) +
        " THEN 'Home' END FROM n";
    ASSERT_TRUE(c.execute_batch(sql));
}

}  // namespace

TEST(BulkFill, ARefreshOfALargeShareOfTheLibrarySetsThePlaceIndexesAside) {
    struct Case {
        int behind, typed, bare;
        int64_t min_rows;
        bool set_aside;
    };
    const Case cases[] = {
        {10, 0, 70, 10, true},    // exactly an eighth
        {10, 0, 71, 10, false},   // less than an eighth
        {10, 0, 0, 11, false},    // fewer rows than asked for
        {2, 10, 0, 3, false},     // typed places are never looked up
        {0, 0, 0, 0, false},      // nothing behind
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(testing::Message() << k.behind << " behind, " << k.typed << " typed, "
                                        << k.bare << " bare, at least " << k.min_rows);
        testkit::TempDir dir;
        auto c = open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(c);
        const std::string full = schema(*c);
        seed_places(*c, k.behind, k.typed, k.bare);
        auto aside = set_aside_place_indexes(*c, 1, k.min_rows);
        ASSERT_TRUE(aside);
        EXPECT_EQ(*aside, k.set_aside);
        if (!k.set_aside) {
            EXPECT_EQ(schema(*c), full);
            EXPECT_FALSE(*make_place_index_again(*c));
            continue;
        }
        EXPECT_EQ(count(*c, kPlaceIndexes), 0);
        EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 3);
        EXPECT_FALSE(*set_aside_place_indexes(*c, 1, k.min_rows));  // nothing left to set aside
        // Reads that name them are answered without them meanwhile.
        EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets INDEXED BY idx_assets_place_groups "
                            "WHERE status <> 'missing'"),
                  k.behind + k.typed + k.bare);
        // Made again one at a time, each in a transaction of its own.
        for (int i = 1; i <= 3; ++i) {
            ASSERT_TRUE(*make_place_index_again(*c));
            EXPECT_EQ(count(*c, kPlaceIndexes), i);
            EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 3 - i);
        }
        EXPECT_FALSE(*make_place_index_again(*c));
        EXPECT_EQ(schema(*c), full);
    }
}

TEST(BulkFill, PlaceIndexesSetAsideComeBackAfterTheNextOpeningAndWaitForAFirstScansEnd) {
    testkit::TempDir dir;
    std::string full;
    {
        auto c = open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(c);
        full = schema(*c);
        seed_places(*c, 10, 0, 0);
        ASSERT_TRUE(*set_aside_place_indexes(*c, 1, 1));
    }  // closed in the middle of the refresh, as a killed process leaves it
    {
        auto c = open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(c);
        EXPECT_EQ(count(*c, kPlaceIndexes), 0);
        settle_as_a_start_does(*c);
        EXPECT_EQ(schema(*c), full);
        EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 0);
        ASSERT_TRUE(c->execute_batch("DELETE FROM assets"));
    }
    // A first scan sets the same indexes aside; a refresh that ends meanwhile
    // leaves them to the scan's end.
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(*begin_bulk_fill(*c));
    const int64_t deferred = count(*c, "SELECT COUNT(*) FROM deferred_indexes");
    EXPECT_FALSE(*make_place_index_again(*c));
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), deferred);
    EXPECT_EQ(count(*c, kPlaceIndexes), 0);
    ASSERT_TRUE(end_bulk_fill(*c));
    EXPECT_EQ(schema(*c), full);
}

namespace {

// Rows `from` to `to`, located at the same spot (no place yet) or not.
void add_rows(Connection& c, int from, int to, bool located) {
    ASSERT_TRUE(c.execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT " + std::to_string(from) + " UNION ALL SELECT i + 1 FROM n "
        "WHERE i < " + std::to_string(to) + ") INSERT INTO assets (id, path, filename, size, mtime, "
        "created_at, updated_at, gps_lat, gps_lon) SELECT i, '/lib/later/' || i || '.jpg', i || "
        "'.jpg', i, 1, 0, 0, " + (located ? "48.85, 2.35" : "NULL, NULL") + " FROM n"));
}

int64_t found(Connection& c, const std::string& table, const std::string& term) {
    return count(c, "SELECT COUNT(*) FROM " + table + " WHERE " + table + " MATCH '\"" + term + "\"'");
}

}  // namespace

TEST(BulkFill, ALaterFillSetsTheScatteredIndexesAsideAndTheTextIndexesCatchUpAtItsEnd) {
    testkit::TempDir dir;
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    const std::string full = schema(*c);
    EXPECT_FALSE(*begin_later_fill(*c));  // an empty table is a first scan's to fill
    seed_places(*c, 4, 0, 4);
    ASSERT_TRUE(*set_aside_place_indexes(*c, 1, 1));  // a place refresh runs beside

    ASSERT_TRUE(*begin_later_fill(*c));
    EXPECT_FALSE(*begin_later_fill(*c));  // under way
    EXPECT_FALSE(*begin_bulk_fill(*c));
    EXPECT_EQ(count(*c, "SELECT after_id FROM fts_behind"), 8);
    // Every secondary index is set aside but those new rows do not enter; the
    // place refresh's stay listed once.
    auto st = c->prepare("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                         "WHERE tbl_name = 'assets' AND type = 'index' AND sql IS NOT NULL "
                         "ORDER BY name)");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->opt_text(0).value_or(""),
              "idx_assets_favorite idx_assets_hash idx_assets_live_pair idx_assets_phash");
    st = Statement{};
    const int64_t aside = count(*c, "SELECT COUNT(*) FROM deferred_indexes");
    EXPECT_GT(aside, 10);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes WHERE name LIKE 'trigger:%'"), 0);

    // Rows written meanwhile wait for the text indexes; a place named, a row
    // deleted, on either side of the note, leave both whole.
    add_rows(*c, 9, 12, true);
    add_rows(*c, 13, 14, false);
    EXPECT_EQ(found(*c, "assets_fts", "later/9.jpg"), 0);
    auto named = geocode::geocode_missing(*c, std::nullopt, 100, 7);
    ASSERT_TRUE(named);
    EXPECT_EQ(named->changed, 8u);
    ASSERT_TRUE(c->execute_batch("DELETE FROM assets WHERE id IN (3, 12)"));
    // A refresh that ends meanwhile leaves its indexes to the scan.
    EXPECT_FALSE(*make_place_index_again(*c));

    // In parts: the rows caught up follow every change again, the others wait.
    EXPECT_FALSE(*catch_up_text_indexes_in_part(*c, true, 3));
    EXPECT_EQ(count(*c, "SELECT after_id FROM fts_behind"), 11);
    EXPECT_EQ(found(*c, "assets_fts", "later/11.jpg"), 1);
    EXPECT_EQ(found(*c, "assets_fts", "later/13.jpg"), 0);
    ASSERT_TRUE(c->execute_batch("DELETE FROM assets WHERE id = 11; UPDATE assets SET "
                                 "place_city = 'Lyon' WHERE id IN (10, 13)"));
    EXPECT_EQ(found(*c, "assets_fts", "later/11.jpg"), 0);
    EXPECT_TRUE(*catch_up_text_indexes_in_part(*c, true, 3));
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM fts_behind"), 0);
    EXPECT_EQ(found(*c, "assets_place_fts", "Lyon"), 2);
    EXPECT_EQ(found(*c, "assets_fts", "later/9.jpg"), 1);
    EXPECT_EQ(found(*c, "assets_fts", "later/14.jpg"), 1);
    EXPECT_EQ(found(*c, "assets_fts", "later/12.jpg"), 0);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_place_fts_docsize"),
              count(*c, "SELECT COUNT(*) FROM assets"));
    expect_text_indexes_whole(*c);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts_config WHERE k = 'hashsize'"), 0);

    // Made again one per transaction, the place refresh's too.
    for (int64_t i = 1; i <= aside; ++i) ASSERT_TRUE(*make_one_index_again(*c)) << i;
    EXPECT_FALSE(*make_one_index_again(*c));
    EXPECT_EQ(schema(*c), full);
}

// A removal of many rows that leaves few sets aside, one at a time, the indexes
// where a folder's rows are scattered; those a delete's key lookup reads and the
// one in path order, where a folder's rows lie together, stay. One that leaves
// more keeps them all: made again, each would hold every write for its length.
TEST(BulkFill, ARemovalOfManyRowsThatLeavesFewSetsTheScatteredIndexesAside) {
    testkit::TempDir dir;
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    const std::string full = schema(*c);
    add_rows(*c, 1, 8, true);
    EXPECT_FALSE(*removal_sets_indexes_aside(*c, 19999));  // the library's own figure: 20,000
    EXPECT_TRUE(*removal_sets_indexes_aside(*c, 20000));
    EXPECT_FALSE(*removal_sets_indexes_aside(*c, 5, 6));
    EXPECT_TRUE(*removal_sets_indexes_aside(*c, 6, 6));
    add_rows(*c, 9, static_cast<int>(kBriefRemakeRows) + 9, true);
    EXPECT_TRUE(*removal_sets_indexes_aside(*c, 9, 6));  // leaves kBriefRemakeRows
    EXPECT_FALSE(*removal_sets_indexes_aside(*c, 8, 6));
    int64_t aside = 0;
    while (*set_aside_one_scattered_index(*c))
        EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), ++aside);
    EXPECT_GT(aside, 25);
    auto st = c->prepare("SELECT group_concat(name, ' ') FROM (SELECT name FROM sqlite_master "
                         "WHERE tbl_name = 'assets' AND type = 'index' AND sql IS NOT NULL "
                         "ORDER BY name)");
    ASSERT_TRUE(st && *st->step());
    EXPECT_EQ(st->opt_text(0).value_or(""), "idx_assets_folder_tree idx_assets_live_pair");
    st = Statement{};
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes WHERE name LIKE 'trigger:%'"), 0);
    ASSERT_TRUE(c->execute_batch("DELETE FROM assets WHERE id <= 4"));
    settle_as_a_start_does(*c);
    EXPECT_EQ(schema(*c), full);
    expect_text_indexes_whole(*c);
}

// Segments small writes leave are merged step by step until none is left to
// merge; a step with nothing to merge says so.
TEST(BulkFill, TextIndexSegmentsAreMergedInStepsUntilNoneIsLeft) {
    testkit::TempDir dir;
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    EXPECT_FALSE(*merge_text_indexes_a_step(*c, 500));
    for (int i = 0; i < 6; ++i) add_rows(*c, 10 * i + 1, 10 * i + 10, i % 2 == 0);  // a segment each
    ASSERT_TRUE(c->execute_batch("DELETE FROM assets WHERE id % 3 = 0"));
    int steps = 0;
    while (*merge_text_indexes_a_step(*c, 2)) ASSERT_LT(++steps, 200);
    EXPECT_GT(steps, 0);
    EXPECT_FALSE(*merge_text_indexes_a_step(*c, 500));
    expect_text_indexes_whole(*c);
    EXPECT_EQ(found(*c, "assets_fts", "later/4.jpg"), 1);
    EXPECT_EQ(found(*c, "assets_fts", "later/3.jpg"), 0);
}

TEST(BulkFill, ALaterFillCutShortIsMadeWholeAfterTheNextOpening) {
    testkit::TempDir dir;
    std::string full;
    {
        auto c = open_library_db(dir / "library.sqlite");
        ASSERT_TRUE(c);
        full = schema(*c);
        add_rows(*c, 1, 5, false);
        ASSERT_TRUE(*begin_later_fill(*c));
        add_rows(*c, 6, 9, true);
    }  // closed in the middle, as a killed process leaves it
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM fts_behind"), 1);
    settle_as_a_start_does(*c);
    EXPECT_EQ(schema(*c), full);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 0);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM fts_behind"), 0);
    EXPECT_EQ(found(*c, "assets_fts", "later/1.jpg"), 1);
    EXPECT_EQ(found(*c, "assets_fts", "later/9.jpg"), 1);
    expect_text_indexes_whole(*c);
}
