/*
 * Checks the schema scripts of the library database by running them on real SQLite files in a
 * temporary folder. The tests start either from an empty file opened at the newest schema, or from
 * one stopped at an earlier script, filled with rows by hand and then brought up to date. What
 * comes out is compared with expected sets, texts and counts: schema objects, constraints and
 * cascades, query plans, and the rows that the scripts rewrite. Where a test reopens a library,
 * the first connection closes with its block before the second opens the same path, so the state
 * passes through the file alone.
 */
#include "index/migrations.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <set>
#include <stdexcept>
#include <vector>

#include "index/browse.hpp"
#include "index/bulk_fill.hpp"
#include "index/sort_keys.hpp"
#include "support/scoped_tz.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;

namespace {

// Reads the names of one kind of schema object from sqlite_master. The filter drops what SQLite
// makes for itself, such as the sqlite_autoindex_ entries behind UNIQUE and PRIMARY KEY, so an
// exact comparison sees just what the scripts created. The type is pasted into the SQL unescaped
// and has to be a plain literal.
std::set<std::string> names(Connection& c, const char* type) {
    std::set<std::string> out;
    auto st = c.prepare(std::string("SELECT name FROM sqlite_master WHERE type = '") + type +
                        "' AND name NOT LIKE 'sqlite_%'");
    while (*st->step()) out.insert(st->text(0));
    return out;
}

// Lists a table's columns in declared order: cid is the position, and a column added by ALTER
// TABLE gets the highest one. A table that does not exist yields an empty list, not an error.
std::vector<std::string> columns(Connection& c, const std::string& table) {
    std::vector<std::string> out;
    auto st = c.prepare("SELECT name FROM pragma_table_info('" + table + "') ORDER BY cid");
    while (*st->step()) out.push_back(st->text(0));
    return out;
}

// SQLite keeps this number in the file header and gives it no meaning of its own. The migrations
// use it as the number of the last script that was run, so it survives a reopen; a database just
// created reads 0.
int64_t user_version(Connection& c) {
    return c.query_int64("PRAGMA user_version")->value();
}

// A library brought up to the first `scripts` migrations only, as an older
// version of the program left it.
Connection at_version(const testkit::TempDir& dir, std::size_t scripts) {
    // Opened plainly, because open_library_db would run the scripts through to the newest version.
    // A failure throws, since the ASSERT_ macros return void and cannot be used in a function that
    // returns a value.
    auto c = Connection::open(dir / "library.sqlite");
    if (!c) throw std::runtime_error(c.error().display());
    // SQL functions belong to a connection and are not stored in the file, so natural_key has to
    // be registered before scripts or statements that use it are run.
    EXPECT_TRUE(register_natural_key(*c));
    // Script n brings the schema to version n, so the first 31 scripts give version 31. The count
    // must not exceed migrations().size(), or the end iterator would pass the table.
    std::vector<Migration> first(migrations().begin(), migrations().begin() + scripts);
    EXPECT_TRUE(run_migrations(*c, first));
    return std::move(*c);
}

// With an empty folder this gives a new database at the newest schema. With a library of an older
// schema left in the folder the same call upgrades it, which the test of the two text indexes
// relies on.
Connection fresh(const testkit::TempDir& dir) {
    auto c = open_library_db(dir / "library.sqlite");
    EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().display());
    return std::move(*c);
}

}  // namespace

