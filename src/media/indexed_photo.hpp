#pragma once
// A write acts only on the file the library indexed. A path names a place,
// not a photo: a card of the same camera put in the slot of the one indexed
// holds a DCIM/IMG_0001.JPG of its own at the very same path, a cloned card
// another picture of the same size and time, and another program may have put
// another file there. Before a date is written into a photo, an edit burnt in,
// a photo moved to the Trash, or a plan moves or copies it, the file at its
// path, as opened for that work, must be the one the index holds by what it
// holds: the fingerprint the last scan (or this program's own last write into
// it) took of its bytes (fsops/file_fingerprint.hpp), whatever its times, which
// sync and backup tools set as they please; the row then takes its times. A
// row from before fingerprints were kept knows the file by its size and time;
// where the time alone moved, by the bytes the duplicate hashing recorded, or
// by what a probe of the file finds, which must be what the row's probe found.
// Otherwise the photo still, when its picture is one this program wrote there
// (a write whose row could not follow it) or found there first (the date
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
// movie beside its still is indexed with the still). Reads the file's two ends
// (through its own description of `fd`, which may be open only to look at it;
// one that cannot be read is known by its size and times alone), and more only
// to settle a row from before fingerprints or a file the journal may know.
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
