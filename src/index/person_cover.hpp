#pragma once
// The faces a person's picture may be cut from: the cover face the user chose,
// and otherwise the person's best faces on photos still on disk. The choice
// among them is the media route's. Every call runs under the caller's database
// lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct PersonFace {
    int64_t face_id = 0;
    int64_t asset_id = 0;
    std::string bbox_json;
    double quality = 0;  // 0 when the face has none
};

// The person's chosen cover face id (none when unset); NotFound "人物不存在"
// when the person has no row.
Result<std::optional<int64_t>> person_cover_face_id(Connection& conn, int64_t person_id);
// The face `face_id` when it still belongs to the person and its photo is not
// missing.
Result<std::optional<PersonFace>> person_face(Connection& conn, int64_t person_id, int64_t face_id);
// The person's faces on photos not missing, best quality first, at most 64.
Result<std::vector<PersonFace>> person_best_faces(Connection& conn, int64_t person_id);

}  // namespace tavrin::index