TEST(Migrations, NewDatabaseReachesTheFullSchema) {
    testkit::TempDir dir;
    Connection c = fresh(dir);
    EXPECT_EQ(user_version(c), kSchemaVersion);
    // Ties versions to positions in the table: at_version and the tests that cut a prefix of 19,
    // 40 or 42 scripts take the two to be the same number.
    EXPECT_EQ(migrations().size(), std::size_t(kSchemaVersion));

    // Tables are checked for presence alone, as the full text indexes bring helper tables of their
    // own, assets_fts_config among them, which an exact comparison would have to list.
    std::set<std::string> tables = {
        "assets",           "thumbs",         "sidecars",        "roots",          "detached_marks",
        "app_settings",     "sort_state",     "meta_journal",    "plans",          "journal",
        "organize_targets", "folder_journal", "managed_folders", "trash_batches",  "trash_journal",
        "dedupe_ignores",   "persons",        "faces",           "person_journal", "asset_themes",
        "asset_embeddings", "assets_fts",     "meta_batches",    "edit_apply_journal",
        "library_counts",   "deferred_indexes", "fts_paused",      "assets_place_fts",
        "plan_anchors",     "fts_behind",     "plan_made_folders", "copy_temp_journal",
        "root_removals",    "trusted_days"};
    auto have = names(c, "table");
    for (const auto& t : tables) EXPECT_TRUE(have.count(t)) << t;

    // An exact set, so a script that adds, drops or renames an index needs the same change here.
    // Checking for presence alone would let an index that should be gone stay unnoticed.
    std::set<std::string> indexes = {
                                     "idx_assets_place",
                                     "idx_assets_hash",
                                     "idx_assets_status",
                                     "idx_assets_captured_order",
                                     "idx_assets_size",
                                     "idx_assets_mtime",
                                     "idx_assets_sort_name",
                                     "idx_assets_phash",
                                     "idx_assets_kind_captured",
                                     "idx_assets_video_duration",
                                     "idx_assets_face_pending",
                                     "idx_assets_theme_pending",
                                     "idx_assets_favorite",
                                     "idx_assets_cull_state",
                                     "idx_assets_sort_key_asc",
                                     "idx_assets_sort_key_desc",
                                     "idx_assets_trusted_captured",
                                     "idx_assets_located_place",
                                     "idx_assets_located_position",
                                     "idx_assets_place_behind",
                                     "idx_assets_day_groups",
                                     "idx_assets_place_groups",
                                     "idx_assets_place_order",
                                     "idx_assets_shot_id",
                                     "idx_assets_camera_order",
                                     "idx_assets_duration_order",
                                     "idx_assets_date_source",
                                     "idx_assets_folder_tree",
                                     "idx_assets_camera_facet",
                                     "idx_assets_cull_counts",
                                     "idx_assets_issue_key",
                                     "idx_assets_live_pair",
                                     "idx_app_settings_scope",
                                     "idx_meta_journal_batch",
                                     "idx_meta_journal_asset",
                                     "idx_meta_journal_picture",
                                     "idx_meta_journal_shot",
                                     "idx_meta_journal_superseded_by",
                                     "idx_meta_journal_temps",
                                     "idx_meta_batches_open",
                                     "idx_meta_batches_waiting",
                                     "idx_plans_created_at",
                                     "idx_plans_session",
                                     "idx_journal_plan",
                                     "idx_journal_dst",
                                     "idx_journal_in_flight",
                                     "idx_organize_targets_pinned",
                                     "idx_folder_journal_created",
                                     "idx_trash_batches_created",
                                     "idx_trash_journal_batch",
                                     "idx_trash_journal_asset",
                                     "idx_trash_journal_in_flight",
                                     "idx_persons_name",
                                     "idx_faces_asset",
                                     "idx_faces_person",
                                     "idx_faces_model",
                                     "idx_person_journal_created",
                                     "idx_asset_themes_theme_score",
                                     "idx_asset_themes_asset",
                                     "idx_asset_themes_model",
                                     "idx_asset_embeddings_model"};
    EXPECT_EQ(names(c, "index"), indexes);
    // Exact as well: a trigger left behind by an earlier schema would go on writing with nothing
    // to show it.
    EXPECT_EQ(
        names(c, "trigger"),
        (std::set<std::string>{"assets_fts_ai", "assets_fts_ad", "assets_fts_au",
                               "assets_place_fts_au", "faces_clear_on_asset_change",
                               "library_counts_ai", "library_counts_ad", "library_counts_au",
                               "trusted_days_ai", "trusted_days_ad", "trusted_days_au"}));

    // The order counts as well as the names. ALTER TABLE ADD COLUMN puts a column at the end, so a
    // script that adds one needs its name appended here, and a script that rebuilds the table has
    // to keep the order.
    const std::vector<std::string> asset_columns = {"id",
                                                    "path",
                                                    "filename",
                                                    "volume_id",
                                                    "size",
                                                    "mtime",
                                                    "content_hash",
                                                    "captured_at_local",
                                                    "tz_offset_min",
                                                    "captured_at_utc",
                                                    "date_source",
                                                    "gps_lat",
                                                    "gps_lon",
                                                    "place_city",
                                                    "place_country",
                                                    "place_override",
                                                    "width",
                                                    "height",
                                                    "orientation",
                                                    "kind",
                                                    "live_pair_id",
                                                    "tags",
                                                    "status",
                                                    "created_at",
                                                    "updated_at",
                                                    "camera_make",
                                                    "camera_model",
                                                    "error_note",
                                                    "date_source_custom",
                                                    "sort_name",
                                                    "live_motion_path",
                                                    "live_motion_offset",
                                                    "live_motion_length",
                                                    "probe_version",
                                                    "phash",
                                                    "phash_version",
                                                    "mime",
                                                    "duration_ms",
                                                    "video_codec",
                                                    "audio_codec",
                                                    "video_fps",
                                                    "video_rotation",
                                                    "has_audio",
                                                    "video_playable",
                                                    "tz_source",
                                                    "video_probe_version",
                                                    "face_state",
                                                    "face_probe_version",
                                                    "theme_state",
                                                    "theme_probe_version",
                                                    "favorite",
                                                    "cull_state",
                                                    "cull_state_at",
                                                    "lens_make",
                                                    "lens_model",
                                                    "f_number",
                                                    "exposure_time_s",
                                                    "iso",
                                                    "focal_length_mm",
                                                    "focal_length_35mm",
                                                    "exposure_bias_ev",
                                                    "exposure_program",
                                                    "metering_mode",
                                                    "white_balance",
                                                    "flash",
                                                    "color_space",
                                                    "software",
                                                    "artist",
                                                    "copyright",
                                                    "body_serial",
                                                    "place_version",
                                                    "sort_key",
                                                    "sort_offset_min",
                                                    "error_code",
                                                    "error_detail",
                                                    "file_version",
                                                    "shot_id",
                                                    "fingerprint"};
    EXPECT_EQ(columns(c, "assets"), asset_columns);
    // Two INSERTs further down fill thumbs by position with nine values, so a column added after
    // this one breaks them along with this check.
    EXPECT_EQ(columns(c, "thumbs").back(), "source_version");
    // The columns are checked from the end: a group is compared, then cut off with resize, so that
    // cols.end() stands behind the group before it. The blocks must therefore follow the columns
    // in reverse. meta_journal loses 3, 4, 2, 6, 2, 4 and 3 names before the final check of two;
    // edit_apply_journal, without the groups of the date rows, loses 3, 2, 6 and 4. A column added
    // at the end has to be entered in the first block.
    for (const char* journal : {"meta_journal", "edit_apply_journal"}) {
        auto cols = columns(c, journal);
        ASSERT_GE(cols.size(), 12u) << journal;
        // The volume and kind of file system of the temporary file's folder,
        // and the digest of the photo as the write read it, come last.
        EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
                  (std::vector<std::string>{"temp_folder_volume", "temp_folder_fs", "temp_swapped_sha"}))
            << journal;
        cols.resize(cols.size() - 3);
        // On the date rows, what an undo that waits for the user's word knows
        // comes last.
        if (std::string(journal) == "meta_journal") {
            EXPECT_EQ(std::vector<std::string>(cols.end() - 4, cols.end()),
                      (std::vector<std::string>{"seen", "written_thumb", "file_size", "confirmed_at"}));
            cols.resize(cols.size() - 4);
        }
        // The notes of the fill and the name the photo was moved aside to come
        // next; before them what proves the temporary file beyond its inode;
        // before it, on the date rows, the row whose write superseded an undo
        // that waited, and why an undo waits; then the temporary file's
        // identities, and before them, on the date rows, the marks an undo
        // proves the photo by.
        EXPECT_EQ(std::vector<std::string>(cols.end() - 2, cols.end()),
                  (std::vector<std::string>{"temp_fill", "temp_aside"}))
            << journal;
        cols.resize(cols.size() - 2);
        EXPECT_EQ(std::vector<std::string>(cols.end() - 6, cols.end()),
                  (std::vector<std::string>{"temp_file_birth", "temp_file_size", "temp_file_mtime",
                                            "temp_swapped_birth", "temp_swapped_size", "temp_swapped_mtime"}))
            << journal;
        cols.resize(cols.size() - 6);
        if (std::string(journal) == "meta_journal") {
            EXPECT_EQ(std::vector<std::string>(cols.end() - 2, cols.end()),
                      (std::vector<std::string>{"superseded_by", "wait_reason"}));
            cols.resize(cols.size() - 2);
        }
        const std::vector<std::string> temp_cols(cols.end() - 4, cols.end());
        EXPECT_EQ(temp_cols, (std::vector<std::string>{"temp_folder_birth", "temp_file_ino", "temp_swapped_ino",
                                                       "temp_swap_checked"}))
            << journal;
        cols.resize(cols.size() - 4);
        if (std::string(journal) == "meta_journal") {
            ASSERT_GE(cols.size(), 3u);
            EXPECT_EQ(std::vector<std::string>(cols.end() - 3, cols.end()),
                      (std::vector<std::string>{"first_picture", "pixels", "file_tags"}));
            cols.resize(cols.size() - 3);
        }
        ASSERT_GE(cols.size(), 2u) << journal;
        EXPECT_EQ(cols[cols.size() - 2], "temp_folder_dev") << journal;
        EXPECT_EQ(cols.back(), "temp_folder_ino") << journal;
    }
    {
        // Pins the last eight names and leaves open what stands before them.
        auto cols = columns(c, "copy_temp_journal");
        ASSERT_GE(cols.size(), 8u);
        EXPECT_EQ(std::vector<std::string>(cols.end() - 8, cols.end()),
                  (std::vector<std::string>{"folder_birth", "file_ino", "file_birth", "file_size", "file_mtime",
                                            "fill", "folder_volume", "folder_fs"}));
    }
    // The one row exists from the start, with no offset fixed yet, so setting an offset is an
    // update of id 1 and needs no insert. The next test shows that a second row is refused.
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM sort_state WHERE id = 1 AND offset_min IS NULL"),
              1);
}

