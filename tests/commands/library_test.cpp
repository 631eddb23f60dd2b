/*
 * Checks the library commands and the sort-key refresh against a real database schema, with rows
 * seeded as SQL text. Each test that needs a database builds its own RecordingApp, fills it
 * through exec and asset, then calls the command directly with the app's context and inspects the
 * returned JSON. Several checks compare the dumped text, so key order and null spelling count as
 * part of the result. The cursor parsing test needs no app, and the sort-key test calls the index
 * layer on the connection itself.
 */
#include "index/app_state.hpp"
#include "commands/library.hpp"

#include <gtest/gtest.h>

#include "index/sort_keys.hpp"
#include "support/recording_app.hpp"
#include "support/json_value.hpp"

using namespace tavrin;
using namespace tavrin::commands;
using tavrin::index::GalleryCursor;
using tavrin::testkit::RecordingApp;

namespace {

// ASSERT_TRUE leaves only this helper, not the test that called it: after a bad statement the test
// runs on, and its later checks may fail as a consequence. The failing SQL is printed with the
// assertion.
void exec(RecordingApp& app, const std::string& sql) {
    auto db = app.db();
    ASSERT_TRUE(db->execute_batch(sql)) << sql;
}

// Columns every test row needs; the rest take their defaults.
std::string asset(int id, const std::string& extra_cols = "", const std::string& extra_vals = "") {
    // Both extras are pasted in as raw SQL, so each must begin with a comma and they must list the
    // same number of items, with text values carrying their own quotes: ", status" pairs with ",
    // 'missing'". The closing semicolon lets several results be joined into one batch.
    return "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at" +
           extra_cols + ") VALUES (" + std::to_string(id) + ", '/lib/" + std::to_string(id) +
           ".jpg', '" + std::to_string(id) + ".jpg', 10, 1, 0, 0" + extra_vals + ");";
}

// Keeps the order of the page, so comparing the result checks sorting as well as membership.
std::vector<int64_t> ids_of(const Json& page) {
    std::vector<int64_t> out;
    for (const auto& r : page.at("rows")) out.push_back(r.at("id").get<int64_t>());
    return out;
}

}  // namespace

// With no rows, every sum and count must come out as 0 rather than null, and the source list as an
// empty array.
TEST(LibraryStats, EmptyLibrary) {
    RecordingApp app;
    auto r = library_stats(app.context());
    ASSERT_TRUE(r) << r.error().debug();
    EXPECT_EQ(r->dump(),
              R"({"total":0,"ok":0,"error":0,"missing":0,"images":0,"videos":0,"livePairs":0,)"
              R"("videoBytes":0,"unplayableVideos":0,"withGps":0,"trustedDate":0,"favorites":0,)"
              R"("byDateSource":[],"listedVideos":0,"listedVideoBytes":0,"listedUnplayableVideos":0})");
}

TEST(LibraryStats, CountsAndTrustedDates) {
    RecordingApp app;
    // A missing favourite with a trusted date counts everywhere but in favorites
    // and byDateSource.
    exec(app, asset(1, ", status, favorite, captured_at_local, date_source",
                    ", 'missing', 1, 100, 'exif_original'"));
    {
        auto r = library_stats(app.context());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->at("total"), 1);
        EXPECT_EQ(r->at("missing"), 1);
        EXPECT_EQ(r->at("images"), 1);
        EXPECT_EQ(r->at("trustedDate"), 1);
        EXPECT_EQ(r->at("favorites"), 0);
        EXPECT_EQ(r->at("byDateSource"), Json::array());
    }
    // The size updates come after the inserts because asset gives each row size 10. Row 4 has a
    // latitude without a longitude, so it must not count as located.
    exec(app, asset(2, ", kind, video_playable", ", 'video', 0") +
                  asset(3, ", kind, video_playable, gps_lat, gps_lon", ", 'video', 1, 1.0, 2.0") +
                  asset(4, ", kind, status, gps_lat", ", 'live_pair', 'error', 1.0") +
                  // a corrected date before 1970 is not trusted
                  asset(5, ", captured_at_local, date_source_custom", ", -5, 'user_override'") +
                  asset(6, ", captured_at_local, date_source_custom, favorite",
                        ", 0, 'user_override', 1") +
                  asset(7, ", captured_at_local, date_source", ", 7, 'exif_original'") +
                  asset(8, ", captured_at_local, date_source", ", 7, 'exif_digitized'") +
                  // a video in the Trash: a video of the statistics, none of the Videos list
                  asset(9, ", kind, status, video_playable", ", 'video', 'missing', 0") +
                  "UPDATE assets SET size = 1000 WHERE id = 2; UPDATE assets SET size = 2500 WHERE "
                  "id = 3; UPDATE assets SET size = 9000 WHERE id = 9;");
    auto r = library_stats(app.context());
    ASSERT_TRUE(r);
    // With row 1 still present, videoBytes is 1000 + 2500 + 9000 = 12500, while the listed videos
    // leave out missing row 9 and give 3500. The trusted dates are rows 1, 6 and 7: a corrected
    // date of exactly 0 passes, -5 does not, and neither does exif_digitized.
    EXPECT_EQ(r->dump(),
              R"({"total":9,"ok":6,"error":1,"missing":2,"images":5,"videos":3,"livePairs":1,)"
              R"("videoBytes":12500,"unplayableVideos":2,"withGps":1,"trustedDate":3,)"
              R"("favorites":1,"byDateSource":[{"source":"exif_original","count":1},)"
              R"({"source":"user_override","count":1}],)"
              R"("listedVideos":2,"listedVideoBytes":3500,"listedUnplayableVideos":1})");
    // The kinds add up to the whole, as the states do.
    EXPECT_EQ(r->at("images").get<int64_t>() + r->at("videos").get<int64_t>() +
                  r->at("livePairs").get<int64_t>(),
              r->at("total").get<int64_t>());

    // Comes last because the counts above need a usable database; from here the command must
    // return the error instead of a result.
    app.state()->db.poison();
    EXPECT_EQ(library_stats(app.context()).error(),
              AppError::internal("数据库连接状态异常，请重启应用"));
}

