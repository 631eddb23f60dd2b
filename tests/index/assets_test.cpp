/*
 * Checks upsert_batch, which writes probe results into the assets table, one row per path, against
 * a real library database. Whether size and mtime match the stored row decides the outcome: an
 * unchanged file keeps what was derived from it, a changed one loses it, and the user's own marks
 * and date corrections survive both. The same call computes the sort key from the offset in
 * sort_state, restores marks archived in detached_marks and keeps the text indexes up to date. A
 * batch is written whole or not at all. The last test compares one large batch with the same
 * records written singly.
 */
#include "index/assets.hpp"

#include <fmt/core.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "domain/natural.hpp"
#include "index/bulk_fill.hpp"
#include "index/migrations.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;
using namespace tavrin::index;
using domain::ProbeResult;
using tavrin::domain::AssetKind;
using tavrin::domain::AssetStatus;
using tavrin::domain::DateSource;

namespace {

// Gives each test a fresh library and short helpers. Most tests follow one pattern: upsert a
// record, alter the row with plain SQL as other parts of the program or the user might, upsert
// again, then look at what is left.
class UpsertTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto c = open_library_db(dir_ / "library.sqlite");
        ASSERT_TRUE(c) << c.error().debug();
        conn_ = std::move(*c);
    }

    // A dated photo with no UTC time, zone offset or position; tests add those where they matter.
    // The defaults for size and mtime make two calls with the same path an unchanged file, and
    // passing another value for either makes it a changed one. The filename is what follows the
    // last slash, so "/lib/a.jpg" gives "a.jpg".
    static ProbeResult photo(const std::string& path, int64_t size = 1000, int64_t mtime = 50) {
        ProbeResult r;
        r.path = path;
        r.filename = path.substr(path.rfind('/') + 1);
        r.volume_id = "2049";
        r.size = size;
        r.mtime = mtime;
        r.captured_at_local = 1000000;
        r.date_source = DateSource::ExifOriginal;
        r.width = 4000;
        r.height = 3000;
        r.orientation = 1;
        r.camera_make = "Canon";
        r.iso = 200;
        r.f_number = 2.8;
        return r;
    }

    // Returns the count reported for the batch, or -1 after recording a test failure. Tests that
    // expect a refusal call upsert_batch directly instead.
    int64_t upsert(std::vector<ProbeResult> batch, int64_t now) {
        auto n = upsert_batch(conn_, batch, now);
        EXPECT_TRUE(n) << n.error().debug();
        return n.value_or(-1);
    }

    // An empty optional stands for a NULL as well as for a query that failed, but the failure is
    // also recorded against the test.
    std::optional<int64_t> int_of(const std::string& sql) {
        auto v = conn_.query_int64(sql);
        EXPECT_TRUE(v) << sql;
        return v ? *v : std::nullopt;
    }
    // No row and a NULL both come back as an empty optional, so a test that must tell them apart
    // has to count rows too.
    std::optional<std::string> text_of(const std::string& sql) {
        auto st = conn_.prepare(sql);
        EXPECT_TRUE(st) << sql;
        if (!*st->step()) return std::nullopt;
        return st->opt_text(0);
    }
    // Returns void because ASSERT_TRUE needs that. A failure leaves only this helper and is
    // recorded; the calling test runs on.
    void exec(const std::string& sql) { ASSERT_TRUE(conn_.execute_batch(sql)) << sql; }

    // Members are destroyed in reverse order, so the connection below is closed before the folder
    // object goes.
    testkit::TempDir dir_;
    Connection conn_;
};

}  // namespace

