/*
 * Reads persons and faces from the database for display and changes nothing. The two paged queries
 * share one scheme: clamp the limit, fetch one row beyond it, drop that row and build the next
 * cursor from the last row kept. Their cursors hold sort keys rather than offsets, so each WHERE
 * condition must agree with its ORDER BY. Both leave out faces on photos marked missing, while the
 * per-photo query applies no such filter. Optional columns pass through small helpers that supply
 * defaults.
 */
#include "index/person_pages.hpp"

#include <algorithm>

#include "domain/face_box.hpp"
#include "lib/unicode.hpp"

namespace tavrin::index {

namespace person_pages_impl {
namespace {

// Absent or unparseable text yields the default box, so a bad box does not cost the caller the
// whole face row.
domain::FaceRect rect_of(const std::optional<std::string>& text) {
    domain::FaceRect r;
    if (text)
        if (auto parsed = domain::parse_face_rect(*text)) r = *parsed;
    return r;
}

// A NULL quality reads as 0.
float confidence(const Statement& st, int col) {
    return static_cast<float>(st.opt_real(col).value_or(0.0));
}

}  // namespace
}  // namespace person_pages_impl

using namespace person_pages_impl;

// For example, "5%_a" becomes "%5\%\_a%". The backslashes count as escapes only because the query
// in persons_page declares ESCAPE '\'; the two must change together.
std::string like_contains_pattern(std::string_view text) {
    std::string out = "%";
    for (char c : text) {
        if (c == '\\' || c == '%' || c == '_') out += '\\';
        out += c;
    }
    out += '%';
    return out;
}

Result<PersonsPage> persons_page(Connection& conn, const PersonPageRequest& request) {
    // No limit gives 100, 0 gives 1 and 500 gives 200. A size of at least 1 also keeps back()
    // valid after the extra row is popped below.
    const int64_t size = std::clamp<int64_t>(request.limit.value_or(100), 1, 200);
    const std::string search(request.search ? trim_unicode(*request.search) : std::string_view());
    // Counts are computed from the faces here, and a person left with no present photo drops out.
    // An empty search, including one that was only whitespace, switches the name filter off
    // through ?1 = ''; otherwise an unnamed person compares as '' and cannot match.
    std::string sql =
        "SELECT id, name, face_count, photo_count, cover_face_id FROM (\n"
        "  SELECT p.id, p.name, p.cover_face_id,\n"
        "    (SELECT COUNT(*) FROM faces f JOIN assets a ON a.id = f.asset_id\n"
        "      WHERE f.person_id = p.id AND a.status <> 'missing') AS face_count,\n"
        "    (SELECT COUNT(DISTINCT f.asset_id) FROM faces f JOIN assets a ON a.id = f.asset_id\n"
        "      WHERE f.person_id = p.id AND a.status <> 'missing') AS photo_count\n"
        "  FROM persons p)\n"
        "WHERE photo_count > 0 AND (?1 = '' OR COALESCE(name, '') LIKE ?2 ESCAPE '\\' COLLATE "
        "NOCASE)";
    // Mirrors the mixed sort order: after a row with 12 photos and id 7 come persons with 12
    // photos and an id above 7, then those with fewer photos.
    if (request.cursor) sql += " AND (photo_count < ?3 OR (photo_count = ?3 AND id > ?4))";
    sql += request.cursor ? " ORDER BY photo_count DESC, id ASC LIMIT ?5"
                          : " ORDER BY photo_count DESC, id ASC LIMIT ?3";
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(search, like_contains_pattern(search)); !b) return fail(b.error());
    // The LIMIT placeholder is ?3 without a cursor and ?5 with one, so this index must follow the
    // SQL built above.
    int next = 3;
    if (request.cursor) {
        if (auto b = st->bind(3, request.cursor->photo_count); !b) return fail(b.error());
        if (auto b = st->bind(4, request.cursor->id); !b) return fail(b.error());
        next = 5;
    }
    if (auto b = st->bind(next, size + 1); !b) return fail(b.error());
    PersonsPage out;
    for (;;) {
        auto has = st->step();
        if (!has || !*has) break;
        if (st->is_null(0)) continue;
        out.persons.push_back({.id = st->int64(0),
                               .name = st->opt_text(1),
                               .face_count = st->int64(2),
                               .photo_count = st->int64(3),
                               .cover_face_id = st->opt_int64(4)});
    }
    // With a size of 100, row 101 only proves that more follow. The cursor comes from row 100, so
    // the next page begins with the dropped row.
    if (static_cast<int64_t>(out.persons.size()) > size) {
        out.persons.pop_back();
        const PersonListRow& last = out.persons.back();
        out.next_cursor = PersonCursor{last.photo_count, last.id};
    }
    return out;
}

