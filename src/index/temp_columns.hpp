#pragma once
// The columns in which the date and edit journals keep what they know of a new
// file made beside a photo (fsops::JournalledTemp): the mark of its folder, its
// own inode, the inode of the photo a swap of names moves to its name, and
// whether that swap was made and checked.

#include <cstdint>
#include <optional>
#include <string>

#include "fsops/temp_files.hpp"
#include "index/db.hpp"

namespace tavrin::index {

// The values to bind, in this order: folder device, inode and birth time, the
// file's inode, the swapped file's inode, the swap's step (0: not checked, 1:
// checked, 2: the new file being copied into a file made at the photo's name,
// fsops::JournalledTemp::placing); then the
// file's birth time, size and modification time, and the swapped file's; then
// the last note of the fill (encoded) and the name the photo was moved aside to;
// then the folder's volume id and kind of file system, and the digest of the
// photo as the write read it.
struct TempColumns {
    std::optional<int64_t> folder_dev, folder_ino, folder_birth, file_ino, swapped_ino;
    int64_t swap_checked = 0;
    std::optional<int64_t> file_birth, file_size, file_mtime, swapped_birth, swapped_size, swapped_mtime;
    std::optional<std::string> fill;
    std::optional<std::string> aside;
    std::optional<std::string> folder_volume;
    std::optional<int64_t> folder_fs;
    std::optional<std::string> swapped_sha;
    std::optional<Blob> swapped_sha_blob() const {
        if (!swapped_sha) return std::nullopt;
        return Blob{swapped_sha->data(), swapped_sha->size()};
    }
    std::optional<Blob> fill_blob() const {
        if (!fill) return std::nullopt;
        return Blob{fill->data(), fill->size()};
    }
};
TempColumns temp_columns(const fsops::JournalledTemp& temp);

// Reads the seventeen columns from `first` on (as TempColumns orders them) into
// `temp`, whose path the caller sets. A folder without device or inode is
// unknown; facts without a size and time are unknown; a fill note that does not
// read back is none.
void read_temp_columns(const Statement& st, int first, fsops::JournalledTemp& temp);

}  // namespace tavrin::index
