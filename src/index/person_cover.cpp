/*
 * Reads a person's chosen cover and the faces that can stand in for it. A caller takes the cover
 * id first, then checks it with the second lookup, because the stored id alone does not show that
 * the face is still this person's or that its photo is present.
 */
#include "index/person_cover.hpp"

namespace tavrin::index {

Result<std::optional<int64_t>> person_cover_face_id(Connection& conn, int64_t person_id) {
    auto st = conn.prepare_cached("SELECT cover_face_id FROM persons WHERE id = ?1");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, person_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return fail(AppError::not_found("人物不存在"));
    // Null here means no cover was chosen, which is a success; a person without a row has already
    // failed above.
    std::optional<int64_t> cover = st->opt_int64(0);
    (void)st->reset();
    return cover;
}

Result<std::optional<PersonFace>> person_face(Connection& conn, int64_t person_id, int64_t face_id) {
    auto st = conn.prepare_cached(
        "SELECT f.id, f.asset_id, f.bbox_json\n             FROM faces f\n             JOIN "
        "assets a ON a.id = f.asset_id\n             WHERE f.id = ?1 AND f.person_id = ?2 AND "
        "a.status <> 'missing'");
    if (!st) return fail(st.error());
    if (auto b = st->bind_all(face_id, person_id); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return std::optional<PersonFace>{};
    // The query does not read the quality, so it stays 0 here even for a face that has one.
    std::optional<PersonFace> face(PersonFace{st->int64(0), st->int64(1), st->text(2), 0});
    (void)st->reset();
    return face;
}

Result<std::vector<PersonFace>> person_best_faces(Connection& conn, int64_t person_id) {
    auto st = conn.prepare_cached(
        "SELECT f.id, f.asset_id, f.bbox_json, f.quality\n         FROM faces f\n         JOIN "
        "assets a ON a.id = f.asset_id\n         WHERE f.person_id = ?1 AND a.status <> "
        "'missing'\n         ORDER BY f.quality DESC, f.id ASC\n         LIMIT 64");
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, person_id); !b) return fail(b.error());
    std::vector<PersonFace> out;
    for (;;) {
        auto row = st->step();
        if (!row) return fail(row.error());
        if (!*row) break;
        // These rows are dropped after the LIMIT has been applied, so fewer than 64 faces may come
        // back although more exist.
        if (st->is_null(0) || st->is_null(1) || st->is_null(2)) continue;
        out.push_back(PersonFace{st->int64(0), st->int64(1), st->text(2), st->opt_real(3).value_or(0.0)});
    }
    return out;
}

}  // namespace tavrin::index
