#pragma once
// The user's corrections of the grouping of faces into persons: create, rename,
// delete, merge, split, assign and remove, each in one transaction and (except a
// deletion) journalled in person_journal so that person_undo can reverse it.
// A face placed by hand is pinned (person_locked = 1) and clustering leaves it.
// Every function expects the connection's lock to be held by the caller.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

inline constexpr std::size_t kMaxFaceSelection = 5000;
inline constexpr std::size_t kMaxPersonNameChars = 80;

// Sorted ascending without duplicates; refuses an empty list or more than 5000 ids
// (counted before duplicates are removed).
Result<std::vector<int64_t>> check_face_selection(const std::vector<int64_t>& ids);
// Centroid, face and photo counts of one person over its faces on present photos.
Status refresh_person_stats(Connection& conn, int64_t person_id);

struct PersonCreated {
    int64_t person_id = 0;
    int64_t assigned = 0;
    int64_t journal_id = 0;
};
Result<PersonCreated> create_person(Connection& conn, const std::optional<std::string>& name,
                                    const std::vector<int64_t>& face_ids);

struct PersonRenamed {
    int64_t journal_id = 0;
    std::string name;
    std::optional<std::string> previous;
};
Result<PersonRenamed> rename_person(Connection& conn, int64_t person_id, std::string_view name);

Status delete_person(Connection& conn, int64_t person_id);

struct PersonsMerged {
    std::optional<int64_t> journal_id;
    int64_t merged = 0;
};
Result<PersonsMerged> merge_persons(Connection& conn, int64_t target_id,
                                    const std::vector<int64_t>& source_ids);

struct PersonSplit {
    int64_t person_id = 0;
    int64_t moved = 0;
    int64_t journal_id = 0;
};
Result<PersonSplit> split_person(Connection& conn, int64_t person_id,
                                 const std::vector<int64_t>& face_ids,
                                 const std::optional<std::string>& name);

struct FacesMoved {
    std::optional<int64_t> journal_id;
    int64_t count = 0;
};
Result<FacesMoved> assign_faces(Connection& conn, int64_t person_id,
                                const std::vector<int64_t>& face_ids);
Result<FacesMoved> remove_person_faces(Connection& conn, int64_t person_id,
                                       const std::vector<int64_t>& face_ids);

struct PersonUndoOutcome {
    std::vector<int64_t> restored_ids;
    bool person_deleted = false;
    std::vector<int64_t> person_ids;
};
Result<PersonUndoOutcome> undo_person_edit(Connection& conn, int64_t journal_id);

}  // namespace tavrin::index