TEST(AssetsQuery, KeysetPages) {
    RecordingApp app;
    // Rows 1 and 2 share a date to force a tie, 3 and 5 have none, and missing row 6 would lead
    // the gallery by its date if it were not left out.
    exec(app, asset(1, ", captured_at_local", ", 100") + asset(2, ", captured_at_local", ", 100") +
                  asset(3) + asset(4, ", captured_at_local", ", 50") + asset(5) +
                  asset(6, ", status, captured_at_local", ", 'missing', 500"));

    auto first = assets_query(app.context(), std::nullopt, 2);
    ASSERT_TRUE(first) << first.error().debug();
    EXPECT_EQ(ids_of(*first), (std::vector<int64_t>{2, 1}));
    // The cursor names the last row returned, not the next one. It needs the id because the date
    // 100 alone could not tell row 1 from row 2.
    EXPECT_EQ(first->at("nextCursor").dump(), R"({"capturedAtLocal":100,"id":1})");
    EXPECT_EQ(first->at("total"), 5);
    EXPECT_EQ(first->at("rows")[0].dump(),
              R"({"id":2,"filename":"2.jpg","path":"/lib/2.jpg","capturedAtLocal":100,)"
              R"("dateSource":"file_modified","kind":"image","status":"ok","mtime":1})");

    // This page crosses from dated to undated rows: 4 has the last date, then 5 precedes 3 because
    // ids run downwards.
    auto second = assets_query(app.context(), GalleryCursor{100, 1}, 2);
    ASSERT_TRUE(second);
    EXPECT_EQ(ids_of(*second), (std::vector<int64_t>{4, 5}));
    EXPECT_EQ(second->at("nextCursor").dump(), R"({"capturedAtLocal":null,"id":5})");
    // The total comes with the first page only; a request with a cursor gets null.
    EXPECT_TRUE(second->at("total").is_null());

    auto third = assets_query(app.context(), GalleryCursor{std::nullopt, 5}, 2);
    ASSERT_TRUE(third);
    EXPECT_EQ(ids_of(*third), std::vector<int64_t>{3});
    EXPECT_TRUE(third->at("nextCursor").is_null());

    // A page that ends exactly at the last row has no cursor.
    auto all = assets_query(app.context(), std::nullopt, 5);
    ASSERT_TRUE(all);
    EXPECT_EQ(ids_of(*all), (std::vector<int64_t>{2, 1, 4, 5, 3}));
    EXPECT_TRUE(all->at("nextCursor").is_null());
}

