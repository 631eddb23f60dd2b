/*
 * Stores detected faces and tracks which assets have been probed for them. pending_face_assets
 * picks a batch of assets to probe, and replace_faces_batch writes the outcome with the probe
 * version, which takes those assets out of the next batch. face_index_counts derives progress from
 * the same two columns, face_state and face_probe_version, and reset_face_index clears them so
 * that probing starts again. The row lookups at the end serve single faces.
 */
#include "index/face_rows.hpp"

#include <sqlite3.h>

#include <bit>
#include <cstring>

#include <fmt/core.h>

#include "index/roots.hpp"
#include "index/row_reader.hpp"
#include "lib/kill_point.hpp"

namespace tavrin::index {

// An SQL condition pasted into both the progress count and the pending query, so that the two
// agree on which files are eligible. Names are lowered first: IMG_1.NEF yields nef and is left
// out. A NULL filename makes the condition NULL, which leaves the row out too.
const std::string_view kFaceRawFilter =
    "lower(substr(filename, instr(filename, '.') + 1)) NOT IN (\n"
    "    'nef','nrw','cr2','cr3','crw','arw','srf','sr2','raf','rw2','orf','pef',\n"
    "    'srw','rwl','mrw','3fr','mos','iiq','dcr','kdc','erf','mef','raw','mdc'\n"
    ")";

namespace {

constexpr const char* kFaceJoin = "JOIN assets a ON a.id = f.asset_id";

}  // namespace

Result<int64_t> face_count_query(Connection& conn, std::string_view sql) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    // SQLite treats an unbound parameter as NULL and would quietly return a wrong count, so a text
    // with parameters is refused before it runs.
    if (int want = sqlite3_bind_parameter_count(st->raw()); want != 0)
        return fail(AppError::database(
            0, fmt::format("wrong number of parameters: expected {}, got 0", want)));
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::database(0, "Query returned no rows"));
    return st->int64(0);
}

// A person whose faces lie solely on missing assets is not counted, though the row stays in
// persons.
Result<int64_t> count_persons(Connection& conn) {
    return face_count_query(conn,
                            "SELECT COUNT(*) FROM persons\n"
                            "          WHERE EXISTS (\n"
                            "            SELECT 1 FROM faces f JOIN assets a ON a.id = f.asset_id\n"
                            "            WHERE f.person_id = persons.id AND a.status <> 'missing'\n"
                            "          )");
}

// States 1 and 2 mean probed with and without faces, 3 means failed, as replace_faces_batch writes
// them. A state from another probe version falls in neither sum and so shows up as unprocessed.
Result<FaceIndexStats> face_index_counts(Connection& conn) {
    FaceIndexStats s;
    // One pass over the eligible rows gives all three asset counts.
    auto st = conn.prepare_cached(
        "SELECT COUNT(*),\n"
        "       COALESCE(SUM(face_state IN (1,2) AND face_probe_version = ?1), 0),\n"
        "       COALESCE(SUM(face_state = 3 AND face_probe_version = ?1), 0)\n"
        "  FROM assets WHERE status <> 'missing' AND kind IN ('image','live_pair') AND " +
        std::string(kFaceRawFilter));
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, kFaceProbeVersion); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (!*row) return fail(AppError::database(0, "Query returned no rows"));
    const int64_t total = st->int64(0), processed = st->int64(1), failed = st->int64(2);
    // The counts are already copied out, so the statement is let go here instead of staying open
    // on its row during the queries below.
    st = {};
    auto faces = face_count_query(
        conn,
        fmt::format("SELECT COUNT(*) FROM faces f {} WHERE a.status <> 'missing'", kFaceJoin));
    if (!faces) return fail(faces.error());
    auto unassigned = face_count_query(
        conn, fmt::format("SELECT COUNT(*) FROM faces f {}\n"
                          "             WHERE a.status <> 'missing' AND f.person_id IS NULL",
                          kFaceJoin));
    if (!unassigned) return fail(unassigned.error());
    auto persons = count_persons(conn);
    if (!persons) return fail(persons.error());
    s.total_assets = total;
    s.processed_assets = processed;
    s.failed_assets = failed;
    // With 100 eligible assets, 90 processed and 4 failed, 6 remain.
    s.unprocessed_assets = std::max<int64_t>(0, total - processed - failed);
    s.total_faces = *faces;
    s.unassigned_faces = *unassigned;
    s.total_persons = *persons;
    return s;
}