Result<FacesPage> faces_page(Connection& conn, std::optional<int64_t> person_id,
                             std::optional<int64_t> cursor, std::optional<int64_t> limit) {
    const int64_t size = std::clamp<int64_t>(limit.value_or(200), 1, 500);
    // Without this lookup an unknown person would look like one with an empty page.
    if (person_id) {
        auto exists =
            conn.query_int64("SELECT EXISTS(SELECT 1 FROM persons WHERE id = ?1)", *person_id);
        if (!exists) return fail(exists.error());
        if (!exists->value_or(0)) return fail(AppError::not_found("人物不存在"));
    }
    // The person takes ?1 in the first form and shifts cursor and limit up by one, so the bind
    // order below has to match the form chosen.
    const std::string sql =
        person_id
            ? "SELECT f.id, f.asset_id, f.quality, f.bbox_json, a.filename\n"
              "  FROM faces f JOIN assets a ON a.id = f.asset_id\n"
              " WHERE a.status <> 'missing' AND f.person_id = ?1 AND (?2 IS NULL OR f.id < ?2)\n"
              " ORDER BY f.id DESC LIMIT ?3"
            : "SELECT f.id, f.asset_id, f.quality, f.bbox_json, a.filename\n"
              "  FROM faces f JOIN assets a ON a.id = f.asset_id\n"
              " WHERE a.status <> 'missing' AND f.person_id IS NULL AND (?1 IS NULL OR f.id < ?1)\n"
              " ORDER BY f.id DESC LIMIT ?2";
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    Status b =
        person_id ? st->bind_all(*person_id, cursor, size + 1) : st->bind_all(cursor, size + 1);
    if (!b) return fail(b.error());
    FacesPage out;
    for (;;) {
        auto has = st->step();
        if (!has || !*has) break;
        if (st->is_null(0) || st->is_null(1)) continue;
        out.faces.push_back({.id = st->int64(0),
                             .asset_id = st->int64(1),
                             .confidence = confidence(*st, 2),
                             .rect = rect_of(st->opt_text(3)),
                             .filename = st->opt_text(4)});
    }
    // With a size of 2 and ids 9, 7, 4, the page holds 9 and 7 and the cursor is 7; the strict
    // f.id < 7 then resumes at 4.
    if (static_cast<int64_t>(out.faces.size()) > size) {
        out.faces.pop_back();
        out.next_cursor = out.faces.back().id;
    }
    return out;
}

// The LEFT JOIN keeps faces that belong to nobody, with no person name. Equal qualities fall back
// to id for a stable order, and a photo without faces gives an empty list, not an error.
Result<std::vector<AssetFaceRow>> faces_for_asset(Connection& conn, int64_t asset_id) {
    auto st = conn.prepare(
        "SELECT f.id, f.asset_id, f.person_id, p.name, f.quality, f.bbox_json\n"
        "  FROM faces f LEFT JOIN persons p ON p.id = f.person_id\n"
        " WHERE f.asset_id = ?1 ORDER BY f.quality DESC, f.id ASC");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, asset_id); !b) return fail(b.error());
    std::vector<AssetFaceRow> rows;
    for (;;) {
        auto has = st->step();
        if (!has || !*has) break;
        if (st->is_null(0)) continue;
        rows.push_back({.id = st->int64(0),
                        .asset_id = st->int64(1),
                        .person_id = st->opt_int64(2),
                        .person_name = st->opt_text(3),
                        .confidence = confidence(*st, 4),
                        .rect = rect_of(st->opt_text(5))});
    }
    return rows;
}

}  // namespace tavrin::index
