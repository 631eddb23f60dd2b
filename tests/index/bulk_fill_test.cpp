#include "index/bulk_fill.hpp"

#include <gtest/gtest.h>

#include <string>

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
    // Every secondary index and the text trigger are set aside.
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE tbl_name = 'assets' AND sql IS "
                        "NOT NULL AND (type = 'index' OR name = 'assets_fts_ai')"),
              0);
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

TEST(BulkFill, AProcessThatDiedInTheMiddleFindsItsIndexesAgainOnOpening) {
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
    EXPECT_EQ(schema(*c), full);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM deferred_indexes"), 0);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH '\"b.png\"'"), 1);
    EXPECT_EQ(count(*c, "SELECT rowid FROM assets_place_fts WHERE assets_place_fts MATCH 'Bergen'"),
              2);
    expect_text_indexes_whole(*c);
}