// An asset that failed under the current probe version is in state 3 and is not picked again; a
// new version brings it back. Assets whose outcome is not stored come up again in the next call,
// since the query keeps no position.
Result<std::vector<FaceBatchRow>> pending_face_assets(Connection& conn,
                                                      std::span<const std::string> offline) {
    std::string sql =
        "SELECT id, width, height FROM assets\n"
        "         WHERE status <> 'missing'\n"
        "           AND kind IN ('image','live_pair')\n"
        "           AND (face_state = 0 OR face_probe_version <> ?2)\n"
        "           AND " +
        std::string(kFaceRawFilter);
    // The folder bounds are parameters, never text of the statement.
    for (std::size_t i = 0; i < offline.size(); ++i)
        sql +=
            fmt::format("\n           AND NOT (path >= ?{} AND path < ?{})", 3 + 2 * i, 4 + 2 * i);
    sql += "\n         ORDER BY id\n         LIMIT ?1";
    // The text grows with the number of offline folders, so such a statement is prepared on its
    // own and does not push others out of the small cache.
    auto st = offline.empty() ? conn.prepare_cached(sql) : conn.prepare(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, kFaceBatchSize); !b) return fail(b.error());
    if (auto b = st->bind(2, kFaceProbeVersion); !b) return fail(b.error());
    // Each folder takes two parameters after the fixed ?1 and ?2: the first gets ?3 and ?4, the
    // second ?5 and ?6. The numbers must match those written into the text above.
    for (std::size_t i = 0; i < offline.size(); ++i) {
        auto [lo, hi] = folder_prefix_range(offline[i]);
        if (auto b = st->bind(int(3 + 2 * i), lo); !b) return fail(b.error());
        if (auto b = st->bind(int(4 + 2 * i), hi); !b) return fail(b.error());
    }
    std::vector<FaceBatchRow> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        RowReader r(*st);
        FaceBatchRow row{r.i64(0), r.opt_i32(1), r.opt_i32(2)};
        if (!r.ok()) return fail(AppError::database(0, "Invalid column type in face batch row"));
        rows.push_back(row);
    }
    return rows;
}

// Writes four bytes per float, lowest byte first, whatever the byte order of the machine: 1.0 is
// 0x3F800000 and becomes 00 00 80 3F.
std::vector<uint8_t> f32_blob(std::span<const float> v) {
    std::vector<uint8_t> out(v.size() * 4);
    for (std::size_t i = 0; i < v.size(); ++i) {
        uint32_t bits = std::bit_cast<uint32_t>(v[i]);
        for (int b = 0; b < 4; ++b) out[i * 4 + b] = uint8_t(bits >> (8 * b));
    }
    return out;
}

// The inverse of f32_blob. A length that is not a multiple of 4 gives an empty vector, the same as
// an empty blob: 8 bytes make two floats, 10 bytes none.
std::vector<float> f32_from_blob(std::span<const uint8_t> blob) {
    if (blob.empty() || blob.size() % 4 != 0) return {};
    std::vector<float> out(blob.size() / 4);
    for (std::size_t i = 0; i < out.size(); ++i) {
        uint32_t bits = 0;
        for (int b = 0; b < 4; ++b) bits |= uint32_t(blob[i * 4 + b]) << (8 * b);
        out[i] = std::bit_cast<float>(bits);
    }
    return out;
}

