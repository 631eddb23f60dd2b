#pragma once
// Whether a file another program may write meanwhile is still as it was read.
// A save written into the same file (cp over it, a shell redirection, an editor
// that truncates and writes) keeps the inode, so the inode alone never says a
// file is unchanged: its size, modification time and change time do, read
// through the descriptor held on it since it was read. The change time moves
// with every write, even one that puts the modification time back afterwards.

#include <sys/stat.h>

namespace tavrin::fsops {

// Size, modification time and change time, to the nanosecond.
bool same_writes(const struct stat& seen, const struct stat& now);
// Size and modification time only: for a file whose change time a rename of
// this program has just moved (a swap of two names moves both files' change times).
bool same_size_and_mtime(const struct stat& seen, const struct stat& now);

// The file open at `fd` as it is now; false (errno kept) when it cannot be looked at.
bool stat_now(int fd, struct stat& out);

// Whether the file open at `fd` still is as `seen` says (same_writes); a file
// that cannot be looked at counts as changed.
bool unchanged_since(int fd, const struct stat& seen);

}  // namespace tavrin::fsops
