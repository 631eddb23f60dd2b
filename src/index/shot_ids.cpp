/*
 * Decides whether another photo shares a shot id with two queries run in turn. The first looks
 * through the shot id index for a row that carries the id; only when it finds none does the second
 * look for a row whose id is still unknown but whose make and model match. One shared condition
 * leaves copies out of both queries, and each stops at its first hit.
 */
#include "index/shot_ids.hpp"

#include "index/assets.hpp"

namespace tavrin::index {

Result<bool> shot_id_elsewhere(Connection& conn, std::string_view shot, const std::optional<std::string>& make,
                               const std::optional<std::string>& model, int64_t asset_id,
                               const std::optional<std::string>& first_picture) {
    std::optional<Blob> first;
    if (first_picture) first = Blob{first_picture->data(), first_picture->size()};
    // With ?3 null the condition holds for every row, so nothing is left out as a copy. The
    // journal row must belong to the candidate a.id, not to the asset being asked about.
    constexpr const char* kNotACopy =
        "AND (?3 IS NULL OR NOT EXISTS (SELECT 1 FROM meta_journal j "
        "WHERE j.asset_id = a.id AND j.field = 'date' AND j.first_picture = ?3)) ";
    auto carried = conn.prepare_cached(std::string("SELECT 1 FROM assets a INDEXED BY idx_assets_shot_id "
                                                   "WHERE a.shot_id = ?1 AND a.shot_id IS NOT NULL AND a.id <> ?2 ") +
                                       kNotACopy + "LIMIT 1");
    if (!carried) return fail(carried.error());
    if (auto b = carried->bind(1, shot); !b) return fail(b.error());
    if (auto b = carried->bind(2, asset_id); !b) return fail(b.error());
    if (auto b = carried->bind(3, first); !b) return fail(b.error());
    auto has = carried->step();
    if (!has) return fail(has.error());
    if (*has) return true;
    // IS treats two nulls as equal, so a photo without a make or model still matches rows that
    // lack them too; with = such rows would drop out. ?1 is not used here: the numbers are kept so
    // that the shared condition finds ?3 in both statements.
    auto unknown = conn.prepare_cached(std::string("SELECT 1 FROM assets a WHERE a.probe_version < ?4 "
                                                   "AND a.kind <> 'video' AND a.id <> ?2 "
                                                   "AND a.camera_make IS ?5 AND a.camera_model IS ?6 ") +
                                       kNotACopy + "LIMIT 1");
    if (!unknown) return fail(unknown.error());
    if (auto b = unknown->bind(2, asset_id); !b) return fail(b.error());
    if (auto b = unknown->bind(3, first); !b) return fail(b.error());
    if (auto b = unknown->bind(4, PROBE_VERSION); !b) return fail(b.error());
    if (auto b = unknown->bind(5, make); !b) return fail(b.error());
    if (auto b = unknown->bind(6, model); !b) return fail(b.error());
    has = unknown->step();
    if (!has) return fail(has.error());
    return *has;
}

}  // namespace tavrin::index
