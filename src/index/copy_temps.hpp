#pragma once
// The journal of the temporary files verified copies write beside their
// destinations (a plan's copies and moves across disks, their undo, a Trash
// entry brought back across disks), and of the diagnostics reports saved into
// the user's downloads folder. A row holds the file's full name and the mark of
// the folder it is made in, written before the file is made, and the file's
// inode and facts once it is made (its facts again once it is whole); it is
// deleted once the name is gone. A row start-up
// finds names a file a crash left half-made, and start-up removes exactly that
// file.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/temp_files.hpp"
#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct CopyTempRow {
    int64_t id = 0;
    fsops::JournalledTemp temp;
};

Status record_copy_temp(Connection& conn, std::string_view path, const fsops::FolderMark& folder,
                        int64_t now);
// The file made under the name: its inode (when given) and what it is now (its
// birth time, size and modification time), when made and again when whole.
Status record_copy_temp_file(Connection& conn, std::string_view path, std::optional<uint64_t> ino,
                             const fsops::FileFacts& facts);
// What the copy is about to write under the name (fsops::TempFill).
Status record_copy_temp_fill(Connection& conn, std::string_view path, const fsops::FillNote& note);
Status forget_copy_temp(Connection& conn, std::string_view path);
Status delete_copy_temp_row(Connection& conn, int64_t id);
Result<std::vector<CopyTempRow>> load_copy_temps(Connection& conn);

// Start-up: removes the file each row names, when it is the regular file made
// under that name in the very folder it was made in (reached without following
// a link at its path), and logs it; any other file there is left and named in
// the log. The row goes with it. A row whose folder lies on a disk that is
// not attached waits for the start-up that finds the disk back.
Status settle_copy_temps(Connection& conn, int64_t now);

// The journal a copy of the running program keeps its temporary names in, each
// call one unit of work on the library connection. A name that cannot be
// forgotten stays for start-up, which finds nothing by it.
fsops::TempJournal copy_temp_journal(AppState& state);

}  // namespace tavrin::index