TEST_F(UpsertTest, NewRowTakesTheRecordAndTheDefaults) {
    EXPECT_EQ(upsert({photo("/lib/IMG_0010.jpg")}, 777), 1);
    auto st = conn_.prepare(
        "SELECT created_at, updated_at, probe_version, favorite, cull_state, sort_name, "
        "volume_id, iso, f_number, camera_make, camera_model, date_source, tags, place_version, "
        "has_audio, video_playable, tz_source, mime FROM assets WHERE path = '/lib/IMG_0010.jpg'");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 777);
    EXPECT_EQ(st->int64(1), 777);
    EXPECT_EQ(st->int64(2), PROBE_VERSION);
    EXPECT_EQ(st->int64(3), 0);
    EXPECT_EQ(st->int64(4), 0);
    EXPECT_EQ(st->text(5), domain::natural_sort_key("IMG_0010.jpg"));
    EXPECT_EQ(st->text(6), "2049");
    EXPECT_EQ(st->int64(7), 200);
    EXPECT_DOUBLE_EQ(st->real(8), 2.8);
    EXPECT_EQ(st->text(9), "Canon");
    // What the probe left unset is stored as NULL, not as an empty text or a zero; the columns
    // checked below that do hold "" or 0 have such defaults instead.
    EXPECT_TRUE(st->is_null(10));
    EXPECT_EQ(st->text(11), "exif_original");
    EXPECT_EQ(st->text(12), "");
    EXPECT_EQ(st->int64(13), 0);
    EXPECT_EQ(st->int64(14), 0);
    EXPECT_EQ(st->int64(15), 0);
    EXPECT_TRUE(st->is_null(16));
    EXPECT_TRUE(st->is_null(17));
}

TEST_F(UpsertTest, UnchangedFileKeepsDerivedDataAndChangedFileLosesIt) {
    upsert({photo("/lib/a.jpg")}, 100);
    const int64_t id = *int_of("SELECT id FROM assets");
    // Fills the row with two kinds of data that must fare differently: results computed from the
    // file (hashes, place, face and theme states, a faces row) and the user's own marks
    // (favourite, cull state, place override, tags). The status is set to missing to see whether
    // the next upsert clears it.
    auto seed_derived = [&] {
        exec(
            "UPDATE assets SET content_hash = 'h', phash = 42, phash_version = 2, "
            "place_city = 'Paris', place_country = 'FR', place_version = 5, face_state = 1, "
            "face_probe_version = 3, theme_state = 1, theme_probe_version = 2, favorite = 1, "
            "cull_state = 2, cull_state_at = 9, place_override = 'Home', tags = 'x', "
            "status = 'missing'");
        exec(
            fmt::format("INSERT INTO faces (asset_id, bbox_json, embedding, model, model_version, "
                        "created_at) VALUES ({}, '[]', x'00', 'm', 1, 1)",
                        id));
    };
    seed_derived();

    // Same size and mtime.
    upsert({photo("/lib/a.jpg")}, 200);
    EXPECT_EQ(text_of("SELECT content_hash FROM assets"), "h");
    EXPECT_EQ(int_of("SELECT phash FROM assets"), 42);
    EXPECT_EQ(text_of("SELECT place_city FROM assets"), "Paris");
    EXPECT_EQ(int_of("SELECT place_version FROM assets"), 5);
    // Both states were seeded as 1, so a sum of 2 means that neither was reset.
    EXPECT_EQ(int_of("SELECT face_state + theme_state FROM assets"), 2);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM faces"), 1);
    EXPECT_EQ(int_of("SELECT updated_at FROM assets"), 200);
    EXPECT_EQ(int_of("SELECT created_at FROM assets"), 100);
    EXPECT_EQ(text_of("SELECT status FROM assets"), "ok");  // seen again

    // A new mtime.
    upsert({photo("/lib/a.jpg", 1000, 51)}, 300);
    auto st = conn_.prepare(
        "SELECT content_hash, phash, place_city, place_country, place_version, phash_version, "
        "face_state, face_probe_version, theme_state, theme_probe_version, favorite, cull_state, "
        "cull_state_at, place_override, tags, id, mtime FROM assets");
    ASSERT_TRUE(*st->step());
    // Hashes and place names become NULL, while the versions and states checked next go back to 0,
    // the value a new row has for its place version.
    for (int col : {0, 1, 2, 3}) EXPECT_TRUE(st->is_null(col)) << col;
    for (int col : {4, 5, 6, 7, 8, 9}) EXPECT_EQ(st->int64(col), 0) << col;
    EXPECT_EQ(st->int64(10), 1);
    EXPECT_EQ(st->int64(11), 2);
    EXPECT_EQ(st->int64(12), 9);
    EXPECT_EQ(st->text(13), "Home");
    EXPECT_EQ(st->text(14), "x");
    // The same id shows that the row was updated in place and not deleted and inserted again,
    // which would break references from other tables.
    EXPECT_EQ(st->int64(15), id);
    EXPECT_EQ(st->int64(16), 51);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM faces"), 0);
}

