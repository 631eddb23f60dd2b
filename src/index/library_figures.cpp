/*
 * Reads the library's totals as one SQL count or sum per field, run in turn on the caller's
 * connection. The first query to fail ends the read with its error, so a partly filled record is
 * never returned. The queries are separate statements: the figures agree with one another only if
 * no write becomes visible between them.
 */
#include "index/library_figures.hpp"

namespace tavrin::index {

namespace {

// An empty answer is an error like a failed query, so a returned 0 was really read from the
// database.
Result<int64_t> figure(Connection& conn, std::string_view sql) {
    auto v = conn.query_int64(sql);
    if (!v) return fail(v.error());
    if (!*v) return fail(AppError::database(1, "计数查询没有结果"));
    return **v;
}

}  // namespace

Result<LibraryFigures> read_library_figures(Connection& conn) {
    LibraryFigures f;
    struct Q {
        int64_t* into;
        const char* sql;
    };
    // The pointers lead into the local `f`, so the table must not outlive it. SUM over no rows is
    // NULL, which COALESCE turns into 0 for an empty thumbs table.
    const Q queries[] = {
        {&f.assets, "SELECT COUNT(*) FROM assets WHERE status <> 'missing'"},
        {&f.videos, "SELECT COUNT(*) FROM assets WHERE status <> 'missing' AND kind = 'video'"},
        {&f.missing, "SELECT COUNT(*) FROM assets WHERE status = 'missing'"},
        {&f.roots, "SELECT COUNT(*) FROM roots"},
        {&f.embedded, "SELECT COUNT(*) FROM asset_embeddings"},
        {&f.faces, "SELECT COUNT(*) FROM faces"},
        {&f.persons, "SELECT COUNT(*) FROM persons"},
        {&f.face_pending, "SELECT COUNT(*) FROM assets WHERE face_state = 0 AND status <> 'missing'"},
        {&f.face_failed, "SELECT COUNT(*) FROM assets WHERE face_state = 3 AND status <> 'missing'"},
        {&f.theme_pending, "SELECT COUNT(*) FROM assets WHERE theme_state = 0 AND status <> 'missing'"},
        {&f.theme_failed, "SELECT COUNT(*) FROM assets WHERE theme_state = 3 AND status <> 'missing'"},
        {&f.thumbs, "SELECT COUNT(*) FROM thumbs"},
        {&f.thumb_bytes, "SELECT COALESCE(SUM(bytes), 0) FROM thumbs"},
    };
    for (const Q& q : queries) {
        auto n = figure(conn, q.sql);
        if (!n) return fail(n.error());
        *q.into = *n;
    }
    return f;
}

}  // namespace tavrin::index
