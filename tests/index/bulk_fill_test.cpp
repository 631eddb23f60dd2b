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
    "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at) VALUES "
    "(1, '/lib/holiday/a.jpg', 'a.jpg', 1, 1, 0, 0), (2, '/lib/b.png', 'b.png', 1, 1, 0, 0);";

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
    // The indexes reads name stay; the text trigger is set aside.
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM sqlite_master WHERE name IN "
                        "('idx_assets_trusted_captured', 'idx_assets_day_groups', "
                        "'idx_assets_place_groups', 'idx_assets_captured_at', 'assets_fts_ai')"),
              3);
    EXPECT_FALSE(*begin_bulk_fill(*c));  // already set aside

    ASSERT_TRUE(c->execute_batch(kRows));
    ASSERT_TRUE(end_bulk_fill(*c));
    EXPECT_EQ(schema(*c), full);
    EXPECT_EQ(count(*c, "SELECT COUNT(*) FROM assets_fts WHERE assets_fts MATCH 'holiday'"), 1);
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
    EXPECT_TRUE(c->execute_batch("INSERT INTO assets_fts(assets_fts) VALUES('integrity-check')"));
}