// A file written again where it was taken (a date or a turn written into it)
// keeps the place named from its position; a position moved or gone asks again.
TEST_F(UpsertTest, AChangedFileKeepsThePlaceOfItsUnchangedPosition) {
    // One rewrite of a located file: the position found in the new version, and whether the place
    // name should survive it.
    struct Case {
        const char* what;
        std::optional<double> lat, lon;
        bool kept;
    };
    const Case cases[] = {
        {"same position", 39.9042, 116.4074, true},
        {"moved", 39.9042, 116.5, false},
        {"position gone", std::nullopt, std::nullopt, false},
    };
    int64_t mtime = 50;
    for (const Case& c : cases) {
        // Each case starts by putting the photo back at the first position under an mtime not used
        // before. The values run 50 and 51, then 52 and 53, then 54 and 55, so both upserts of a
        // case after the first meet a changed file and no case leans on the one before.
        auto located = photo("/lib/IMG_0272.jpg", 1000, mtime);
        located.gps_lat = 39.9042;
        located.gps_lon = 116.4074;
        upsert({located}, 100);
        exec("UPDATE assets SET place_city = '北京', place_country = 'CN', place_version = 1, "
             "content_hash = 'h'");
        auto written = photo("/lib/IMG_0272.jpg", 1200, ++mtime);
        written.gps_lat = c.lat;
        written.gps_lon = c.lon;
        upsert({written}, 200);
        EXPECT_EQ(text_of("SELECT place_city FROM assets"),
                  c.kept ? std::optional<std::string>("北京") : std::nullopt)
            << c.what;
        EXPECT_EQ(text_of("SELECT place_country FROM assets"),
                  c.kept ? std::optional<std::string>("CN") : std::nullopt)
            << c.what;
        // The version follows the names: kept at 1 with them, or back to 0 when they are dropped.
        EXPECT_EQ(int_of("SELECT place_version FROM assets"), c.kept ? 1 : 0) << c.what;
        // What the bytes gave is derived again all the same.
        EXPECT_EQ(text_of("SELECT content_hash FROM assets"), std::nullopt) << c.what;
        ++mtime;
    }
}

TEST_F(UpsertTest, CorrectedDatesSurviveAndDriveTheSortKey) {
    exec("UPDATE sort_state SET offset_min = 60");
    upsert({photo("/lib/a.jpg")}, 100);
    // Imitates a date corrected by the user: a local time with no zone and no UTC time, marked by
    // date_source_custom. That mark is what protects the date columns in the upsert below.
    exec(
        "UPDATE assets SET captured_at_local = 5000, tz_offset_min = NULL, "
        "captured_at_utc = NULL, date_source_custom = 'user_override'");
    // Size and mtime both differ, so this is a changed file, and its record brings other values
    // for the UTC time, the zone and the date source. None of the three may replace the corrected
    // date.
    auto p = photo("/lib/a.jpg", 2000, 99);
    p.captured_at_utc = 7777;
    p.tz_offset_min = 120;
    p.date_source = DateSource::FileName;
    upsert({p}, 200);
    auto st = conn_.prepare(
        "SELECT captured_at_local, tz_offset_min, captured_at_utc, date_source, sort_key, "
        "sort_offset_min, date_source_custom, size FROM assets");
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 5000);
    EXPECT_TRUE(st->is_null(1));
    EXPECT_TRUE(st->is_null(2));
    EXPECT_EQ(st->text(3), "exif_original");
    // With no UTC time, the key is the corrected local time less the stored offset of 60 minutes:
    // 5000 - 3600 = 1400.
    EXPECT_EQ(st->int64(4), 5000 - 3600);
    EXPECT_EQ(st->int64(5), 60);
    EXPECT_EQ(st->text(6), "user_override");
    // The new size shows that the rest of the record was written and only the date columns were
    // held back.
    EXPECT_EQ(st->int64(7), 2000);
}