// Two assets are enough for the rules tested: 2 points to 1 through live_pair_id, 1 has a
// thumbnail, and both have a face of person 7. The later counts depend on these starting rows, so
// the refused statements in between must change nothing.
TEST(Migrations, ConstraintsAndCascades) {
    testkit::TempDir dir;
    Connection c = fresh(dir);
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at) "
        "VALUES (1, '/p/a.jpg', 'a.jpg', 10, 5, 0, 0), (2, '/p/b.jpg', 'b.jpg', 1, 1, 0, 0);"
        "UPDATE assets SET live_pair_id = 1 WHERE id = 2;"
        "INSERT INTO thumbs VALUES (1, '256', '/c', 1, 1, 1, 0, 5, 0);"
        "INSERT INTO persons(id, created_at, updated_at) VALUES (7, 0, 0);"
        "INSERT INTO faces(asset_id, bbox_json, embedding, person_id, model, model_version,"
        " created_at) VALUES (1, '{}', x'00', 7, 'm', 1, 0), (2, '{}', x'00', 7, 'm', 1, 0);"));
    // Each statement breaks one rule on values, close to one that is allowed. 'user_override' is
    // refused in date_source, though later tests store it in date_source_custom; 'photo' is no
    // kind, though 'image', 'video' and 'live_pair' are. An empty tz_source is refused where NULL
    // is accepted, so a source that is not known has one spelling.
    for (const char* bad : {"UPDATE assets SET date_source = 'user_override' WHERE id = 1",
                            "UPDATE assets SET kind = 'photo' WHERE id = 1",
                            "UPDATE assets SET status = 'deleted' WHERE id = 1",
                            "UPDATE assets SET tz_source = '' WHERE id = 1",
                            "INSERT INTO sort_state VALUES (2, NULL)"}) {
        auto r = c.execute_batch(bad);
        ASSERT_FALSE(r) << bad;
        // Extended result codes carry the primary code in the low byte. A failed CHECK gives 275,
        // which is 256 + 19, and a doubled primary key 1555, which is 6 * 256 + 19; masked with
        // 0xff both become 19, SQLITE_CONSTRAINT.
        EXPECT_EQ(r.error().sqlite_code() & 0xff, SQLITE_CONSTRAINT) << bad;
    }
    // Same size and mtime: faces stay; a changed mtime clears them.
    ASSERT_TRUE(c.execute_batch("UPDATE assets SET mtime = 1 WHERE id = 2"));
    // Asset 2 already had mtime 1, so the update named the column without changing its value. The
    // trigger has to compare old and new values; if it fired on the mere mention of mtime, writing
    // a row back unchanged would throw its faces away.
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM faces WHERE asset_id = 2"), 1);
    ASSERT_TRUE(c.execute_batch("UPDATE assets SET mtime = 2 WHERE id = 2"));
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM faces WHERE asset_id = 2"), 0);

    // The face of asset 2 was cleared above, so a total of 0 faces proves that the face of asset 1
    // went with its row. Asset 2 itself must stay and lose just its link. These effects need
    // foreign key enforcement, which SQLite sets for a connection and not in the file.
    ASSERT_TRUE(c.execute_batch("DELETE FROM assets WHERE id = 1"));
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM thumbs"), 0);
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM faces"), 0);
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM assets WHERE id = 2 AND live_pair_id IS NULL"),
              1);
}

// Deleting a row makes SQLite look up, for every foreign key that points at its
// table, the rows that name it (to cascade, set NULL or refuse). Each of those
// lookups must read an index: without one every row deleted reads the whole
// child table, and removing a folder of many photos costs the square of its size.
TEST(Migrations, EveryForeignKeyLookupOfADeleteReadsAnIndex) {
    testkit::TempDir dir;
    Connection c = fresh(dir);
    // Every key of the schema, as SQLite's delete looks its rows up.
    auto keys = c.prepare(
        "SELECT m.name, k.\"from\", k.\"table\" FROM sqlite_master m, "
        "pragma_foreign_key_list(m.name) k WHERE m.type = 'table' ORDER BY 1, 2");
    ASSERT_TRUE(keys);
    int seen = 0;
    while (*keys->step()) {
        const std::string child = keys->text(0), column = keys->text(1);
        SCOPED_TRACE(child + "." + column + " -> " + keys->text(2));
        std::string plan;
        // Planning needs no value for ?1, so the parameter stays unbound. Column 3 of the answer
        // is the readable detail, with one row for each step of the plan.
        auto st = c.prepare("EXPLAIN QUERY PLAN SELECT 1 FROM \"" + child + "\" WHERE \"" +
                            column + "\" = ?1");
        ASSERT_TRUE(st);
        while (*st->step()) plan += st->text(3) + "\n";
        // Both checks are needed. SQLite writes SEARCH ... USING INDEX for a lookup and SCAN for a
        // walk through a whole table, but a walk through an entire index reads SCAN ... USING
        // COVERING INDEX, which the second check alone would accept. A lookup by integer primary
        // key passes too, as SEARCH ... USING INTEGER PRIMARY KEY.
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
        EXPECT_NE(plan.find("USING"), std::string::npos) << plan;
        ++seen;
    }
    // Without this floor, a query that listed no keys would let the loop pass without testing
    // anything.
    EXPECT_GE(seen, 12);

    // The same, run: deleting the parents of rows in every child table steps
    // through no table from end to end, triggers and key actions included.
    ASSERT_TRUE(c.execute_batch(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 50) "
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at, live_pair_id) "
        "SELECT i, '/p/' || i || '.jpg', i || '.jpg', i, 1, 0, 0, CASE WHEN i > 1 THEN i - 1 END "
        "FROM n;"
        "INSERT INTO thumbs SELECT id, '256', '/c/' || id, 1, 1, 1, 0, 1, 0 FROM assets;"
        "INSERT INTO sidecars(asset_id, edit_json, updated_at) SELECT id, '{}', 0 FROM assets;"
        "INSERT INTO meta_journal(batch_id, created_at, field, asset_id) "
        "SELECT 'b', 0, 'date', id FROM assets;"
        "INSERT INTO persons(id, created_at, updated_at) VALUES (7, 0, 0), (8, 0, 0);"
        "INSERT INTO faces(asset_id, bbox_json, embedding, person_id, model, model_version,"
        " created_at) SELECT id, '{}', x'00', 7 + id % 2, 'm', 1, 0 FROM assets;"
        "INSERT INTO asset_themes SELECT id, 'sea', 0.5, 'm', 1, 1, 0 FROM assets;"
        "INSERT INTO asset_embeddings SELECT id, 'm', 1, 1, x'00', 1.0, 0 FROM assets;"
        "INSERT INTO plans(id, kind, created_at) VALUES (3, 'move', 0), (4, 'move', 0);"
        "INSERT INTO journal(plan_id, op, src, executed_at) SELECT 3 + id % 2, 'move', path, 0 "
        "FROM assets;"
        "INSERT INTO plan_anchors (plan_id, path, pin_dev, pin_ino) SELECT 3 + id % 2, path, 1, 1 FROM assets;"
        "INSERT INTO plan_made_folders SELECT 3 + id % 2, path, 1, 1 FROM assets;"
        "INSERT INTO trash_batches(id, created_at) VALUES (5, 0), (6, 0);"
        "INSERT INTO trash_journal(batch_id, asset_id, original_path, trashed_at) "
        "SELECT 5 + id % 2, id, path, 0 FROM assets;"));
    struct Delete {
        const char* sql;
        const char* left;  // what must be gone or cleared afterwards: a count of 0
    };
    // The 50 assets are chained by live_pair_id, so asset 21 points to 20. Rows of even ids hang
    // on person 7, plan 3 and batch 5, those of odd ids on 8, 4 and 6, so the later deletes have
    // about 25 children to find and as many to pass over. Asset 20 goes first and takes its face
    // along, which leaves person 7 with 24.
    const Delete deletes[] = {
        {"DELETE FROM assets WHERE id = 20",
         "SELECT (SELECT COUNT(*) FROM assets WHERE live_pair_id = 20) + (SELECT COUNT(*) FROM "
         "thumbs WHERE asset_id = 20) + (SELECT COUNT(*) FROM faces WHERE asset_id = 20) + "
         "(SELECT COUNT(*) FROM asset_embeddings WHERE asset_id = 20)"},
        {"DELETE FROM persons WHERE id = 7", "SELECT COUNT(*) FROM faces WHERE person_id = 7"},
        {"DELETE FROM plans WHERE id = 3",
         "SELECT (SELECT COUNT(*) FROM journal WHERE plan_id = 3) + (SELECT COUNT(*) FROM "
         "plan_anchors WHERE plan_id = 3)"},
        {"DELETE FROM trash_batches WHERE id = 5",
         "SELECT COUNT(*) FROM trash_journal WHERE batch_id = 5"},
    };
    for (const auto& d : deletes) {
        SCOPED_TRACE(d.sql);
        auto st = c.prepare(d.sql);
        ASSERT_TRUE(st);
        ASSERT_TRUE(st->run());
        // The counter belongs to this prepared statement and adds up the steps of full table
        // scans, so a single lookup without an index among the 50 rows makes it non-zero. It has
        // to be read after the run and before the statement is gone; the last argument, 0, reads
        // it without resetting it.
        EXPECT_EQ(sqlite3_stmt_status(st->raw(), SQLITE_STMTSTATUS_FULLSCAN_STEP, 0), 0);
        // A delete that did no follow-up work would scan nothing either, so this makes sure that
        // the child rows were reached.
        EXPECT_EQ(*c.query_int64(d.left), 0);
    }
}

