#pragma once
// The hidden files this program makes beside a user's photos while a file is
// being written: ".tavrin-<kind>-<pid>-<16 hex digits>[.ext]", the kind saying
// which writer made it (a date written into a photo, an edit burnt in, a
// verified copy), the random part making the name one nobody else has.
//
// Each writer keeps the file's full name in its journal before the file is made
// and forgets it once the name is gone (renamed into place or removed); a crash
// leaves the name in the journal, and start-up removes exactly those names. No
// file is ever removed because its name looks like one of these: users name
// files too, and another machine sharing the folder may be writing one.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/beneath.hpp"
#include "lib/error.hpp"
#include "lib/fd.hpp"

namespace tavrin::fsops {

// A fresh name of the shape above; `ext` (".jpg", or empty) is kept when it is
// short UTF-8 text, so the name stays within a file name's length.
std::string temp_file_name(std::string_view kind, std::string_view ext);

// Whether `name` has exactly the shape temp_file_name gives for `kind`. A guard
// on what a journal names, never a reason on its own to touch a file.
bool is_generated_temp_name(std::string_view name, std::string_view kind);

// Where a writer keeps the full name of its temporary file. `keep` runs before
// the file is made (its failure stops the writer, so no file is made unnamed)
// and is handed the identity of the folder that will hold it; `forget` runs once
// the name is gone. Either may be empty: nothing is journalled then.
struct TempJournal {
    std::function<Status(const std::filesystem::path& temp, const FileId& folder)> keep;
    std::function<void(const std::filesystem::path& temp)> forget;
};

// A temporary file this process made, open for writing.
struct MadeTemp {
    std::string name;  // in the folder it was made in
    UniqueFd fd;
};

// Makes a new temporary file of `kind` in `dir` with O_EXCL (never through a
// link): the name is kept in `journal` first, and a name found taken is
// forgotten and another one picked, so nothing by a name this process did not
// create is ever opened, written or removed.
Result<MadeTemp> make_temp_file(const OpenDir& dir, std::string_view kind, std::string_view ext,
                                const TempJournal& journal, mode_t mode = 0600);

// Removes the temporary file this process made (after a failure) and forgets its
// name; a name that cannot be removed stays journalled for start-up.
void discard_temp_file(const OpenDir& dir, const std::string& name, const TempJournal& journal);

// What start-up did with a temporary file a journal names.
enum class TempSweep {
    Removed,  // it was in the very folder it was made in, and is gone
    Nothing,  // nothing of ours to remove: no file by the name, not a name of
              // ours, not a regular file, or the folder at the path is not the
              // one it was made in (moved, replaced, a link now)
    Waiting,  // the folder's disk is not attached, or the file could not be
              // looked at or removed: a later start-up tries again
};

// Removes the temporary file `temp` a journal names, a file of one of `kinds`
// made in the folder of identity `folder`: only by a name of that shape, only
// in that very folder (opened without following a link at its path and checked
// by device and inode), only a regular file, and only through the folder's
// descriptor; each outcome is logged. A name journalled without its folder's
// identity (by an older version) is left alone: nothing proves the folder at
// that path is the one the file was made in.
TempSweep sweep_journalled_temp(const std::filesystem::path& temp, const std::optional<FileId>& folder,
                                std::initializer_list<std::string_view> kinds);

}  // namespace tavrin::fsops
