// The migration that gives file-time dates back works in batches of ids, each
// committed with the last id it did: the library it leaves is the one the single
// transaction of the earlier version left, and a process killed between two
// batches goes on after the last id at the next start.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "domain/datetime.hpp"
#include "index/migrations.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

// Migration 49 as the earlier version ran it: the rows listed in a temporary
// table, then updated one by one, all in the one transaction of the runner.
constexpr std::string_view kOneTransactionV49 = R"sql(
CREATE TEMP TABLE file_time_dated AS
SELECT id, mtime, kind = 'video' AS video FROM assets
WHERE date_source = 'file_modified' AND date_source_custom IS NULL
  AND captured_at_local IS NULL
  AND COALESCE(error_code, '') NOT IN ('unreadable', 'not_media');
)sql";

Status one_transaction_file_time_dates(Connection& conn) {
    auto update = conn.prepare(
        "UPDATE assets SET captured_at_local = ?2, tz_offset_min = ?3, captured_at_utc = ?4, "
        "tz_source = ?5, sort_key = ?4, sort_offset_min = NULL WHERE id = ?1");
    if (!update) return fail(update.error());
    auto rows = conn.prepare("SELECT id, mtime, video FROM temp.file_time_dated ORDER BY id");
    if (!rows) return fail(rows.error());
    for (;;) {
        auto has = rows->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        const int64_t id = rows->int64(0), mtime = rows->int64(1);
        const bool video = rows->int64(2) != 0;
        std::optional<int64_t> local, utc, offset;
        std::optional<std::string> tz_source;
        if (auto at = domain::local_time_of(mtime)) {
            local = domain::civil_to_unix_secs(at->civil);
            offset = at->offset_min;
            utc = *local - int64_t{at->offset_min} * 60;
            if (video) tz_source = "system";
        }
        if (!video) utc = mtime;
        if (!utc) continue;
        if (auto s = update->bind_all(id, local, offset, utc, tz_source); !s) return s;
        if (auto s = update->run(); !s) return s;
    }
    rows = Statement();
    return conn.execute_batch("DROP TABLE temp.file_time_dated");
}

std::vector<Migration> with_one_transaction_v49() {
    std::vector<Migration> list(migrations().begin(), migrations().end());
    list[48] = Migration{49, kOneTransactionV49, one_transaction_file_time_dates};
    return list;
}

Connection open_plain(const std::filesystem::path& db) {
    auto c = Connection::open(db);
    if (!c) throw std::runtime_error(c.error().display());
    EXPECT_TRUE(c->execute_batch("PRAGMA foreign_keys = ON"));
    EXPECT_TRUE(register_natural_key(*c));
    return std::move(*c);
}

// A library at schema 48 with rows of every kind the migration tells apart:
// dated by their file time and blank (photos, videos, pairs; winter, summer and
// before 1900; present, missing, damaged, unreadable, foreign), corrected by the
// user, and dated by other sources; located, named and favourite ones for the
// counters. The ids have gaps.
void make_library_at_48(const std::filesystem::path& db) {
    Connection c = open_plain(db);
    std::vector<Migration> to48(migrations().begin(), migrations().begin() + 48);
    ASSERT_TRUE(run_migrations(c, to48));
    auto insert = c.prepare(
        "INSERT INTO assets (id, path, filename, sort_name, size, mtime, created_at, updated_at, "
        "captured_at_local, tz_offset_min, captured_at_utc, date_source, date_source_custom, kind, "
        "status, error_code, favorite, gps_lat, gps_lon, place_city, tags, sort_key, "
        "sort_offset_min) VALUES (?1, ?2, ?3, natural_key(?3), ?4, ?5, 0, 0, ?6, ?7, ?8, ?9, ?10, "
        "?11, ?12, ?13, ?14, ?15, ?16, ?17, '', ?18, ?19)");
    ASSERT_TRUE(insert);
    const int64_t mtimes[] = {1610712000, 1626350400, -2300000000, 1400000000, 1700000000};
    const char* kinds[] = {"image", "video", "live_pair"};
    const char* errors[] = {nullptr, "jpeg_truncated", "unreadable", "not_media"};
    for (int i = 0; i < 60; ++i) {
        const int64_t id = 3 * i + 1 + (i > 30 ? 1000 : 0);
        const std::string name = "IMG_" + std::to_string(i) + ".jpg";
        const char* error = i % 7 == 3 ? errors[1 + (i / 7) % 3] : nullptr;
        const bool custom = i % 11 == 5;
        const bool other_source = i % 13 == 9;
        std::optional<int64_t> local, utc, sort;
        std::optional<int64_t> offset, sort_offset;
        if (custom || other_source) {
            local = 1500000000 + i * 86400;
            sort = *local - 3600;
            sort_offset = 60;
        }
        if (other_source) {
            offset = 120;
            utc = *local - 7200;
            sort = utc;
            sort_offset.reset();
        }
        ASSERT_TRUE(insert->bind_all(
            id, "/lib/" + std::to_string(i % 4) + "/" + name, name, int64_t{1000 + i},
            mtimes[i % 5], local, offset, utc, other_source ? "exif_original" : "file_modified",
            custom ? std::optional<std::string>("user_override") : std::nullopt, kinds[i % 3],
            error ? "error" : (i % 9 == 4 ? "missing" : "ok"),
            error ? std::optional<std::string>(error) : std::nullopt, int64_t{i % 5 == 1},
            i % 4 == 2 ? std::optional<double>(48.1 + i) : std::nullopt,
            i % 4 == 2 ? std::optional<double>(11.5) : std::nullopt,
            i % 8 == 2 ? std::optional<std::string>("München") : std::nullopt, sort, sort_offset));
        ASSERT_TRUE(insert->run());
    }
}