TEST(Migrations, DatabaseAt31RunsOnlyTheLaterScripts) {
    testkit::TempDir dir;
    Connection c = at_version(dir, 31);
    EXPECT_EQ(user_version(c), 31);
    // A marker row proves the earlier scripts do not run again (script 1 would fail anyway).
    ASSERT_TRUE(
        c.execute_batch("INSERT INTO app_settings(key, value, updated_at) VALUES ('k', '1', 0)"));
    // The default table holds the scripts from the first on, so run_migrations has to skip those
    // up to the stored version, here 31, and go on with 32.
    ASSERT_TRUE(run_migrations(c));
    EXPECT_EQ(user_version(c), kSchemaVersion);
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM app_settings"), 1);
    EXPECT_EQ(*c.query_int64(
                  "SELECT count(*) FROM pragma_table_info('assets') WHERE name = 'error_detail'"),
              1);

    // A newer schema is left alone.
    ASSERT_TRUE(c.execute_batch("PRAGMA user_version = " + std::to_string(kSchemaVersion + 1)));
    // A version above the last known script is a success with nothing to do, not an error. If the
    // number were set back to kSchemaVersion, a newer program would run its scripts a second time
    // on a schema that already has them.
    ASSERT_TRUE(run_migrations(c));
    EXPECT_EQ(user_version(c), kSchemaVersion + 1);
}

// What a library scanned before version 42 went through there: the rows dated only
// by their file time became undated (FileTimeDatesComeBack gives the dates back);
// a date the user set, and every other source, stayed as they were.
TEST(Migrations, StoredFileTimesAreNoCaptureTimes) {
    testkit::TempDir dir;
    // The times in these rows hang together by the offset. 1800000000 UTC at 480 minutes is
    // 1800028800 local, as 480 * 60 = 28800. Rows 3 and 4 have no instant, so their sort_key is
    // the local time less the offset noted in sort_offset_min: 1500000000 - 28800 = 1499971200.
    // Row 5 has an instant, which is its sort_key as it stands, with sort_offset_min NULL.
    Connection c = at_version(dir, 41);
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at, "
        "captured_at_local, tz_offset_min, captured_at_utc, date_source, date_source_custom, "
        "tz_source, kind, sort_key, sort_offset_min) VALUES "
        "(1, '/p/copied.jpg', 'copied.jpg', 1, 1800000000, 0, 0, 1800028800, 480, 1800000000, "
        "'file_modified', NULL, NULL, 'image', 1800000000, NULL),"
        "(2, '/p/clip.mp4', 'clip.mp4', 1, 1800000000, 0, 0, 1800028800, 480, 1800000000, "
        "'file_modified', NULL, 'system', 'video', 1800000000, NULL),"
        "(3, '/p/fixed.jpg', 'fixed.jpg', 1, 1800000000, 0, 0, 1500000000, NULL, NULL, "
        "'file_modified', 'user_override', NULL, 'image', 1499971200, 480),"
        "(4, '/p/IMG_20200102.jpg', 'IMG_20200102.jpg', 1, 1800000000, 0, 0, 1577923200, NULL, "
        "NULL, 'file_name', NULL, NULL, 'image', 1577894400, 480),"
        "(5, '/p/camera.jpg', 'camera.jpg', 1, 1800000000, 0, 0, 1600000000, 120, 1599992800, "
        "'exif_original', NULL, NULL, 'image', 1599992800, NULL);"));
    // The table is cut off after script 42, because a later step gives the dates back and would
    // hide the state checked here.
    std::vector<Migration> to42(migrations().begin(), migrations().begin() + 42);
    ASSERT_TRUE(run_migrations(c, to42));
    EXPECT_EQ(user_version(c), 42);
    // quote() turns NULL into the word NULL and puts strings in quotes; without it a single NULL
    // would make the whole || chain NULL. date_source goes in bare, since it is set in each of
    // these rows.
    auto row = [&](int id) {
        auto st = c.prepare(
            "SELECT quote(captured_at_local) || ' ' || quote(tz_offset_min) || ' ' || "
            "quote(captured_at_utc) || ' ' || quote(tz_source) || ' ' || quote(sort_key) || ' ' || "
            "quote(sort_offset_min) || ' ' || date_source FROM assets WHERE id = ?1");
        EXPECT_TRUE(st->bind(1, int64_t{id}));
        EXPECT_TRUE(*st->step());
        return st->text(0);
    };
    EXPECT_EQ(row(1), "NULL NULL NULL NULL NULL NULL file_modified");
    EXPECT_EQ(row(2), "NULL NULL NULL NULL NULL NULL file_modified");
    // Row 3 still says file_modified in date_source; what keeps its date is date_source_custom. A
    // script that looked at date_source alone would lose the user's date.
    EXPECT_EQ(row(3), "1500000000 NULL NULL NULL 1499971200 480 file_modified");
    EXPECT_EQ(row(4), "1577923200 NULL NULL NULL 1577894400 480 file_name");
    EXPECT_EQ(row(5), "1600000000 120 1599992800 NULL 1599992800 NULL exif_original");
}

