/*
 * Writes the outcome of a clustering run into the faces and persons tables while keeping person
 * ids stable from one run to the next. Rows and labels are joined by position, so the labels must
 * be computed over the rows exactly as they were loaded. The old links from face to person are
 * read first, because the transaction begins by clearing them. Each cluster then updates the
 * person it inherits or inserts a new one, and cleanup and the final counts run last, once the
 * links are in place.
 */
#include "index/person_writeback.hpp"

#include <map>
#include <optional>
#include <unordered_map>

#include "domain/face_vectors.hpp"
#include "lib/kill_point.hpp"
#include "lib/time.hpp"

namespace tavrin::index {

// Pinned faces are left out of the result, so they cast no vote later. A skipped row takes up no
// position, so an index into the result is not an index into the query's rows.
Result<std::vector<ClusterRow>> load_cluster_embeddings(Connection& conn) {
    auto st = conn.prepare(
        "SELECT f.id, f.asset_id, f.embedding\n           FROM faces f JOIN assets a ON a.id = "
        "f.asset_id\n          WHERE a.status <> 'missing'\n            AND f.person_locked = 0\n "
        "         ORDER BY f.id");
    if (!st) return fail(st.error());
    std::vector<ClusterRow> rows;
    for (;;) {
        auto has = st->step();
        if (!has) return fail(has.error());
        if (!*has) break;
        if (st->is_null(0) || st->is_null(1)) continue;
        auto blob = st->blob(2);
        auto vec = domain::f32_from_blob(blob);
        if (!vec) continue;
        rows.push_back(ClusterRow{st->int64(0), st->int64(1), std::move(*vec)});
    }
    return rows;
}

namespace {

// The cluster that holds a person at the moment and the votes it won it with, kept so that a
// stronger cluster can evict it.
struct Claim {
    std::size_t cluster;
    int64_t votes;
};

// The person each cluster carries over, or none for a new person.
std::vector<std::optional<int64_t>> choose_persons(
    const std::vector<std::vector<std::size_t>>& clusters, std::span<const ClusterRow> rows,
    const std::unordered_map<int64_t, int64_t>& old_person) {
    std::vector<std::optional<int64_t>> chosen(clusters.size());
    std::map<int64_t, Claim> claims;
    for (std::size_t c = 0; c < clusters.size(); ++c) {
        std::map<int64_t, int64_t> votes;  // ascending person id: ties go to the smaller
        for (std::size_t pos : clusters[c]) {
            auto it = old_person.find(rows[pos].face_id);
            // A face that had no person casts no vote, so a cluster made only of new faces ends
            // without a candidate.
            if (it != old_person.end()) ++votes[it->second];
        }
        std::optional<int64_t> candidate;
        int64_t most = 0;
        for (auto [person, count] : votes)
            if (count > most) most = count, candidate = person;
        if (!candidate || most < 2) continue;
        // A person goes to one cluster at most. If cluster 0 holds person 7 with 3 votes and
        // cluster 1 comes with 5, cluster 0 is reset to a new person and cluster 1 takes 7; at 3
        // against 3 the earlier cluster keeps it. The loser is not offered its second-best person.
        auto claim = claims.find(*candidate);
        if (claim == claims.end()) {
            claims.emplace(*candidate, Claim{c, most});
            chosen[c] = candidate;
        } else if (most > claim->second.votes) {
            chosen[claim->second.cluster].reset();
            claim->second = Claim{c, most};
            chosen[c] = candidate;
        }
    }
    return chosen;
}

}  // namespace

Result<uint64_t> rebuild_persons(Connection& conn, std::span<const ClusterRow> rows,
                                 std::span<const int32_t> labels) {
    // Label indexes are used directly on rows below, so a longer label list would read past the
    // end.
    if (labels.size() != rows.size()) return fail(AppError::internal("人脸聚类标签数量不一致"));
    // The ordered map puts clusters in ascending label order, which settles ties between clusters
    // in choose_persons. Gaps in the labels do no harm: labels 0, 5, 5, -1 give the clusters {0}
    // and {1, 2}.
    std::map<int32_t, std::vector<std::size_t>> by_label;
    for (std::size_t i = 0; i < labels.size(); ++i)
        if (labels[i] >= 0) by_label[labels[i]].push_back(i);
    std::vector<std::vector<std::size_t>> clusters;
    for (auto& [label, members] : by_label) clusters.push_back(std::move(members));

    std::unordered_map<int64_t, int64_t> old_person;
    {
        auto st = conn.prepare("SELECT id, person_id FROM faces WHERE person_id IS NOT NULL");
        if (!st) return fail(st.error());
        for (;;) {
            auto has = st->step();
            if (!has) return fail(has.error());
            if (!*has) break;
            old_person[st->int64(0)] = st->int64(1);
        }
    }
    const auto chosen = choose_persons(clusters, rows, old_person);
    const int64_t now = now_unix_secs();

    return with_transaction(conn, [&]() -> Result<uint64_t> {
        // Only clustered faces get a link back below, so a face that is now noise ends without a
        // person. Pinned faces and faces on missing photos keep the link they had.
        if (auto r =
                conn.execute("UPDATE faces SET person_id = NULL\n          WHERE person_locked = "
                             "0\n            AND asset_id IN (SELECT id FROM assets WHERE "
                             "status <> 'missing')");
            !r)
            return fail(r.error());
        for (std::size_t c = 0; c < clusters.size(); ++c) {
            std::vector<std::vector<float>> vectors;
            vectors.reserve(clusters[c].size());
            for (std::size_t pos : clusters[c]) vectors.push_back(rows[pos].vector);
            auto centroid = domain::cluster_centroid(vectors);
            std::optional<std::string> blob, model;
            // Without a centroid both columns become NULL, so no model tag is stored beside an
            // absent vector.
            if (centroid) {
                blob = domain::f32_blob(*centroid);
                model = std::string(domain::kFaceModelTag);
            }
            // The bytes belong to blob, which outlives the statement's run in this iteration, so
            // the pointer stays valid.
            auto bind_blob = [&](Statement& st, int idx) {
                return blob ? st.bind(idx, Blob{blob->data(), blob->size()}) : st.bind(idx, null);
            };
            // Provisional: it counts the cluster's rows only, and the recount at the end adds
            // pinned faces.
            const auto size = static_cast<int64_t>(clusters[c].size());
            int64_t person = 0;
            if (chosen[c]) {
                // The name and the cover are not in the SET list, so an inherited person keeps
                // them at this point.
                auto st = conn.prepare_cached(
                    "UPDATE persons\n                        SET centroid = ?1, centroid_model = "
                    "?2, face_count = ?3, updated_at = ?4\n                      WHERE id = ?5");
                if (!st) return fail(st.error());
                if (auto b = bind_blob(*st, 1); !b) return fail(b.error());
                if (auto b = st->bind(2, model); !b) return fail(b.error());
                if (auto b = st->bind(3, size); !b) return fail(b.error());
                if (auto b = st->bind(4, now); !b) return fail(b.error());
                if (auto b = st->bind(5, *chosen[c]); !b) return fail(b.error());
                if (auto r = st->run(); !r) return fail(r.error());
                person = *chosen[c];
            } else {
                auto st = conn.prepare_cached(
                    "INSERT INTO persons\n                       (name, centroid, centroid_model, "
                    "face_count, created_at, updated_at)\n                     VALUES (NULL, ?1, "
                    "?2, ?3, ?4, ?4)");
                if (!st) return fail(st.error());
                if (auto b = bind_blob(*st, 1); !b) return fail(b.error());
                if (auto b = st->bind(2, model); !b) return fail(b.error());
                if (auto b = st->bind(3, size); !b) return fail(b.error());
                if (auto b = st->bind(4, now); !b) return fail(b.error());
                if (auto r = st->run(); !r) return fail(r.error());
                // Must be read before another insert on this connection replaces the value.
                person = conn.last_insert_rowid();
            }
            for (std::size_t pos : clusters[c]) {
                // The lock is tested again here, so a face pinned after the rows were loaded is
                // not moved.
                if (auto r = conn.execute(
                        "UPDATE faces SET person_id = ?1 WHERE id = ?2 AND person_locked = 0",
                        person, rows[pos].face_id);
                    !r)
                    return fail(r.error());
            }
            kill_point("faces.writeback.cluster");
        }
        // The order matters: links are checked against persons once the unreferenced persons are
        // gone, and covers once the links are settled. The inner IS NOT NULL is needed because a
        // single NULL in the list would keep NOT IN from ever being true, and no person would be
        // deleted. A person whose faces are all on missing photos is still referenced and stays.
        for (
            std::string_view sql : {
                std::string_view("DELETE FROM persons\n          WHERE id NOT IN (SELECT person_id "
                                 "FROM faces WHERE person_id IS NOT NULL)"),
                std::string_view("UPDATE faces SET person_id = NULL\n          WHERE person_id IS "
                                 "NOT NULL\n            AND person_id NOT IN (SELECT id FROM "
                                 "persons)"),
                std::string_view(
                    "UPDATE persons SET cover_face_id = NULL\n          WHERE cover_face_id IS NOT "
                    "NULL\n            AND NOT EXISTS (\n              SELECT 1 FROM faces f\n    "
                    "           WHERE f.id = persons.cover_face_id AND f.person_id = persons.id\n  "
                    "          )"),
            }) {
            if (auto r = conn.execute(sql); !r) return fail(r.error());
        }
        // Recounts all persons from the links, not just those written above. Two faces on one
        // present photo give face_count 2 and photo_count 1; a person left only on missing photos
        // gets 0 for both.
        if (auto r = conn.execute(
                "UPDATE persons SET\n           face_count = (SELECT COUNT(*) FROM faces f\n       "
                "                   JOIN assets a ON a.id = f.asset_id\n                          "
                "WHERE f.person_id = persons.id AND a.status <> 'missing'),\n           "
                "photo_count = (SELECT COUNT(DISTINCT f.asset_id) FROM faces f\n                  "
                "        JOIN assets a ON a.id = f.asset_id\n                          WHERE "
                "f.person_id = persons.id AND a.status <> 'missing'),\n           updated_at = ?1",
                now);
            !r)
            return fail(r.error());
        kill_point("faces.writeback.commit");
        return static_cast<uint64_t>(clusters.size());
    });
}

}  // namespace tavrin::index