// The ids migration 49 takes, in order.
std::vector<int64_t> file_time_rows(Connection& c) {
    std::vector<int64_t> out;
    auto st = c.prepare(
        "SELECT id FROM assets WHERE date_source = 'file_modified' AND date_source_custom IS NULL "
        "AND captured_at_local IS NULL "
        "AND COALESCE(error_code, '') NOT IN ('unreadable', 'not_media') ORDER BY id");
    while (*st->step()) out.push_back(st->int64(0));
    return out;
}

// Every column of every row of `table`, in rowid order, as text.
std::string rows_of(Connection& c, const std::string& table) {
    std::string columns;
    auto info = c.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    while (*info->step())
        columns += (columns.empty() ? "" : " || '|' || ") + ("quote(\"" + info->text(0) + "\")");
    EXPECT_FALSE(columns.empty()) << table;
    // The counters have no row ids: their rows are in the order of their text.
    const std::string order = table == "library_counts" ? "1" : "rowid";
    auto st = c.prepare("SELECT " + columns + " FROM " + table + " ORDER BY " + order);
    EXPECT_TRUE(st) << table;
    std::string out;
    while (*st->step()) out += st->text(0) + "\n";
    return out;
}

// What a library holds after its upgrade: the rows, the counters the triggers
// keep, the text indexes (and what they find), the schema and its version.
std::string library_of(Connection& c) {
    std::string out;
    for (const char* table : {"assets", "library_counts", "trusted_days", "assets_fts",
                              "assets_place_fts", "sort_state"})
        out += std::string(table) + ":\n" + rows_of(c, table);
    auto found = c.prepare(
        "SELECT group_concat(rowid) FROM (SELECT rowid FROM assets_fts WHERE assets_fts "
        "MATCH '\"IMG_1\"' ORDER BY rowid)");
    EXPECT_TRUE(found && *found->step());
    out += "found: " + found->opt_text(0).value_or("") + "\n";
    auto schema = c.prepare(
        "SELECT type || ' ' || name || ' ' || COALESCE(sql, '') FROM sqlite_master ORDER BY "
        "type, name");
    while (*schema->step()) out += schema->text(0) + "\n";
    out += "version " + std::to_string(c.query_int64("PRAGMA user_version")->value());
    return out;
}

// The library the earlier version's upgrade of the same rows left.
std::string one_transaction_library(const testkit::TempDir& dir) {
    const auto db = dir / "earlier.sqlite";
    make_library_at_48(db);
    Connection c = open_plain(db);
    EXPECT_TRUE(run_migrations(c, with_one_transaction_v49()));
    return library_of(c);
}

class MigrationBatches : public ::testing::Test {
  protected:
    void TearDown() override { set_migration_hooks_for_tests({}); }
    testkit::ScopedTz tz_{"Europe/Berlin"};
    testkit::TempDir dir_;
};

}  // namespace

