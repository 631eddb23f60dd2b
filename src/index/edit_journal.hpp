#pragma once
// The journal of edits written into photo files. A row is recorded before the
// new file is made, with its temporary name, the mark of its folder and the
// photo's inode; the new file's inode once it is made; the digest of the written
// result once the file lies complete under that name, before it takes the
// photo's place; and whether the swap of the two names was made and checked. The row goes in the transaction that re-indexes the photo and
// clears its saved recipe. A row that outlives a crash tells start-up which
// files to look at: the new file is swept, and the recipe is cleared exactly
// when the photo holds the written result.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/temp_files.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct EditApplyRow {
    int64_t id = 0;
    int64_t asset_id = 0;
    std::string path;
    fsops::JournalledTemp temp;  // the new file; its folder is unknown for older rows
    std::string sha_before;  // raw SHA-256 of the photo before
    std::string sha_after;   // raw SHA-256 of the written result; empty until it is complete
};

Result<int64_t> insert_edit_apply_intent(Connection& conn, const EditApplyRow& row, int64_t now);
// What the journal knows of the new file now (another name when the first was
// taken, its inode once made, the swap checked): all of it replaces what the
// row held.
Status set_edit_apply_temp(Connection& conn, int64_t id, const fsops::JournalledTemp& temp);
// The new file is complete: the digest of what it holds.
Status set_edit_apply_result(Connection& conn, int64_t id, std::string_view sha_after);
Status delete_edit_apply_row(Connection& conn, int64_t id);
Result<std::vector<EditApplyRow>> load_edit_apply_rows(Connection& conn);

}  // namespace tavrin::index