Status replace_faces_batch(Connection& conn, std::span<const FaceStoreEntry> entries, int64_t now) {
    if (entries.empty()) return {};
    return with_transaction(conn, [&]() -> Status {
        for (const auto& e : entries) {
            // The old faces go first, so probing an asset again does not double them. Their
            // person_id goes with them, as the new rows are inserted without one.
            if (auto r = conn.execute("DELETE FROM faces WHERE asset_id = ?1", e.asset_id); !r)
                return fail(r.error());
            // State 3 stands when the entry has no face list at all, a failed probe; an empty list
            // gives 2, a filled one 1. A failed probe has still removed the earlier faces.
            int64_t state = 3;
            if (e.faces) {
                state = e.faces->empty() ? 2 : 1;
                for (const auto& f : *e.faces) {
                    auto blob = f32_blob(f.embedding);
                    auto r = conn.execute(
                        "INSERT INTO faces\n"
                        "                       (asset_id, bbox_json, embedding, quality, model, "
                        "model_version, created_at)\n"
                        "                     VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)",
                        e.asset_id, f.bbox_json, Blob{blob.data(), blob.size()}, double(f.score),
                        kFaceModelName, kFaceModelVersion, now);
                    if (!r) return fail(r.error());
                }
            }
            // State and version are written together: with the state alone, pending_face_assets
            // would go on returning an asset whose version is out of date.
            if (auto r = conn.execute(
                    "UPDATE assets SET face_state = ?1, face_probe_version = ?2 WHERE id = ?3",
                    state, kFaceProbeVersion, e.asset_id);
                !r)
                return fail(r.error());
            // A stop here must leave the whole batch unwritten.
            kill_point("faces-store-asset");
        }
        return {};
    });
}

// The three statements succeed or roll back together, so no asset is left marked as probed after
// its faces are gone.
Status reset_face_index(Connection& conn) {
    return with_transaction(conn, [&]() -> Status {
        for (const char* sql : {"DELETE FROM faces", "DELETE FROM persons",
                                "UPDATE assets SET face_state = 0, face_probe_version = 0"})
            if (auto r = conn.execute(sql); !r) return fail(r.error());
        return {};
    });
}

namespace {

// with_mtime tells which column order the query uses. When true the columns are asset id, mtime
// and box, and the face id is taken from the argument; when false they are face id, asset id and
// box, and mtime keeps its default. The flag and the SELECT must change together. No row gives an
// empty optional, not an error.
Result<std::optional<FaceImageRow>> read_face_row(Connection& conn, std::string_view sql,
                                                  int64_t face_id, bool with_mtime) {
    auto st = conn.prepare_cached(sql);
    if (!st) return fail(st.error());
    if (auto b = st->bind(1, face_id); !b) return fail(b.error());
    auto has = st->step();
    if (!has) return fail(has.error());
    if (!*has) return std::optional<FaceImageRow>{};
    RowReader r(*st);
    FaceImageRow row;
    if (with_mtime) {
        row.face_id = face_id;
        row.asset_id = r.i64(0);
        row.mtime = r.i64(1);
        row.bbox_json = r.text(2);
    } else {
        row.face_id = r.i64(0);
        row.asset_id = r.i64(1);
        row.bbox_json = r.text(2);
    }
    if (!r.ok()) return fail(AppError::database(0, "Invalid column type in face row"));
    return std::optional<FaceImageRow>(std::move(row));
}

}  // namespace

// An unknown face and a face on a missing asset both give nullopt, here and in face_image_row.
Result<std::optional<FaceImageRow>> face_tag_row(Connection& conn, int64_t face_id) {
    return read_face_row(conn,
                         "SELECT f.asset_id, a.mtime, f.bbox_json\n"
                         "               FROM faces f JOIN assets a ON a.id = f.asset_id\n"
                         "              WHERE f.id = ?1 AND a.status <> 'missing'",
                         face_id, true);
}

Result<std::optional<FaceImageRow>> face_image_row(Connection& conn, int64_t face_id) {
    return read_face_row(conn,
                         "SELECT f.id, f.asset_id, f.bbox_json\n"
                         "             FROM faces f\n"
                         "             JOIN assets a ON a.id = f.asset_id\n"
                         "             WHERE f.id = ?1 AND a.status <> 'missing'",
                         face_id, false);
}

}  // namespace tavrin::index
