// The library figures the diagnostics report shows: each count reads its own
// table and leaves missing photos out where the report says so.

#include "index/library_figures.hpp"

#include <gtest/gtest.h>

#include "index/migrations.hpp"
#include "support/asset_rows.hpp"
#include "support/temp_dir.hpp"

using namespace tavrin;

// Reads the figures twice from one temporary library: once freshly opened, then after rows are
// written to the tables behind them. The photos mix kind, status and the two state columns, so
// leaving missing rows in would change the totals. The expected values are worked out by hand from
// those rows and compared by name.
TEST(LibraryFigures, EachFigureCountsItsOwnRows) {
    testkit::TempDir dir;
    auto c = index::open_library_db(dir.path() / "library.sqlite");
    ASSERT_TRUE(c) << c.error().display();
    index::Connection& conn = *c;
    auto exec = [&](const std::string& sql) { ASSERT_TRUE(conn.execute_batch(sql)) << sql; };

    // Empty: every figure is zero, the byte sum included.
    auto empty = index::read_library_figures(conn);
    ASSERT_TRUE(empty) << empty.error().display();
    // In SQL a SUM over no rows is NULL, unlike a COUNT, so an empty thumbs table is a case of its
    // own for the byte figure.
    EXPECT_EQ(empty->assets + empty->thumbs + empty->thumb_bytes + empty->roots, 0);

    struct Photo {
        const char* path;
        const char* kind;
        const char* status;
        int face_state, theme_state;
    };
    // Missing photos count only as missing, never as work left or failed.
    const Photo photos[] = {
        {"/lib/pending.jpg", "image", "ok", 0, 0},
        {"/lib/failed.mov", "video", "ok", 3, 3},
        {"/lib/gone.jpg", "image", "missing", 0, 3},
        {"/lib/done.jpg", "image", "ok", 1, 1},
        {"/lib/error.jpg", "image", "error", 3, 0},
    };
    std::vector<int64_t> ids;
    for (const Photo& p : photos) {
        testkit::AssetRow row;
        row.path = p.path;
        row.kind = p.kind;
        row.status = p.status;
        row.theme_state = p.theme_state;
        int64_t id = testkit::insert_asset(conn, row);
        ASSERT_TRUE(conn.execute("UPDATE assets SET face_state = ?1 WHERE id = ?2", p.face_state, id));
        // Ids are kept in the order of `photos`, so an index into one fits the other.
        ids.push_back(id);
    }
    exec("INSERT INTO roots (path, added_at) VALUES ('/lib', 0), ('/other', 0)");
    // Index 3 is /lib/done.jpg; reordering `photos` would hang the rows below on another photo.
    const int64_t done = ids[3];
    ASSERT_TRUE(conn.execute(
        "INSERT INTO asset_embeddings (asset_id, model, model_version, dim, vec, scale, created_at) "
        "VALUES (?1, 'm', 1, 1, x'01', 1.0, 0)",
        done));
    exec("INSERT INTO persons (id, created_at, updated_at) VALUES (1, 0, 0)");
    // Two faces of one person in one photo keep the faces figure (2) apart from persons (1).
    for (int i = 0; i < 2; ++i)
        ASSERT_TRUE(conn.execute(
            "INSERT INTO faces (asset_id, bbox_json, embedding, person_id, model, model_version, "
            "created_at) VALUES (?1, '[]', x'00', 1, 'm', 1, 0)",
            done));
    for (auto [variant, bytes] : {std::pair{"256", 100}, std::pair{"1024", 250}})
        ASSERT_TRUE(conn.execute(
            "INSERT INTO thumbs (asset_id, variant, cache_path, w, h, bytes, generated_at) "
            "VALUES (?1, ?2, '/c', 1, 1, ?3, 0)",
            done, variant, bytes));

    auto f = index::read_library_figures(conn);
    ASSERT_TRUE(f) << f.error().display();
    // State 0 counts as pending and 3 as failed. Faces: pending.jpg waits, failed.mov and
    // error.jpg failed. Themes: pending.jpg and error.jpg wait, failed.mov failed. gone.jpg would
    // raise face_pending to 2 and theme_failed to 2 if missing photos counted. The thumb bytes are
    // 100 + 250.
    const std::pair<const char*, std::pair<int64_t, int64_t>> want[] = {
        {"assets", {f->assets, 4}},
        {"videos", {f->videos, 1}},
        {"missing", {f->missing, 1}},
        {"roots", {f->roots, 2}},
        {"embedded", {f->embedded, 1}},
        {"faces", {f->faces, 2}},
        {"persons", {f->persons, 1}},
        {"face_pending", {f->face_pending, 1}},
        {"face_failed", {f->face_failed, 2}},
        {"theme_pending", {f->theme_pending, 2}},
        {"theme_failed", {f->theme_failed, 1}},
        {"thumbs", {f->thumbs, 2}},
        {"thumb_bytes", {f->thumb_bytes, 350}},
    };
    // EXPECT goes on after a mismatch, so one run names each wrong figure.
    for (const auto& [name, got_want] : want) EXPECT_EQ(got_want.first, got_want.second) << name;
}