// A library left by the versions that dropped file-time dates opens with them
// back: from the stored file time, in the offset the machine had at that instant
// (winter and summer differ), the instant alone when the time has no civil date;
// never for a row the user corrected or a file that could not be read at all.
// The sort keys follow, and a later change of the machine's offset moves none.
TEST(Migrations, FileTimeDatesComeBack) {
    // The zone has to be set before the library is opened, as the upgrade takes each offset from
    // the machine's zone. Berlin has two: 1610712000 in January becomes 1610712000 + 60 * 60 =
    // 1610715600 local, and 1626350400 in July becomes 1626350400 + 120 * 60 = 1626357600.
    testkit::ScopedTz tz("Europe/Berlin");
    testkit::TempDir dir;
    // The shared head of the INSERT. Inside this test the name hides the helper columns().
    const std::string columns =
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at, "
        "captured_at_local, tz_offset_min, captured_at_utc, date_source, date_source_custom, "
        "tz_source, kind, status, error_code, sort_key, sort_offset_min) VALUES ";
    {
        // Version 47 lies after script 42, which cleared the dates, and before the step that gives
        // them back, so the rows are written with the NULLs that script 42 leaves.
        Connection c = at_version(dir, 47);
        ASSERT_TRUE(c.execute_batch(
            columns +
            // 2021-01-15 and 2021-07-15, 12:00 UTC.
            "(1, '/p/winter.jpg', 'winter.jpg', 1, 1610712000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'image', 'ok', NULL, NULL, NULL),"
            "(2, '/p/summer.mp4', 'summer.mp4', 1, 1626350400, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'video', 'ok', NULL, NULL, NULL),"
            "(3, '/p/live.heic', 'live.heic', 1, 1626350400, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'live_pair', 'missing', NULL, NULL, NULL),"
            "(4, '/p/cut.jpg', 'cut.jpg', 1, 1610712000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'image', 'error', 'jpeg_truncated', NULL, NULL),"
            // Before 1900: no civil date, only the instant (a photo), nothing (a video).
            "(5, '/p/old.jpg', 'old.jpg', 1, -2300000000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'image', 'ok', NULL, NULL, NULL),"
            "(6, '/p/old.mp4', 'old.mp4', 1, -2300000000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'video', 'ok', NULL, NULL, NULL),"
            // Left alone: the user's dates (one cleared), unreadable and foreign
            // files, and every other source.
            "(7, '/p/fixed.jpg', 'fixed.jpg', 1, 1610712000, 0, 0, 1500000000, NULL, NULL, "
            "'file_modified', 'user_override', NULL, 'image', 'ok', NULL, 1499996400, 60),"
            "(8, '/p/cleared.jpg', 'cleared.jpg', 1, 1610712000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', 'user_override', NULL, 'image', 'ok', NULL, NULL, NULL),"
            "(9, '/p/locked.jpg', 'locked.jpg', 1, 1610712000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'image', 'error', 'unreadable', NULL, NULL),"
            "(10, '/p/doc.jpg', 'doc.jpg', 1, 1610712000, 0, 0, NULL, NULL, NULL, "
            "'file_modified', NULL, NULL, 'image', 'error', 'not_media', NULL, NULL),"
            "(11, '/p/IMG_20200102.jpg', 'IMG_20200102.jpg', 1, 1610712000, 0, 0, 1577923200, "
            "NULL, NULL, 'file_name', NULL, NULL, 'image', 'ok', NULL, 1577919600, 60);"));
    }
    auto opened = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(opened) << opened.error().display();
    Connection& c = *opened;
    EXPECT_EQ(user_version(c), kSchemaVersion);
    auto rows = [&] {
        std::vector<std::string> out;
        auto st = c.prepare(
            "SELECT quote(captured_at_local) || ' ' || quote(tz_offset_min) || ' ' || "
            "quote(captured_at_utc) || ' ' || quote(tz_source) || ' ' || quote(sort_key) || ' ' || "
            "quote(sort_offset_min) || ' ' || date_source FROM assets ORDER BY id");
        while (*st->step()) out.push_back(st->text(0));
        return out;
    };
    // One line for each id from 1 to 11. Row 2 gets tz_source 'system' as a video, while the
    // photos and the live pair keep NULL. Row 4 is in error, but 'jpeg_truncated' still gets a
    // date where 'unreadable' and 'not_media' in rows 9 and 10 do not. Row 5 gets the instant
    // alone, which is also its sort_key; row 6, a video with the same file time, gets nothing. Row
    // 7 keeps its key from local time at 60 minutes: 1500000000 - 3600 = 1499996400.
    const std::vector<std::string> want = {
        "1610715600 60 1610712000 NULL 1610712000 NULL file_modified",
        "1626357600 120 1626350400 'system' 1626350400 NULL file_modified",
        "1626357600 120 1626350400 NULL 1626350400 NULL file_modified",
        "1610715600 60 1610712000 NULL 1610712000 NULL file_modified",
        "NULL NULL -2300000000 NULL -2300000000 NULL file_modified",
        "NULL NULL NULL NULL NULL NULL file_modified",
        "1500000000 NULL NULL NULL 1499996400 60 file_modified",
        "NULL NULL NULL NULL NULL NULL file_modified",
        "NULL NULL NULL NULL NULL NULL file_modified",
        "NULL NULL NULL NULL NULL NULL file_modified",
        "1577923200 NULL NULL NULL 1577919600 60 file_name",
    };
    EXPECT_EQ(rows(), want);
    // Temporary objects live as long as their connection, so whatever the upgrade may have made of
    // that kind must be gone before the connection is handed over.
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM sqlite_temp_master"), 0);

    // The machine moves to another offset: only the rows without an instant move.
    ASSERT_TRUE(refresh_sort_keys(c, 480));
    auto moved = rows();
    // Rows 1 to 6 carry an instant or no date at all, so the offset of 480 minutes does not touch
    // them. Row 11, at index 10, has just a local time: its key moves from 1577923200 - 3600 =
    // 1577919600 to 1577923200 - 28800 = 1577894400.
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(moved[i], want[i]) << i + 1;
    EXPECT_EQ(moved[10], "1577923200 NULL NULL NULL 1577894400 480 file_name");
}

