#pragma once
// Read-only pages of the people views: persons by photo count with a name
// search, the faces of one person or of nobody, and the faces of one photo.
// Each function expects the connection's lock to be held by the caller.

#include <cstdint>
#include <optional>
#include <string>

#include <vector>

#include "domain/face_box.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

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

struct PersonListRow {
    int64_t id = 0;
    std::optional<std::string> name;
    int64_t face_count = 0;
    int64_t photo_count = 0;
    std::optional<int64_t> cover_face_id;
};
struct PersonsPage {
    std::vector<PersonListRow> persons;
    std::optional<PersonCursor> next_cursor;  // the last row's, when more follow
};
// A face's quality as the stored float, and its box (all zero when unreadable).
struct PersonFaceRow {
    int64_t id = 0;
    int64_t asset_id = 0;
    float confidence = 0;
    domain::FaceRect rect;
    std::optional<std::string> filename;
};
struct FacesPage {
    std::vector<PersonFaceRow> faces;
    std::optional<int64_t> next_cursor;  // the last face's id, when more follow
};
struct AssetFaceRow {
    int64_t id = 0;
    int64_t asset_id = 0;
    std::optional<int64_t> person_id;
    std::optional<std::string> person_name;
    float confidence = 0;
    domain::FaceRect rect;
};

// Persons by photo count, most first, then by id.
Result<PersonsPage> persons_page(Connection& conn, const PersonPageRequest& request);
// Faces newest first; person_id none: the unassigned faces.
// NotFound "人物不存在" for a person without a row.
Result<FacesPage> faces_page(Connection& conn, std::optional<int64_t> person_id,
                             std::optional<int64_t> cursor, std::optional<int64_t> limit);
// Every face of the photo, best quality first.
Result<std::vector<AssetFaceRow>> faces_for_asset(Connection& conn, int64_t asset_id);

// "%" + text with \ % _ escaped by "\" + "%".
std::string like_contains_pattern(std::string_view text);

}  // namespace tavrin::index