// Whatever the size of the batches, the library is the one the single
// transaction left, counters, text indexes and schema included (no trace of the
// batches' note).
TEST_F(MigrationBatches, LeaveTheLibraryTheOneTransactionLeft) {
    const std::string want = one_transaction_library(dir_);
    ASSERT_NE(want.find("|1610715600|"), std::string::npos);  // some rows got their dates
    for (int64_t rows : {int64_t{1}, int64_t{4}, int64_t{0}}) {
        SCOPED_TRACE(rows);
        const auto db = dir_ / ("batches" + std::to_string(rows) + ".sqlite");
        make_library_at_48(db);
        int64_t taken = 0;
        {
            Connection before = open_plain(db);
            taken = static_cast<int64_t>(file_time_rows(before).size());
        }
        ASSERT_GT(taken, 10);
        int64_t batches = 0;
        set_migration_hooks_for_tests({rows, [&](int64_t version, int64_t) {
                                           EXPECT_EQ(version, 49);
                                           ++batches;
                                       }});
        auto c = open_library_db(db);
        ASSERT_TRUE(c) << c.error().display();
        EXPECT_EQ(library_of(*c), want);
        const int64_t per_batch = rows > 0 ? rows : kMigrationBatchRows;
        EXPECT_EQ(batches, (taken + per_batch - 1) / per_batch);
    }
}

// A process killed after its third batch left those batches' rows dated and the
// version at 48; the next start goes on after the last id noted, and only the
// batches left run.
TEST_F(MigrationBatches, AKilledUpgradeGoesOnWhereItStopped) {
    const std::string want = one_transaction_library(dir_);
    const auto db = dir_ / "library.sqlite";
    make_library_at_48(db);
    std::vector<int64_t> ids;
    {
        Connection c = open_plain(db);
        ids = file_time_rows(c);
    }
    ASSERT_GT(ids.size(), 12u);
    constexpr int64_t kRows = 2;
    set_migration_hooks_for_tests({kRows, {}});
    pid_t pid = fork();
    if (pid == 0) {
        setenv("TAVRIN_TEST_KILL_AT", "migration_batch:3", 1);
        (void)open_library_db(db);
        _exit(0);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

    const int64_t noted = ids[3 * kRows - 1];
    {
        Connection c = open_plain(db);
        EXPECT_EQ(c.query_int64("PRAGMA user_version")->value(), 48);
        EXPECT_EQ(
            c.query_int64("SELECT last_id FROM migration_progress WHERE version = 49")->value(),
            noted);
        // The rows up to the noted id have their dates, none after it has.
        EXPECT_EQ(c.query_int64("SELECT max(id) FROM assets WHERE date_source = "
                                "'file_modified' AND date_source_custom IS NULL AND "
                                "captured_at_utc IS NOT NULL")
                      ->value(),
                  noted);
    }

    std::vector<int64_t> batch_ends;
    set_migration_hooks_for_tests(
        {kRows, [&](int64_t, int64_t last_id) { batch_ends.push_back(last_id); }});
    auto c = open_library_db(db);
    ASSERT_TRUE(c) << c.error().display();
    std::vector<int64_t> want_ends;
    for (std::size_t i = 3 * kRows + kRows - 1; i < ids.size(); i += kRows)
        want_ends.push_back(ids[i]);
    if (ids.size() % kRows != 0) want_ends.push_back(ids.back());
    EXPECT_EQ(batch_ends, want_ends);
    EXPECT_EQ(library_of(*c), want);
}

// A library that already went through migration 49 is not given it again, even
// with rows it would take.
TEST_F(MigrationBatches, ALibraryPastTheMigrationIsLeftAlone) {
    const auto db = dir_ / "library.sqlite";
    {
        Connection c = open_plain(db);
        std::vector<Migration> to49(migrations().begin(), migrations().begin() + 49);
        ASSERT_TRUE(run_migrations(c, to49));
        ASSERT_TRUE(c.execute_batch(
            "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at, "
            "date_source, kind) VALUES (1, '/p/a.jpg', 'a.jpg', 1, 1610712000, 0, 0, "
            "'file_modified', 'image')"));
    }
    int64_t batches = 0;
    set_migration_hooks_for_tests({1, [&](int64_t, int64_t) { ++batches; }});
    auto c = open_library_db(db);
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(batches, 0);
    EXPECT_EQ(*c->query_int64("SELECT count(*) FROM assets WHERE captured_at_local IS NULL"), 1);
    EXPECT_EQ(*c->query_int64("PRAGMA user_version"), kSchemaVersion);
}