// A library whose scan died while its indexes were set aside: the four indexes
// no read uses go, whether they were there or only listed to be made again, and
// the others stay listed for the start to make again.
TEST(Migrations, UnusedAssetIndexesGoAndAreNotMadeAgain) {
    testkit::TempDir dir;
    {
        // The SQL is copied from sqlite_master before the DROP, because dropping an index removes
        // its entry and with it the text needed to make it again. Of the two indexes set aside,
        // idx_assets_camera is one that later goes and idx_assets_size one that stays, so both
        // outcomes for a listed index are covered.
        Connection c = at_version(dir, 46);
        ASSERT_TRUE(c.execute_batch(
            "INSERT INTO assets(path, filename, size, mtime, created_at, updated_at) VALUES "
            "('/p/a.jpg', 'a.jpg', 1, 1, 0, 0);"
            "INSERT INTO deferred_indexes(name, sql) SELECT 'index:' || name, sql FROM "
            "sqlite_master WHERE name IN ('idx_assets_camera', 'idx_assets_size');"
            "DROP INDEX idx_assets_camera; DROP INDEX idx_assets_size;"));
    }
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c) << c.error().display();
    EXPECT_EQ(user_version(*c), kSchemaVersion);
    // An index that is still in place has to be dropped, while idx_assets_camera is no more than a
    // line in deferred_indexes and has to be struck from that list. Had it been left there, a
    // later rebuild would bring it back.
    auto have = names(*c, "index");
    for (const char* gone :
         {"idx_assets_captured_at", "idx_assets_volume", "idx_assets_filename", "idx_assets_camera"})
        EXPECT_FALSE(have.count(gone)) << gone;
    EXPECT_TRUE(have.count("idx_assets_captured_order"));
    auto listed = c->prepare("SELECT group_concat(name) FROM deferred_indexes");
    ASSERT_TRUE(listed && *listed->step());
    // Opening runs the scripts but leaves idx_assets_size in the list, so making it again is a
    // separate step. group_concat over no rows is NULL, which opt_text keeps apart from a name, so
    // a list emptied by mistake fails here.
    EXPECT_EQ(listed->opt_text(0), "index:idx_assets_size");
    // The lookup by filename has to find the row with its index gone.
    EXPECT_EQ(*c->query_int64("SELECT count(*) FROM assets WHERE filename = 'a.jpg'"), 1);
}

// A folder's id is never given again. A library from before holds its roots and
// the removals under way, one of whose folder ids SQLite gave out again: both
// stay as they were, the removals in the order they were listed in, each with a
// key of its own, and the next folder gets an id above every one in use or removal.
TEST(Migrations, FolderIdsAreNeverGivenAgain) {
    testkit::TempDir dir;
    {
        // Folder id 2 stands in both tables at once: /p/old is still being removed while /p/b
        // already has its id. A removal can therefore not be told apart by folder id alone, and
        // needs the key of its own that the upgrade gives it.
        Connection c = at_version(dir, 55);
        ASSERT_TRUE(c.execute_batch(
            "INSERT INTO roots (id, path, enabled, added_at, last_scanned_at, last_scan_state, "
            "last_scan_error, pin_dev, pin_ino) VALUES "
            "(1, '/p/a', 1, 10, 20, 'failed', 'no disk', 7, 8), (2, '/p/b', 1, 11, NULL, NULL, "
            "NULL, NULL, NULL);"
            "INSERT INTO root_removals (root_id, path, detached_at) VALUES (5, '/p/gone', 30), "
            "(2, '/p/old', 31);"));
    }
    auto c = open_library_db(dir / "library.sqlite");
    ASSERT_TRUE(c) << c.error().display();
    // Gives a result as one text, a line for each row, with fields split by spaces and NULL
    // written as a dash, so a single comparison covers all columns and the order of the rows.
    auto rows = [&](const std::string& sql) {
        std::string out;
        auto st = c->prepare(sql);
        EXPECT_TRUE(st) << sql;
        while (st && *st->step()) {
            for (int k = 0; k < st->column_count(); ++k)
                out += st->opt_text(k).value_or("-") + (k + 1 < st->column_count() ? " " : "\n");
        }
        return out;
    };
    EXPECT_EQ(rows("SELECT id, path, enabled, added_at, last_scanned_at, last_scan_state, last_scan_error, "
                   "pin_dev, pin_ino FROM roots ORDER BY id"),
              "1 /p/a 1 10 20 failed no disk 7 8\n2 /p/b 1 11 - - - - -\n");
    // Folder 5 was inserted first, yet 2 comes first by the new key: the keys here were given in
    // ascending order of folder id.
    EXPECT_EQ(rows("SELECT root_id, path, detached_at FROM root_removals ORDER BY id"),
              "2 /p/old 31\n5 /p/gone 30\n");
    EXPECT_EQ(*c->query_int64("SELECT COUNT(DISTINCT id) FROM root_removals"), 2);

    auto next_id = [&](const std::string& path) {
        EXPECT_TRUE(c->execute("INSERT INTO roots (path, added_at) VALUES (?1, 0)", path));
        return c->last_insert_rowid();
    };
    // The largest id in roots is 2, so plain numbering would give 3. The answer is 6 because the
    // removal of folder 5 is still under way and counts too. Once 6 is deleted the next id is 7,
    // so the highest id given has to be remembered beyond the life of its row.
    EXPECT_EQ(next_id("/p/c"), 6);
    ASSERT_TRUE(c->execute_batch("DELETE FROM roots WHERE id = 6"));
    EXPECT_EQ(next_id("/p/c"), 7);
    // A removal's key is never given again either.
    ASSERT_TRUE(c->execute_batch(
        "DELETE FROM root_removals WHERE root_id = 2;"
        "INSERT INTO root_removals (root_id, path, detached_at) VALUES (7, '/p/c', 40)"));
    // The two old removals hold keys 1 and 2, so this one gets 3, and the key freed by the delete
    // stays unused.
    EXPECT_EQ(*c->query_int64("SELECT id FROM root_removals WHERE root_id = 7"), 3);
}

TEST(Migrations, FailingScriptRollsBackAndStops) {
    testkit::TempDir dir;
    auto c = Connection::open(dir / "library.sqlite");
    ASSERT_TRUE(c);
    ASSERT_TRUE(register_natural_key(*c));
    // Nineteen real scripts, then a made-up 20 whose first statement works and whose second fails,
    // then a 21 that would work. This tells a rollback of the whole script from a stop halfway
    // through it, and a stop of the run from a skip to the next script.
    std::vector<Migration> table(migrations().begin(), migrations().begin() + 19);
    table.push_back({20, "CREATE TABLE half_done(x); INSERT INTO no_such_table VALUES (1);"});
    table.push_back({21, "CREATE TABLE never(x);"});
    auto r = run_migrations(*c, table);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code(), "database");
    // Version 19 shows that the scripts before the failure stay committed, so the run is not one
    // large transaction. The count after it shows that the table made by the first statement of
    // script 20 was taken back.
    EXPECT_EQ(user_version(*c), 19);
    EXPECT_EQ(
        *c->query_int64("SELECT count(*) FROM sqlite_master WHERE name IN ('half_done', 'never')"),
        0);
    // The next start continues from 20 with the real scripts.
    ASSERT_TRUE(run_migrations(*c));
    EXPECT_EQ(user_version(*c), kSchemaVersion);
}

