#include "index/library_queries.hpp"

#include <fmt/core.h>
#include <sqlite3.h>

namespace tavrin::index {

using namespace domain;

const std::string& trusted_date_condition() {
    static const std::string condition = fmt::format("captured_at_local >= 0 AND {} IN ({})",
                                                     "COALESCE(date_source_custom, date_source)",
                                                     "'exif_original', 'user_override'");
    return condition;
}

Result<LibraryStats> query_library_stats(Connection& conn) {
    LibraryStats s;
    {
        const std::string sql = fmt::format(
            "SELECT COUNT(*), "
            "COALESCE(SUM(status = 'ok'), 0), "
            "COALESCE(SUM(status = 'error'), 0), "
            "COALESCE(SUM(status = 'missing'), 0), "
            "COALESCE(SUM(kind = 'image'), 0), "
            "COALESCE(SUM(kind = 'video'), 0), "
            "COALESCE(SUM(kind = 'live_pair'), 0), "
            "COALESCE(SUM(CASE WHEN kind = 'video' THEN size ELSE 0 END), 0), "
            "COALESCE(SUM(kind = 'video' AND video_playable = 0), 0), "
            "COALESCE(SUM(gps_lat IS NOT NULL AND gps_lon IS NOT NULL), 0), "
            "COALESCE(SUM({}), 0), "
            "COALESCE(SUM(favorite = 1 AND status <> 'missing'), 0) "
            "FROM assets",
            trusted_date_condition());
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) return fail(AppError::database(SQLITE_DONE, "Query returned no rows"));
        int64_t* slots[] = {&s.total,      &s.ok,           &s.error,
                            &s.missing,    &s.images,       &s.videos,
                            &s.live_pairs, &s.video_bytes,  &s.unplayable_videos,
                            &s.with_gps,   &s.trusted_date, &s.favorites};
        for (int i = 0; i < 12; ++i) *slots[i] = st->int64(i);
    }
    {
        const std::string sql = fmt::format(
            "SELECT COALESCE(date_source_custom, date_source) AS source, COUNT(*) FROM assets "
            "WHERE status <> 'missing' AND {} GROUP BY source ORDER BY source",
            trusted_date_condition());
        auto st = conn.prepare_cached(sql);
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            if (sqlite3_column_type(st->raw(), 0) != SQLITE_TEXT ||
                sqlite3_column_type(st->raw(), 1) != SQLITE_INTEGER)
                return fail(AppError::database(SQLITE_MISMATCH, "Invalid column type"));
            s.by_date_source.emplace_back(parse_date_source(st->text(0)), st->int64(1));
        }
    }
    return s;
}

namespace {

constexpr const char* kGalleryColumns =
    "id, filename, path, captured_at_local, COALESCE(date_source_custom, date_source), kind, "
    "status, mtime";
constexpr const char* kGalleryOrder = "ORDER BY captured_at_local DESC, id DESC";

Result<GalleryRow> read_gallery_row(const Statement& st) {
    auto type = [&](int col) { return sqlite3_column_type(st.raw(), col); };
    const bool ok = type(0) == SQLITE_INTEGER && type(1) == SQLITE_TEXT && type(2) == SQLITE_TEXT &&
                    (type(3) == SQLITE_INTEGER || type(3) == SQLITE_NULL) &&
                    type(4) == SQLITE_TEXT && type(5) == SQLITE_TEXT && type(6) == SQLITE_TEXT &&
                    type(7) == SQLITE_INTEGER;
    if (!ok) return fail(AppError::database(SQLITE_MISMATCH, "Invalid column type"));
    GalleryRow r;
    r.id = st.int64(0);
    r.filename = st.text(1);
    r.path = st.text(2);
    r.captured_at_local = st.opt_int64(3);
    r.date_source = parse_date_source(st.text(4));
    r.kind = parse_asset_kind(st.text(5));
    r.status = parse_asset_status(st.text(6));
    r.mtime = st.int64(7);
    return r;
}

}  // namespace

Result<GalleryPage> gallery_page(Connection& conn, const std::optional<GalleryCursor>& cursor,
                                 int64_t page_size) {
    const int64_t fetch = page_size + 1;
    Result<Statement> st = fail(AppError::internal("unreachable"));
    if (!cursor) {
        st = conn.prepare_cached(
            fmt::format("SELECT {} FROM assets WHERE status <> 'missing' {} LIMIT ?1",
                        kGalleryColumns, kGalleryOrder));
        if (st) {
            if (auto b = st->bind_all(fetch); !b) return fail(b.error());
        }
    } else if (cursor->captured_at_local) {
        st = conn.prepare_cached(fmt::format(
            "SELECT {} FROM assets WHERE status <> 'missing' AND (captured_at_local < ?1 OR "
            "(captured_at_local = ?1 AND id < ?2) OR captured_at_local IS NULL) {} LIMIT ?3",
            kGalleryColumns, kGalleryOrder));
        if (st) {
            if (auto b = st->bind_all(*cursor->captured_at_local, cursor->id, fetch); !b)
                return fail(b.error());
        }
    } else {
        st = conn.prepare_cached(
            fmt::format("SELECT {} FROM assets WHERE status <> 'missing' AND captured_at_local IS "
                        "NULL AND id < ?1 {} LIMIT ?2",
                        kGalleryColumns, kGalleryOrder));
        if (st) {
            if (auto b = st->bind_all(cursor->id, fetch); !b) return fail(b.error());
        }
    }
    if (!st) return fail(st.error());

    GalleryPage page;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        auto row = read_gallery_row(*st);
        if (!row) return fail(row.error());
        page.rows.push_back(std::move(*row));
    }
    if (static_cast<int64_t>(page.rows.size()) > page_size) {
        page.rows.resize(static_cast<std::size_t>(page_size));
        const auto& last = page.rows.back();
        page.next_cursor = GalleryCursor{last.captured_at_local, last.id};
    }
    if (!cursor) {
        auto total = conn.query_int64("SELECT COUNT(*) FROM assets WHERE status <> 'missing'");
        if (!total) return fail(total.error());
        page.total = total->value_or(0);
    }
    return page;
}

}  // namespace tavrin::index
