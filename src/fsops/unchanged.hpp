#pragma once
// Whether a file another program may write meanwhile is still as it was read.
// A save written into the same file (cp over it, a shell redirection, an editor
// that truncates and writes) keeps the inode, so the inode alone never says a
// file is unchanged: its size, modification time and change time do, read
// through the descriptor held on it since it was read. The change time moves
// with every write, even one that puts the modification time back afterwards,
// but also with what writes no byte: a chmod, a chown, an extended attribute a
// tagger or a sync client sets, a hard link a snapshot tool makes, times set
// back by a backup tool. Only a change of the bytes is another program's save:
// where size and modification time are as read and only the change time moved,
// the bytes are read again through the descriptor and their digest compared
// with the one taken while they were read. Some disks keep no change time at
// all and report the modification time in its place (exFAT and FAT through
// FUSE): there a save that puts the modification time back leaves every time
// as it was, so where the two times are the same the bytes are compared every
// time.

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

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

// The SHA-256 (raw, 32 bytes) of what a descriptor reads from offset 0 to its
// end, read with pread; nullopt on a read error.
std::optional<std::string> sha256_of_open_file(int fd);

// Whether the change time `st` reports can be trusted to move with every
// write: not where it equals the modification time to the nanosecond, as a
// disk that keeps no change time reports it (an exFAT card through FUSE). A
// file of a disk that keeps one shows that too when nothing but a write
// touched it since: since_read trusts the change time of the kernel's own
// disks (ext4, XFS, Btrfs, tmpfs, F2FS) whatever it says, so that a photo
// there is not read once more at every write.
bool change_time_tells(const struct stat& st);
// Whether the disk of the file open at `fd` is one of the kernel's own that
// keep a change time and move it with every write and every change of times
// (ext4, XFS, Btrfs, tmpfs, F2FS): there a change time as it was means that
// not a byte of the file moved, and a save that puts the modification time
// back still moves it. Not on a FUSE disk, where the daemon decides
// (exfat-fuse reports the modification time for it).
bool disk_keeps_change_time(int fd);
// Benchmarks only: trust every change time, as before disks without one were
// known (what the bytes compared at the last look cost).
void set_change_time_trusted_for_tests(bool trusted);

// What became of a file since it was read, by what is known of it then.
enum class SinceRead {
    Same,        // size, times and bytes as read
    Saved,       // its bytes changed: size, modification time, or (only the
                 // change time moved) the digest of what it holds now
    Unreadable,  // it could not be looked at or read again
};
// When the bytes are read again to compare them with those read first.
enum class CompareBytes {
    // Where only the change time moved, and where the change time cannot be
    // trusted (change_time_tells): the last look before a file read is
    // replaced or removed.
    WhereTimesCannotTell,
    // Only where the change time moved: a look that a later one of the kind
    // above follows anyway.
    WhereChangeTimeMoved,
};
// The file open at `fd` against `seen` (its status when it was read) and `sha`,
// the SHA-256 of the bytes read (empty: not known; then a moved change time
// counts as a save, and times that cannot tell, as on an exFAT card through
// FUSE, leave size and modification time alone to decide). `now`, when given,
// receives its status as looked at.
SinceRead since_read(int fd, const struct stat& seen, std::string_view sha, struct stat* now = nullptr,
                     CompareBytes compare = CompareBytes::WhereTimesCannotTell);
// Whether since_read says Same.
bool same_content_since(int fd, const struct stat& seen, std::string_view sha);

// Whether another program has a file open for writing, watched through a read
// lease on a descriptor open read-only, held from construction to destruction.
// The lease is refused while any descriptor of the file is open for writing
// (a save that opened the file and has not written yet, or one still writing),
// and is broken the moment one opens or truncates it: that program's open
// waits until the lease is let go, so what this process does meanwhile (give
// the file its name back) comes before the save. Only the file's owner can
// take a lease, and some file systems (FUSE, network disks) have none: then
// nothing is known. The break is told by a signal that is ignored unless
// handled (SIGURG), so it never stops this process.
class WriteWatch {
  public:
    enum class State { Quiet, Writing, Unknown };
    explicit WriteWatch(int fd);
    ~WriteWatch();
    WriteWatch(const WriteWatch&) = delete;
    WriteWatch& operator=(const WriteWatch&) = delete;
    // Quiet: no one has had the file open for writing since the watch began.
    State state() const;
    // Lets the lease go: a save waiting for it goes on.
    void release();

  private:
    int fd_;
    bool held_ = false;
    bool refused_ = false;
};

// Makes every watch know nothing, as on a file system without leases.
void set_write_watch_unavailable_for_tests(bool unavailable);

}  // namespace tavrin::fsops