TEST_F(UpsertTest, FailedVideoProbeKeepsTheLastGoodFacts) {
    ProbeResult v = photo("/lib/clip.mp4");
    v.kind = AssetKind::Video;
    v.mime = "video/mp4";
    v.duration_ms = 12000;
    v.video_codec = "h264";
    v.audio_codec = "aac";
    v.video_fps = 30.0;
    v.video_rotation = 90;
    v.has_audio = true;
    v.video_playable = true;
    v.tz_source = domain::TzSource::Metadata;
    v.video_probe_version = 1;
    upsert({v}, 100);

    // Size and mtime are those of the first record, but every video fact is left at its default,
    // as after a probe that could not read the clip. An unchanged file must not lose known facts
    // to such a record.
    ProbeResult failed = photo("/lib/clip.mp4");
    failed.kind = AssetKind::Video;
    failed.mime = "video/mp4";
    upsert({failed}, 200);
    const char* facts =
        "SELECT duration_ms, video_codec, audio_codec, video_fps, video_rotation, has_audio, "
        "video_playable, tz_source, video_probe_version FROM assets";
    auto st = conn_.prepare(facts);
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 12000);
    EXPECT_EQ(st->text(1), "h264");
    EXPECT_EQ(st->text(2), "aac");
    EXPECT_DOUBLE_EQ(st->real(3), 30.0);
    EXPECT_EQ(st->int64(4), 90);
    EXPECT_EQ(st->int64(5), 1);
    EXPECT_EQ(st->int64(6), 1);
    EXPECT_EQ(st->text(7), "metadata");
    EXPECT_EQ(st->int64(8), 1);

    // Changed file: the failed probe's blanks win, and its version too.
    failed.mtime = 60;
    upsert({failed}, 300);
    st = conn_.prepare(facts);
    ASSERT_TRUE(*st->step());
    EXPECT_TRUE(st->is_null(0));
    EXPECT_EQ(st->int64(6), 0);
    EXPECT_TRUE(st->is_null(7));
    EXPECT_EQ(st->int64(8), 0);
}

// The key is the UTC time where there is one, else the local time less the stored offset, else
// NULL. sort_offset_min records the offset only when it was used, which tells rows that depend on
// it from rows that do not.
TEST_F(UpsertTest, SortKeyUsesTheStoredOffset) {
    exec("UPDATE sort_state SET offset_min = 480");
    auto local_only = photo("/lib/a.jpg");
    local_only.captured_at_local = 100000;
    auto with_utc = photo("/lib/b.jpg");
    with_utc.captured_at_utc = 55555;
    auto undated = photo("/lib/c.jpg");
    undated.captured_at_local.reset();
    upsert({local_only, with_utc, undated}, 1);
    auto st = conn_.prepare("SELECT sort_key, sort_offset_min FROM assets ORDER BY path");
    ASSERT_TRUE(*st->step());
    // 480 minutes are 28800 seconds, so the key is 71200.
    EXPECT_EQ(st->int64(0), 100000 - 28800);
    EXPECT_EQ(st->int64(1), 480);
    ASSERT_TRUE(*st->step());
    // This record also has a local time, the 1000000 from photo(), but the UTC time wins and no
    // offset is noted.
    EXPECT_EQ(st->int64(0), 55555);
    EXPECT_TRUE(st->is_null(1));
    ASSERT_TRUE(*st->step());
    EXPECT_TRUE(st->is_null(0));
    EXPECT_TRUE(st->is_null(1));

    // Without a stored offset the local time is the key.
    exec("UPDATE sort_state SET offset_min = NULL");
    local_only.mtime = 77;
    upsert({local_only}, 2);
    EXPECT_EQ(int_of("SELECT sort_key FROM assets WHERE path = '/lib/a.jpg'"), 100000);
    EXPECT_EQ(int_of("SELECT sort_offset_min FROM assets WHERE path = '/lib/a.jpg'"), std::nullopt);

    // An offset that is not a 32-bit integer fails the batch.
    exec("UPDATE sort_state SET offset_min = 4294967296");
    EXPECT_FALSE(upsert_batch(conn_, std::vector<ProbeResult>{photo("/lib/d.jpg")}, 3));
    // Still the three rows from before: nothing of /lib/d.jpg was written.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM assets"), 3);
}