TEST(AssetsQuery, PageSizeLimits) {
    RecordingApp app;
    // 600 rows exceed the largest page of 500, so each case below leaves rows over and must return
    // a cursor.
    exec(app,
         "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 600) "
         "INSERT INTO assets (id, path, filename, size, mtime, created_at, updated_at) "
         "SELECT i, '/lib/' || i, 'f', 1, 1, 0, 0 FROM n");
    struct Case {
        std::optional<int64_t> limit;
        std::size_t rows;
    };
    // Limits below 1 are raised to 1, 10000 is cut to 500, and an absent limit gives 120.
    for (const Case& c : {Case{0, 1}, Case{-3, 1}, Case{10000, 500}, Case{std::nullopt, 120}}) {
        auto r = assets_query(app.context(), std::nullopt, c.limit);
        ASSERT_TRUE(r);
        EXPECT_EQ(r->at("rows").size(), c.rows) << c.limit.value_or(-999);
        EXPECT_FALSE(r->at("nextCursor").is_null());
    }
}

TEST(AssetsQuery, CursorArgument) {
    using Out = std::optional<GalleryCursor>;
    // The outer dereference unwraps the parse result; the optional inside it is empty for null,
    // meaning the first page.
    EXPECT_EQ(*gallery_cursor_from_json(testkit::json_of("null")), Out{});
    EXPECT_EQ(*gallery_cursor_from_json(testkit::json_of(R"({"capturedAtLocal":100,"id":1,"x":true})")),
              Out(GalleryCursor{100, 1}));
    EXPECT_EQ(*gallery_cursor_from_json(testkit::json_of(R"({"id":5})")), Out(GalleryCursor{std::nullopt, 5}));
    // The array form is positional, date first and then id, and needs exactly two items.
    EXPECT_EQ(*gallery_cursor_from_json(testkit::json_of("[null, 5]")), Out(GalleryCursor{std::nullopt, 5}));
    EXPECT_EQ(*gallery_cursor_from_json(testkit::json_of("[7, 5]")), Out(GalleryCursor{7, 5}));

    EXPECT_EQ(gallery_cursor_from_json(testkit::json_of(R"({"capturedAtLocal":1})")).error(),
              "missing field `id`");
    EXPECT_EQ(gallery_cursor_from_json(testkit::json_of(R"({"id":1,"id":2})")).error(),
              "duplicate field `id`");
    EXPECT_FALSE(gallery_cursor_from_json(testkit::json_of("[1]")));
    EXPECT_FALSE(gallery_cursor_from_json(testkit::json_of("[1, 2, 3]")));
    EXPECT_FALSE(gallery_cursor_from_json(testkit::json_of(R"({"id":1.5})")));
    EXPECT_FALSE(gallery_cursor_from_json(testkit::json_of(R"("x")")));
}

TEST(SortKeys, ZoneChangeRewritesOnlyFallbackKeys) {
    RecordingApp app;
    exec(app, asset(1, ", captured_at_local", ", 100000") +
                  asset(2, ", captured_at_local, captured_at_utc", ", 100000, 70000") + asset(3));
    auto db = app.db();
    // A null column reads as nullopt, so the pair tells an absent key or offset from a zero one.
    auto key = [&](int id) {
        auto st = db->prepare("SELECT sort_key, sort_offset_min FROM assets WHERE id = ?1");
        EXPECT_TRUE(st->bind(1, id));
        EXPECT_TRUE(*st->step());
        return std::make_pair(st->opt_int64(0), st->opt_int64(1));
    };
    using P = std::pair<std::optional<int64_t>, std::optional<int64_t>>;

    // First start after the migration: every dated row gets its key.
    EXPECT_EQ(*index::refresh_sort_keys(*db, 480), 2);
    // The offset is in minutes and the key in seconds: 480 * 60 = 28800, giving 71200. The offset
    // is stored beside the key only when the key was derived from it, so row 2, which has a UTC
    // time, keeps null there.
    EXPECT_EQ(key(1), P(100000 - 28800, 480));
    EXPECT_EQ(key(2), P(70000, std::nullopt));
    EXPECT_EQ(key(3), P(std::nullopt, std::nullopt));
    EXPECT_EQ(db->query_int64("SELECT offset_min FROM sort_state")->value(), 480);

    // Same zone: nothing to write.
    EXPECT_EQ(*index::refresh_sort_keys(*db, 480), 0);

    // UTC+8 to UTC+9: only the row without a UTC time moves.
    EXPECT_EQ(*index::refresh_sort_keys(*db, 540), 1);
    EXPECT_EQ(key(1), P(100000 - 32400, 540));
    EXPECT_EQ(key(2), P(70000, std::nullopt));

    // Unknown offset: the local time is the key.
    EXPECT_EQ(*index::refresh_sort_keys(*db, std::nullopt), 1);
    EXPECT_EQ(key(1), P(100000, std::nullopt));
    // The outer result still holds a value here; it is the stored offset that is null.
    EXPECT_FALSE(db->query_int64("SELECT offset_min FROM sort_state")->has_value());
}
