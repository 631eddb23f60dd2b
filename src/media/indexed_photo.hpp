#pragma once
// A write acts only on the file the library indexed. A path names a place,
// not a photo: a card of the same camera put in the slot of the one indexed
// holds a DCIM/IMG_0001.JPG of its own at the very same path, and another
// program may have put another file there. Before a date is written into a
// photo, an edit burnt in, a photo moved to the Trash, or a plan moves or
// copies it, the file at its path, as opened for that work, must be the one
// the index holds: the size and modification time the last scan (or this
// program's own last write into it) recorded; where the time alone moved, the
// bytes the duplicate hashing recorded; where they moved, a picture this
// program is known to have written there or found there first (the date
// journal keeps its digest). Anything else is refused, nothing is written, and
// the index stays as it is until a rescan shows what is there.

#include <sys/stat.h>

#include <filesystem>
#include <string_view>

#include "fsops/beneath.hpp"
#include "lib/error.hpp"
#include "lib/fd.hpp"
#include "media/photo_replace.hpp"

namespace tavrin::media {

// The refusal of a file that is not the library's photo: InvalidArgument with
// this text and the path.
inline constexpr std::string_view kNotTheIndexedPhoto =
    "这个位置上的文件已不是图库里的那张照片（可能换了一张存储卡，或被别的程序换掉了），没有改动它；"
    "重新扫描后会显示那里现在的文件：";
bool not_the_indexed_photo(const AppError& error);

// Whether the file open at `fd`, whose status is `st`, is the file the index
// holds at `path`. A path the index holds no row for passes (a Live Photo's
// movie beside its still is indexed with the still). Reads the file (through
// its own description of `fd`, which may be open only to look at it) only when
// its size or time moved.
Status ensure_indexed_file(const WithDb& db, const std::filesystem::path& path, int fd, const struct stat& st);

// The regular file under the entry's name, opened for the check without
// following a link and without waiting on what is not a file: for reading
// where it may be read, else only to look at it (its size and time then decide
// alone). nullopt when the name holds no regular file.
struct EntryFile {
    UniqueFd fd;
    struct stat st {};
};
Result<std::optional<EntryFile>> open_entry_file(const fsops::Entry& entry);

}  // namespace tavrin::media