// Marks kept by path after their row was gone return when a file at that path is indexed again,
// and are then deleted from detached_marks. The three archived rows cover a corrected date, a
// favourite without one, and a path that is not in the batch.
TEST_F(UpsertTest, ArchivedMarksComeBackOnce) {
    exec("UPDATE sort_state SET offset_min = 0");
    exec(
        "INSERT INTO detached_marks (path, favorite, cull_state, cull_state_at, "
        "captured_at_local, tz_offset_min, captured_at_utc, date_source_custom, place_override, "
        "detached_at) VALUES "
        "('/lib/fav.jpg', 1, 3, 44, 111, 60, 111 - 3600, 'user_override', 'Rome', 9), "
        "('/lib/plain.jpg', 1, 0, NULL, 222, NULL, NULL, NULL, NULL, 9), "
        "('/lib/elsewhere.jpg', 1, 0, NULL, NULL, NULL, NULL, NULL, NULL, 9)");
    auto fav = photo("/lib/fav.jpg");
    auto plain = photo("/lib/plain.jpg");
    upsert({fav, plain, photo("/lib/new.jpg")}, 500);

    auto st = conn_.prepare(
        "SELECT favorite, cull_state, cull_state_at, captured_at_local, tz_offset_min, "
        "captured_at_utc, date_source_custom, place_override, sort_key, sort_offset_min, "
        "updated_at FROM assets WHERE path = ?1");
    ASSERT_TRUE(st->bind(1, "/lib/fav.jpg"));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 1);
    EXPECT_EQ(st->int64(1), 3);
    EXPECT_EQ(st->int64(2), 44);
    EXPECT_EQ(st->int64(3), 111);
    EXPECT_EQ(st->int64(4), 60);
    EXPECT_EQ(st->int64(5), 111 - 3600);
    EXPECT_EQ(st->text(6), "user_override");
    EXPECT_EQ(st->text(7), "Rome");
    // The restored UTC time, 111 - 3600 = -3489, drives the key in place of the probed date, so no
    // offset is recorded.
    EXPECT_EQ(st->int64(8), 111 - 3600);
    EXPECT_TRUE(st->is_null(9));
    EXPECT_EQ(st->int64(10), 500);
    // SQLite refuses to bind to a statement that has been stepped and not reset.
    ASSERT_TRUE(st->reset());

    // Only a favourite was archived: the probed capture time stays.
    ASSERT_TRUE(st->bind(1, "/lib/plain.jpg"));
    ASSERT_TRUE(*st->step());
    EXPECT_EQ(st->int64(0), 1);
    // The archived row does hold a local time of 222, but without date_source_custom it is no
    // correction, so the probed 1000000 stands.
    EXPECT_EQ(st->int64(3), 1000000);
    EXPECT_TRUE(st->is_null(6));
    EXPECT_EQ(st->int64(8), 1000000);
    EXPECT_EQ(st->int64(9), 0);

    // The two marks that were restored are gone, and the one whose path was not in the batch waits
    // on.
    EXPECT_EQ(text_of("SELECT group_concat(path) FROM detached_marks"), "/lib/elsewhere.jpg");
    EXPECT_EQ(int_of("SELECT favorite FROM assets WHERE path = '/lib/new.jpg'"), 0);

    // A later re-upsert restores nothing more and keeps the marks.
    exec("UPDATE assets SET favorite = 0 WHERE path = '/lib/plain.jpg'");
    upsert({plain}, 600);
    EXPECT_EQ(int_of("SELECT favorite FROM assets WHERE path = '/lib/plain.jpg'"), 0);
}

