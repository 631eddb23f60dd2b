#pragma once
// Setting a file's times so that they hold. A photo dated by its file time
// loses its date to a time that does not: the undo of a date write gives the
// old modification time back, and a rewrite that keeps it sets it on the new file.

#include <sys/stat.h>

#include <functional>

#include "lib/error.hpp"

namespace tavrin::fsops {

// Sets both times of the open file, never one of them omitted (exFAT through
// FUSE, among others, takes an omitted time as "now" for both and answers
// success), then reads them back: Io (EIO) with a sentence when the
// modification time is not the one asked, to the file system's grain (FAT
// keeps two seconds).
Status set_file_times(int fd, const struct timespec& atime, const struct timespec& mtime);

// Tests only: the call that sets the times (futimens's form); empty restores it.
void set_file_times_call_for_tests(std::function<int(int fd, const struct timespec times[2])> call);

}  // namespace tavrin::fsops
