#pragma once
// The journal of edits written into photo files. A row is recorded once the new
// file lies complete under its temporary name and before it is renamed over the
// photo; it goes in the transaction that re-indexes the photo and clears its
// saved recipe. A row that outlives a crash tells start-up which file to look at:
// the recipe is cleared exactly when the photo holds the written result.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct EditApplyRow {
    int64_t id = 0;
    int64_t asset_id = 0;
    std::string path;
    std::string temp_path;
    std::string sha_before;  // raw SHA-256 of the photo before
    std::string sha_after;   // raw SHA-256 of the written result
};

Result<int64_t> insert_edit_apply_intent(Connection& conn, const EditApplyRow& row, int64_t now);
Status delete_edit_apply_row(Connection& conn, int64_t id);
Result<std::vector<EditApplyRow>> load_edit_apply_rows(Connection& conn);

}  // namespace tavrin::index