TEST_F(UpsertTest, ARejectedRecordRollsBackTheWholeBatch) {
    exec("INSERT INTO detached_marks (path, favorite, detached_at) VALUES ('/lib/a.jpg', 1, 1)");
    auto bad = photo("/lib/b.jpg");
    bad.date_source = DateSource::UserOverride;
    // The good record comes first and has an archived mark to take back, so the rollback must undo
    // both its row and the removal of its mark.
    auto r = upsert_batch(conn_, std::vector<ProbeResult>{photo("/lib/a.jpg"), bad}, 1);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), ErrorKind::Database);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM assets"), 0);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM detached_marks"), 1);
    // The cached statement works again afterwards.
    EXPECT_EQ(upsert({photo("/lib/a.jpg")}, 2), 1);
    // The retry restores the mark and uses it up, which the failed batch was not allowed to do.
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM detached_marks"), 0);
}

// SQLite refuses BEGIN inside an open transaction, so an empty batch that began its own would
// return an error here.
TEST_F(UpsertTest, EmptyBatchTouchesNothing) {
    exec("BEGIN");  // a transaction of the caller's: an empty batch must not begin its own
    auto r = upsert_batch(conn_, std::span<const ProbeResult>{}, 1);
    ASSERT_TRUE(r);
    EXPECT_EQ(*r, 0);
    // Succeeds only while the caller's transaction is still open, so the empty batch did not end
    // it either.
    exec("ROLLBACK");
}

// New rows reach both text indexes with the batch that writes them, a changed
// file's city leaves them, and both stay whole; while a scan has the text
// indexes behind, its batches leave that to it.
TEST_F(UpsertTest, TheTextIndexesFollowEachBatch) {
    // Counts the rows of a full-text table that match the term. The inner double quotes make it a
    // phrase, without which the slash in a term such as new/c would be read as query syntax.
    auto found = [&](const std::string& table, const std::string& term) {
        return int_of("SELECT COUNT(*) FROM " + table + " WHERE " + table + " MATCH '\"" + term +
                      "\"'")
            .value_or(-1);
    };
    // Asks SQLite to check each full-text index. The command is written as an INSERT into the
    // column named like the table; it adds no row and fails if the index is damaged.
    auto whole = [&] {
        for (std::string table : {"assets_fts", "assets_place_fts"})
            EXPECT_TRUE(conn_.execute_batch("INSERT INTO " + table + "(" + table +
                                            ") VALUES('integrity-check')"))
                << table;
    };
    upsert({photo("/lib/trip/a.jpg"), photo("/lib/trip/b.jpg")}, 100);
    exec("UPDATE assets SET place_city = 'Bergen' WHERE filename IN ('a.jpg', 'b.jpg')");
    // Only a.jpg differs, by its size of 1001; b.jpg is unchanged and keeps its city, and c.jpg is
    // new.
    upsert({photo("/lib/trip/a.jpg", 1001), photo("/lib/trip/b.jpg"), photo("/lib/new/c.jpg")}, 200);
    EXPECT_EQ(found("assets_fts", "trip"), 2);
    EXPECT_EQ(found("assets_fts", "new/c"), 1);
    EXPECT_EQ(found("assets_place_fts", "Bergen"), 1);  // a.jpg changed: its city went
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM fts_behind"), 0);
    whole();

    // A scan that noted the text indexes behind tells them itself.
    {
        auto begin = conn_.execute_batch("BEGIN");
        ASSERT_TRUE(begin);
        // The first call in a scan returns true and later ones false for as long as the note
        // stands.
        ASSERT_TRUE(*note_text_indexes_behind(conn_));
        EXPECT_FALSE(*note_text_indexes_behind(conn_));  // noted already
        ASSERT_TRUE(conn_.execute_batch("COMMIT"));
    }
    upsert({photo("/lib/new/d.jpg"), photo("/lib/trip/b.jpg", 1002)}, 300);
    // While the note stands, a new row is stored in assets but left out of the text index until
    // catch_up_text_indexes adds it and clears the note.
    EXPECT_EQ(found("assets_fts", "new/d"), 0);
    EXPECT_EQ(found("assets_place_fts", "Bergen"), 0);  // b.jpg changed, below the note
    ASSERT_TRUE(catch_up_text_indexes(conn_, false));
    EXPECT_EQ(found("assets_fts", "new/d"), 1);
    EXPECT_EQ(int_of("SELECT COUNT(*) FROM fts_behind"), 0);
    whole();
}