TEST(Migrations, FullTextIndexFindsSubstringsOfCjkPaths) {
    testkit::TempDir dir;
    Connection c = fresh(dir);
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at) VALUES "
        "(1, '/照片/二零二三年春节旅行/IMG_1.jpg', 'IMG_1.jpg', 1, 1, 0, 0),"
        "(2, '/photos/other/IMG_2.jpg', 'IMG_2.jpg', 1, 1, 0, 0);"));
    // In FTS5 the table's own name on the left of MATCH searches its columns together. The name is
    // pasted in, since a table cannot be a bound parameter, while the query is bound. The double
    // quotes inside the texts passed in make each one an FTS5 string, so that a slash is not read
    // as query syntax.
    auto match_in = [&](const std::string& table, const std::string& q) {
        return *c.query_int64("SELECT count(*) FROM " + table + " WHERE " + table + " MATCH ?1", q);
    };
    auto match = [&](const std::string& q) { return match_in("assets_fts", q); };
    auto city = [&](const std::string& q) { return match_in("assets_place_fts", q); };
    // The three characters stand inside a run of Chinese without spaces, so an index that splits
    // text at word breaks would find nothing here.
    EXPECT_EQ(match("\"春节旅\""), 1);
    EXPECT_EQ(match("\"IMG_\""), 2);
    // Updates of other columns leave the index alone; a path change follows.
    ASSERT_TRUE(c.execute_batch("UPDATE assets SET favorite = 1 WHERE id = 1"));
    EXPECT_EQ(match("\"春节旅\""), 1);
    ASSERT_TRUE(c.execute_batch("UPDATE assets SET path = '/照片/中秋/IMG_1.jpg' WHERE id = 1"));
    // The update has to take the old path out of the index as well as put the new one in; with an
    // insert alone the old phrase would still match row 1.
    EXPECT_EQ(match("\"春节旅\""), 0);
    EXPECT_EQ(match("\"中秋/\""), 1);
    // The city goes to its own index, and comes and goes there alone.
    ASSERT_TRUE(c.execute_batch("UPDATE assets SET place_city = '杭州市' WHERE id = 1"));
    EXPECT_EQ(city("\"杭州市\""), 1);
    EXPECT_EQ(match("\"杭州市\""), 0);
    ASSERT_TRUE(c.execute_batch("UPDATE assets SET place_city = '苏州市' WHERE id = 1"));
    // As with the path, the old city must leave the index when the new one comes. The path's own
    // entry has to survive this, which is checked just after.
    EXPECT_EQ(city("\"杭州市\""), 0);
    EXPECT_EQ(city("\"苏州市\""), 1);
    EXPECT_EQ(match("\"中秋/\""), 1);
    ASSERT_TRUE(c.execute_batch("DELETE FROM assets WHERE id = 1"));
    EXPECT_EQ(match("\"中秋/\""), 0);
    EXPECT_EQ(city("\"苏州市\""), 0);
    // Inserting this word into the column named like the table adds no row: FTS5 takes it as a
    // command and answers with an error if the index contradicts itself.
    for (const char* table : {"assets_fts", "assets_place_fts"})
        EXPECT_TRUE(c.execute_batch(std::string("INSERT INTO ") + table + "(" + table +
                                    ") VALUES('integrity-check')"))
            << table;
}

namespace {

// What a search finds, as the browse condition asks it: ids in order.
std::string searched(Connection& c, std::string_view text) {
    // search_clause gives a condition and its values apart, and the values are bound in the order
    // it lists them. The result is a list such as 1,2. A dash stands for no match, as group_concat
    // over no rows is NULL, while a failed step gives an empty string or the word error, so none
    // of these can pass for ids.
    auto w = search_clause(text);
    EXPECT_TRUE(w);
    if (!w) return "";
    auto st = c.prepare("SELECT group_concat(id) FROM (SELECT id FROM assets WHERE " + w->sql +
                        " ORDER BY id)");
    EXPECT_TRUE(st) << w->sql;
    if (!st || !bind_sql_values(*st, w->params)) return "error";
    EXPECT_TRUE(st->step());
    return st->opt_text(0).value_or("-");
}

}  // namespace

TEST(Migrations, TheCityInItsOwnTextIndexFindsWhatTheOneIndexFound) {
    // A search with the ids it must find, the same before and after the upgrade. The rows inserted
    // below keep the columns apart: the city of row 1 ends in "on" and its path starts with
    // "/pics", so "on/pics" would match if the two texts were joined, and the expected answer is
    // none.
    struct Search {
        const char* text;
        const char* ids;
    };
    const Search searches[] = {
        {"Paris", "1,2"},     // 1 by its folder, 2 by its city
        {"Lyon", "1"},        // a city
        {"北京市", "4"},      // a city in Chinese
        {"misc/DSC", "3"},    // a path
        {"IMG_", "1,2"},      // file names
        {"beach", "2"},       // a tag
        {"我的家", "3"},      // a typed place
        {"北京", "4"},        // too short for the index: the path and the city by LIKE
        {"on/pics", "-"},     // a phrase never spans two columns
    };
    // Rows written one by one, and rows written by a first scan that died before
    // it made its indexes again (the text index's trigger was set aside).
    for (bool died_in_bulk_fill : {false, true}) {
        SCOPED_TRACE(died_in_bulk_fill ? "bulk fill" : "row by row");
        testkit::TempDir dir;
        {
            auto c = Connection::open(dir / "library.sqlite");
            ASSERT_TRUE(c);
            ASSERT_TRUE(register_natural_key(*c));
            ASSERT_TRUE(run_migrations(*c, migrations().first(40)));
            if (died_in_bulk_fill) {
                // Nothing in this block ends the fill: the connection closes with the indexes and
                // the trigger still set aside, as after a crash. The rows inserted next do not
                // reach the text index, which is why the comparison with the old search is left
                // out in this case.
                ASSERT_TRUE(*begin_bulk_fill(*c));
            }
            ASSERT_TRUE(c->execute_batch(
                "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at, "
                "place_city, place_override, tags) VALUES "
                "(1, '/pics/Paris trip/IMG_1.jpg', 'IMG_1.jpg', 1, 1, 0, 0, 'Lyon', NULL, ''),"
                "(2, '/pics/misc/IMG_2.jpg', 'IMG_2.jpg', 1, 1, 0, 0, 'Paris', NULL, 'sun beach'),"
                "(3, '/pics/misc/DSC_3.jpg', 'DSC_3.jpg', 1, 1, 0, 0, NULL, '我的家', ''),"
                "(4, '/pics/北京/DSC_4.jpg', 'DSC_4.jpg', 1, 1, 0, 0, '北京市', NULL, '');"));
            if (!died_in_bulk_fill) {
                // What the search of this schema found: one index of all four texts.
                for (const auto& s : searches) {
                    // The condition is built for the newest schema. With five or more values it
                    // uses no text index and can run here unchanged; for longer texts the old
                    // query is spelled out below and takes just its values from the clause.
                    auto w = search_clause(s.text);
                    ASSERT_TRUE(w);
                    // Short: no text index, as before (five patterns, then perhaps
                    // the list of cities by their English names).
                    if (w->params.size() >= 5) {
                        EXPECT_EQ(searched(*c, s.text), s.ids) << s.text;
                        continue;
                    }
                    auto before = c->prepare(
                        "SELECT group_concat(id) FROM (SELECT id FROM assets WHERE id IN "
                        "(SELECT rowid FROM assets_fts WHERE assets_fts MATCH ?1) OR "
                        "COALESCE(place_override, '') LIKE ?2 ESCAPE '\\' ORDER BY id)");
                    ASSERT_TRUE(before);
                    // The first value is the MATCH phrase and the third the LIKE pattern for the
                    // typed place. If search_clause changes the order or type of its values, this
                    // has to follow; std::get throws when the type does not fit.
                    ASSERT_TRUE(before->bind_all(std::get<std::string>(w->params[0]),
                                                 std::get<std::string>(w->params[2])));
                    ASSERT_TRUE(before->step());
                    EXPECT_EQ(before->opt_text(0).value_or("-"), s.ids) << s.text;
                }
            }
        }
        // Runs the scripts from 41 on, which have to fill both text indexes. After the bulk fill
        // the text can come from the rows of assets alone, as no trigger was there to feed the old
        // index.
        Connection c = fresh(dir);
        EXPECT_EQ(user_version(c), kSchemaVersion);
        for (const auto& s : searches) EXPECT_EQ(searched(c, s.text), s.ids) << s.text;
        // FTS5 keeps options that have been set in a table of its own with the suffix _config, so
        // no hashsize row there means that the default size is in use again.
        for (const char* table : {"assets_fts", "assets_place_fts"}) {
            EXPECT_TRUE(c.execute_batch(std::string("INSERT INTO ") + table + "(" + table +
                                        ") VALUES('integrity-check')"))
                << table;
            // The large buffer of the fill is given back.
            EXPECT_EQ(*c.query_int64(std::string("SELECT count(*) FROM ") + table +
                                     "_config WHERE k = 'hashsize'"),
                      0)
                << table;
        }
        // New rows and changes reach both indexes.
        ASSERT_TRUE(c.execute_batch(
            "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at, "
            "place_city) VALUES (5, '/pics/new/IMG_5.jpg', 'IMG_5.jpg', 1, 1, 0, 0, 'Lyon');"
            "UPDATE assets SET place_city = 'Nice', path = '/pics/Nice/IMG_1.jpg' WHERE id = 1;"));
        // One UPDATE took both the city Lyon and the folder "Paris trip" from row 1, so Lyon is
        // left with the new row 5 and Paris with row 2. This runs after the broken-off fill too,
        // and so shows that the triggers set aside are back.
        EXPECT_EQ(searched(c, "Lyon"), "5");
        EXPECT_EQ(searched(c, "Paris"), "2");
        EXPECT_EQ(searched(c, "Nice"), "1");
        EXPECT_EQ(searched(c, "IMG_"), "1,2,5");
    }
}

