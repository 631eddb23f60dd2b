#pragma once
// Read-only pages of the people views: persons by photo count with a name
// search, the faces of one person or of nobody, and the faces of one photo.
// Each function expects the connection's lock to be held by the caller.

#include <cstdint>
#include <optional>
#include <string>

#include "index/db.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::index {

struct PersonCursor {
    int64_t photo_count = 0;
    int64_t id = 0;
};
struct PersonPageRequest {
    std::optional<PersonCursor> cursor;
    std::optional<std::string> search;
    std::optional<int64_t> limit;
};

// {"persons": [...], "nextCursor": {"photoCount", "id"} or null}
Result<Json> persons_page(Connection& conn, const PersonPageRequest& request);
// {"faces": [...], "nextCursor": face id or null}; person_id none: the unassigned faces.
// NotFound "人物不存在" for a person without a row.
Result<Json> faces_page(Connection& conn, std::optional<int64_t> person_id,
                        std::optional<int64_t> cursor, std::optional<int64_t> limit);
// Every face of the photo, best quality first.
Result<Json> faces_for_asset(Connection& conn, int64_t asset_id);

// "%" + text with \ % _ escaped by "\" + "%".
std::string like_contains_pattern(std::string_view text);

}  // namespace tavrin::index