// The rows must not depend on how records are grouped into batches. The fields vary with different
// remainders of i so that many mixes of set and unset values occur, and a column mixed up or
// carried over between rows would show.
TEST(UpsertRows, ABatchWritesEachRowAsItsOwnStatementWould) {
    // Records that fill every field in turn; a path twice in the batch, and paths
    // already indexed, unchanged or changed on disk, with derived data to keep or
    // drop.
    std::vector<ProbeResult> batch;
    for (int i = 0; i < 85; ++i) {
        ProbeResult r;
        const int j = i % 81;  // the last four paths come again
        // Records 81 to 84 repeat the paths of records 0 to 3 with other contents. /lib/0/0.mov,
        // for one, comes first as a video of size 1000 and again as an image of size 1081, so the
        // batch must let the later record update the earlier one.
        r.path = fmt::format("/lib/{}/{}.{}", j % 4, j, j % 5 ? "jpg" : "mov");
        r.filename = r.path.substr(r.path.rfind('/') + 1);
        r.volume_id = i % 2 ? "2049" : "2050";
        r.size = 1000 + i;
        r.mtime = 50 + i % 3;
        if (i % 6) r.captured_at_local = 1'600'000'000 + i * 3600;
        if (i % 4 == 1) r.tz_offset_min = 60 * (i % 7) - 180;
        if (i % 4 == 1 && r.captured_at_local) r.captured_at_utc = *r.captured_at_local - 3600;
        // The cast relies on the order of the enumerators. The first four must not include
        // UserOverride, since a record carrying it is refused and would fail the whole batch.
        r.date_source = static_cast<DateSource>(i % 4);
        if (i % 3 == 0) {
            r.gps_lat = i * 0.5;
            r.gps_lon = -i * 0.25;
        }
        r.width = 4000 + i;
        r.height = 3000;
        // For odd i the remainder is 1, 3, 5 or 7, so the values are 2, 4, 6 and 8; the even
        // records leave the field unset.
        if (i % 2) r.orientation = static_cast<uint16_t>(1 + i % 8);
        // Multiples of 5 are videos, other multiples of 7 are live pairs and the rest are images:
        // 35 is a video, 7 a live pair, 8 an image.
        r.kind = i % 5 ? (i % 7 ? AssetKind::Image : AssetKind::LivePair) : AssetKind::Video;
        if (r.kind == AssetKind::LivePair) {
            r.live_motion_path = r.path + ".mp4";
            r.live_motion_offset = i * 10;
            r.live_motion_length = i * 100;
        }
        r.camera_make = i % 3 ? "Canon" : "Nikon";
        if (i % 2) r.camera_model = fmt::format("M{}", i);
        if (i % 5 == 2) r.lens_make = "Sigma";
        if (i % 5 == 3) r.lens_model = "35mm";
        r.f_number = 1.4 + i;
        if (i % 2) r.exposure_time_s = 1.0 / (i + 1);
        r.iso = 100 + i;
        r.focal_length_mm = 24.5;
        if (i % 3) r.focal_length_35mm = 35;
        if (i % 4) r.exposure_bias_ev = -0.7;
        r.exposure_program = i % 8;
        if (i % 2) r.metering_mode = 5;
        r.white_balance = i % 2;
        r.flash = i % 16;
        if (i % 3) r.color_space = 1;
        if (i % 5 == 1) r.software = "Editor";
        if (i % 6 == 1) r.artist = "A";
        if (i % 7 == 1) r.copyright = "C";
        if (i % 8 == 1) r.body_serial = "S1";
        r.mime = r.kind == AssetKind::Video ? "video/quicktime" : "image/jpeg";
        // Only videos with an odd i carry facts. The even ones, such as 10 and 20, look like
        // failed probes and exercise the rule that keeps or drops earlier facts.
        if (r.kind == AssetKind::Video && i % 2) {
            r.duration_ms = 1000 * i;
            r.video_codec = "h264";
            r.audio_codec = "aac";
            r.video_fps = 29.97;
            r.video_rotation = 90;
            r.has_audio = true;
            r.video_playable = true;
            r.video_probe_version = 2;
        }
        if (i % 4 == 2) r.tz_source = static_cast<domain::TzSource>(i % 3);
        if (i % 9 == 4) {
            r.status = AssetStatus::Error;
            r.error_note = "bad";
            r.error_code = "E1";
            r.error_detail = "detail";
        }
        batch.push_back(std::move(r));
    }

    // Two libraries with the same rows, the batch written whole into one and one
    // record at a time into the other.
    testkit::TempDir dir;
    std::string tables[2];
    for (int whole = 0; whole < 2; ++whole) {
        auto c = open_library_db(dir / fmt::format("library{}.sqlite", whole));
        ASSERT_TRUE(c) << c.error().debug();
        // Records 10 to 29 are indexed beforehand, so the main batch mixes updates with inserts.
        std::vector<ProbeResult> earlier(batch.begin() + 10, batch.begin() + 30);
        // Every second earlier record gets an mtime from 57 to 59, while the batch has 50 to 52.
        // The main batch thus finds records 10, 12 and so on to 28 changed on disk, and 11 to 29
        // unchanged.
        for (std::size_t k = 0; k < earlier.size(); k += 2) earlier[k].mtime += 7;
        ASSERT_TRUE(upsert_batch(*c, earlier, 10));
        // Gives the earlier rows derived data to keep or lose, and every third id a corrected
        // date, so that the rules of the tests above are all at work within one batch.
        ASSERT_TRUE(c->execute_batch(
            "UPDATE assets SET content_hash = 'h', place_city = 'Paris', face_state = 1, "
            "date_source_custom = CASE WHEN id % 3 = 0 THEN 'user_override' END, "
            "captured_at_local = CASE WHEN id % 3 = 0 THEN 5 ELSE captured_at_local END, "
            "video_probe_version = 3, duration_ms = 7, video_playable = 1"));
        // Rows without a UTC time now get a key 7200 seconds below their local time: record 7,
        // taken at 1600025200, sorts at 1600018000.
        ASSERT_TRUE(c->execute_batch("UPDATE sort_state SET offset_min = 120"));
        if (whole) {
            auto n = upsert_batch(*c, batch, 20);
            ASSERT_TRUE(n) << n.error().debug();
        } else {
            // A span over a single record makes each call a batch of its own, which is the
            // reference the whole batch is measured against.
            for (const auto& r : batch) ASSERT_TRUE(upsert_batch(*c, std::span(&r, 1), 20));
        }
        // The ids are part of the compared text, so both ways must also create new rows in the
        // same order.
        auto st = c->prepare("SELECT * FROM assets ORDER BY id");
        ASSERT_TRUE(st);
        while (*st->step())
            for (int col = 0; col < sqlite3_column_count(st->raw()); ++col) {
                const auto* text = sqlite3_column_text(st->raw(), col);
                // The column's type is written beside its text because a NULL and an empty text
                // would otherwise look the same.
                tables[whole] += fmt::format("{}:{}:{}|", sqlite3_column_name(st->raw(), col),
                                             sqlite3_column_type(st->raw(), col),
                                             text ? reinterpret_cast<const char*>(text) : "");
            }
        // The library's running counts are compared as well, since a batch could write correct
        // rows and still count a repeated path twice.
        tables[whole] += fmt::format(
            "\ncounts {}",
            c->query_int64("SELECT SUM(n * 7 + bytes) FROM library_counts")->value_or(0));
    }
    EXPECT_FALSE(tables[0].empty());
    EXPECT_EQ(tables[0], tables[1]);
}
