#pragma once
// The journal of edits written into photo files. A row is recorded before the
// new file is made, with its temporary name; the digest of the written result
// is added once the file lies complete under that name, before it is renamed
// over the photo. The row goes in the transaction that re-indexes the photo and
// clears its saved recipe. A row that outlives a crash tells start-up which
// files to look at: the new file is swept, and the recipe is cleared exactly
// when the photo holds the written result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/beneath.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct EditApplyRow {
    int64_t id = 0;
    int64_t asset_id = 0;
    std::string path;
    std::string temp_path;
    std::optional<fsops::FileId> temp_folder;  // the folder it is made in; unknown for older rows
    std::string sha_before;  // raw SHA-256 of the photo before
    std::string sha_after;   // raw SHA-256 of the written result; empty until it is complete
};

Result<int64_t> insert_edit_apply_intent(Connection& conn, const EditApplyRow& row, int64_t now);
// Another name for the new file (the first was taken), and its folder, before it is made.
Status set_edit_apply_temp(Connection& conn, int64_t id, std::string_view temp_path,
                           const std::optional<fsops::FileId>& folder);
// The new file is complete: the digest of what it holds.
Status set_edit_apply_result(Connection& conn, int64_t id, std::string_view sha_after);
Status delete_edit_apply_row(Connection& conn, int64_t id);
Result<std::vector<EditApplyRow>> load_edit_apply_rows(Connection& conn);

}  // namespace tavrin::index