// Date rows superseded by a later correction in a library of the schema
// before: each is linked to the later correction of its photo where it was
// not, and waits again, with its batch, where that correction has been undone
// or rolled back since (also after the user's undo had ended it); the rows
// whose later correction still stands stay superseded.
TEST(Migrations, SupersededDateRowsWaitAgainOnceTheLaterCorrectionIsUndone) {
    testkit::TempDir dir;
    // Rows 1 to 4 of meta_journal are the superseded ones, and 5 to 8 the later corrections of the
    // same photos in the same order. Rows 5 and 8 stand, 6 and 7 were undone at 3. Rows 3 and 4
    // share the batch 'ended', though just one of them is to wait again.
    Connection c = at_version(dir, 66);
    ASSERT_TRUE(c.execute_batch(
        "INSERT INTO assets(id, path, filename, size, mtime, created_at, updated_at) VALUES "
        "(1, '/p/a.jpg', 'a.jpg', 1, 1, 0, 0), (2, '/p/b.jpg', 'b.jpg', 1, 1, 0, 0), "
        "(3, '/p/c.jpg', 'c.jpg', 1, 1, 0, 0), (4, '/p/d.jpg', 'd.jpg', 1, 1, 0, 0);"
        "INSERT INTO meta_batches(batch_id, state, created_at, finished_at) VALUES "
        "('first', 'waiting', 1, NULL), ('ended', 'undone', 1, 5), "
        "('later', 'applied', 2, 2), ('later_undone', 'undone', 2, 3);"
        // a: superseded before the later row was named, that row standing;
        // b: the same, the later row undone since; c: named, ended by the
        // user's undo, the later row undone since; d: ended, the later row standing.
        "INSERT INTO meta_journal(id, batch_id, created_at, undone_at, field, asset_id, file_step, "
        "superseded_by, wait_reason) VALUES "
        "(1, 'first', 1, NULL, 'date', 1, 'superseded', NULL, 'read_only'),"
        "(2, 'first', 1, NULL, 'date', 2, 'superseded', NULL, 'missing'),"
        "(3, 'ended', 1, 5, 'date', 3, 'superseded', 7, 'read_only'),"
        "(4, 'ended', 1, 5, 'date', 4, 'superseded', 8, NULL),"
        "(5, 'later', 2, NULL, 'date', 1, 'written', NULL, NULL),"
        "(6, 'later_undone', 2, 3, 'date', 2, 'restored', NULL, NULL),"
        "(7, 'later_undone', 2, 3, 'date', 3, 'restored', NULL, NULL),"
        "(8, 'later', 2, NULL, 'date', 4, 'written', NULL, NULL);"));
    ASSERT_TRUE(run_migrations(c));
    auto row = [&](int id) {
        auto st = c.prepare(
            "SELECT file_step || ' ' || quote(superseded_by) || ' ' || quote(undone_at) || ' ' || "
            "quote(wait_reason) FROM meta_journal WHERE id = ?1");
        EXPECT_TRUE(st->bind(1, int64_t{id}));
        EXPECT_TRUE(*st->step());
        return st->text(0);
    };
    // Row 1 had no link and gets 5, the later row of the same asset, which stands. Row 2 has 6 as
    // its later row, which is undone, so it waits with no link. Row 3 loses its link to 7 and its
    // undone_at of 5, as it is open again, but keeps its wait_reason. Row 4 stays as it was,
    // because 8 stands.
    EXPECT_EQ(row(1), "superseded 5 NULL 'read_only'");
    EXPECT_EQ(row(2), "waiting NULL NULL 'missing'");
    EXPECT_EQ(row(3), "waiting NULL NULL 'read_only'");
    EXPECT_EQ(row(4), "superseded 8 5 NULL");
    // 'ended' goes from undone back to waiting and loses its finished_at, though row 3 alone waits
    // in it: one waiting row is enough to reopen a batch. 'first' was waiting already and stays
    // so.
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM meta_batches WHERE state = 'waiting' AND finished_at IS NULL "
                             "AND batch_id IN ('first', 'ended')"),
              2);
    // Of the two batches that were undone, 'later_undone' is the one left.
    EXPECT_EQ(*c.query_int64("SELECT count(*) FROM meta_batches WHERE state = 'undone'"), 1);
}

TEST(Migrations, NaturalKeyFunction) {
    testkit::TempDir dir;
    Connection c = fresh(dir);
    // As plain text img10.jpg sorts before img2.jpg, because 1 comes before 2; the key pads the
    // digits to 20 places, so 10 and 2 compare as numbers. The check after it casts the key to a
    // blob, since length() of a text stops at the first NUL and would give 21 instead of 26.
    EXPECT_EQ(*c.query_int64("SELECT natural_key('img10.jpg') > natural_key('img2.jpg')"), 1);
    // The key keeps its NUL bytes: 'a' + 20 digits + NUL + '.jpg'.
    EXPECT_EQ(*c.query_int64("SELECT length(CAST(natural_key('a1.jpg') AS BLOB))"), 1 + 20 + 1 + 4);
    for (const char* bad :
         {"SELECT natural_key(NULL)", "SELECT natural_key(5)", "SELECT natural_key(x'ff')"}) {
        auto r = c.query_int64(bad);
        ASSERT_FALSE(r) << bad;
        // The code is compared whole here, without the mask: 1043 is 4 * 256 + 19, a constraint
        // error with its extended part. NULL, a number and a blob are refused and not turned into
        // some key, so a wrong argument cannot quietly become a sort position.
        EXPECT_EQ(r.error().sqlite_code(), 1043) << bad;
    }
}
