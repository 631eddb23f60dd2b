#pragma once
// Writing only where the user pointed: every folder a file operation touches is
// reached from an anchor (a library root, a destination, a Trash) by walking
// down one component at a time with openat(O_NOFOLLOW | O_DIRECTORY), or in one
// openat2(RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS) call where the kernel has it.
// A symbolic link anywhere below the anchor, or a ".." that would climb out of
// it, is a refusal. The anchor itself is a folder the user chose: it is opened
// without following a link at its own name and must still be the folder whose
// device and inode were recorded when it was chosen, so that the anchor, or a
// folder above it, swapped for a link or another folder is refused too.
// Files are then renamed, created and copied relative to the folder's
// descriptor, so a folder swapped for a link after the walk cannot redirect a
// write: the descriptor still names the folder that was checked.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "lib/error.hpp"
#include "lib/fd.hpp"

namespace tavrin::fsops {

// What a file or folder is, beyond its name: its device and inode.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};

// What a chosen folder is, beyond its path: its device and inode, and what
// another disk cannot share where those repeat from one disk to the next
// (every card of a camera holds the same folders under the same inode
// numbers, and comes in through the same reader slot under the same device
// number; a disk through FUSE numbers its inodes as it meets them): the
// folder's birth time where its file system keeps one for it, the volume's own
// id (its file system's UUID or serial) where it can be read, and the kind of
// file system. A row of an older version knows the device and inode alone.
struct FolderPin {
    FileId id;
    std::optional<int64_t> birth_ns;
    std::string volume;    // "" when it could not be read
    uint64_t fs_type = 0;  // statfs f_type; 0 when not known
    // Whether anything beyond the device and inode is known.
    bool knows_disk() const { return birth_ns || !volume.empty() || fs_type != 0; }
};

// Where a walk starts, and what makes that folder the one meant.
class Anchor {
  public:
    enum class Trust {
        AsGiven,   // our own folders (the Trash): opened as named, links followed
        Pinned,    // a folder the user chose, whose identity was recorded then
        LinkFree,  // a chosen folder with no identity yet: no link on its whole path
    };
    Anchor() = default;
    static Anchor as_given(std::filesystem::path path);
    static Anchor pinned(std::filesystem::path path, FileId id);
    static Anchor pinned(std::filesystem::path path, FolderPin pin);
    static Anchor link_free(std::filesystem::path path);

    const std::filesystem::path& path() const { return path_; }
    Trust trust() const { return trust_; }
    const FileId& id() const { return pin_.id; }
    const FolderPin& pin() const { return pin_; }
    bool empty() const { return path_.empty(); }

  private:
    std::filesystem::path path_;
    Trust trust_ = Trust::AsGiven;
    FolderPin pin_;
};

// A path and the folder it must stay under. An empty anchor means the path's own
// parent folder (followed as given): the legacy, unguarded form.
struct Beneath {
    Anchor anchor;
    std::filesystem::path path;
};

// The refusal of an anchor that no longer is the folder recorded (moved,
// replaced, or a link now): InvalidArgument with this text and the path. Adding
// the folder again records the one now at the path as the one meant.
inline constexpr const char* kAnchorMoved =
    "这个文件夹已不是当初选定的那一个（可能被移走、替换或换成了链接），拒绝写入；"
    "如果要用现在的这个文件夹，请重新添加它：";
// An anchor whose disk is not attached now: NotFound with this text and the path.
inline constexpr const char* kAnchorVolumeAbsent = "文件夹所在的磁盘没有接上：";
// A pinned anchor with nothing at its path while its disk is there (moved,
// renamed or deleted): NotFound with this text and the path. The files in it
// are not known to be gone.
inline constexpr const char* kAnchorMissing = "选定的文件夹不在原来的位置了（可能被移走、改了名或删除了）：";
// A pinned anchor whose path leads into another disk than the one recorded (a
// card of the same camera in the slot of the one indexed, at the same mount
// point): NotFound with this text and the path. The disk meant is not
// attached; nothing is written into the other one, and the user's next rescan
// takes the folder as it is now.
inline constexpr const char* kAnchorOtherDisk =
    "这个文件夹的位置上现在是另一块磁盘（比如换了一张存储卡），不是图库里的那一块，没有写入；"
    "重新扫描后会显示那里现在的文件：";

// Whether a failure is an anchor that is not there (its disk not attached,
// another disk in its place, or nothing at its path): the files below it
// cannot be seen, which says nothing of whether they still exist.
bool folder_not_there(const AppError& error);

// The identity of the folder at `dir`, reached from "/" without passing a link
// anywhere: what is recorded when a folder is chosen (its canonical path has
// none, so one found now means the path leads elsewhere than it did). Refusals
// as open_dir_beneath; NotFound when the folder is not there.
Result<FileId> pin_folder(const std::filesystem::path& dir);
// The same, with what tells its disk from another (FolderPin): what is recorded
// of a library root or destination.
Result<FolderPin> pin_folder_whole(const std::filesystem::path& dir);

// Whether the file system `fd` lies on keeps its inode numbers: false for FAT,
// exFAT and FUSE, which number them as they meet them (afresh on every mount).
bool inode_numbers_last(int fd);

// Tests only: a file system type (statfs f_type; 0: none) taken as one that
// numbers its inodes afresh on every mount, as a disk through FUSE does.
void set_renumbering_file_system_for_tests(unsigned long f_type);

// How an anchor stands now.
enum class AnchorState {
    Present,       // it is the folder meant
    Missing,       // not there, and its disk is
    VolumeAbsent,  // not there because the disk that holds it is not attached
    Moved,         // something else answers at its path
    OtherDisk,     // another disk answers at its path: the disk meant is not attached
};
AnchorState anchor_state(const Anchor& anchor);

// The anchor for `path` among `anchors`: the deepest pinned one holding it, else
// the deepest other one, else "/" reached without links.
Anchor anchor_for(const std::filesystem::path& path, const std::vector<Anchor>& anchors);

// A folder reached from its anchor without passing a link (an O_PATH descriptor).
struct OpenDir {
    UniqueFd fd;
    std::filesystem::path path;  // the anchor joined with what was walked
};

enum class Missing { Refuse, Create };

// A folder a walk with Missing::Create made, as it was right after: an undo
// removes only folders its run made, and only while they are still those.
struct MadeDir {
    std::filesystem::path path;
    FileId id;
};

// Opens `dir`, the anchor itself or a folder below it. With Missing::Create, the
// absent folders below the anchor are made (0777 less the umask), and so is the
// anchor itself when it is not pinned (a plan may create the last level); each
// folder this call made is appended to `made` when given, also when the walk
// is refused further down.
// Refusals: InvalidArgument "路径里有符号链接，拒绝经过：{dir}",
// "路径离开了所选的文件夹：{dir}", "路径包含 NUL", kAnchorMoved; NotFound
// "文件夹不存在：{dir}", kAnchorVolumeAbsent, kAnchorMissing; Io for any other
// failure.
Result<OpenDir> open_dir_beneath(const Anchor& anchor, const std::filesystem::path& dir,
                                 Missing missing, std::vector<MadeDir>* made = nullptr);

// One name inside an opened folder: where a file is, or is going to be.
struct Entry {
    OpenDir dir;
    std::string name;
    std::filesystem::path path() const { return dir.path / name; }
};

// The parent of `target.path` opened beneath its anchor, and the last component
// (which may be absent). A path without a last component is refused. `made`: as
// for open_dir_beneath.
Result<Entry> open_entry(const Beneath& target, Missing parents,
                         std::vector<MadeDir>* made = nullptr);

// lstat of the entry (the last component is never followed); nullopt when absent.
Result<std::optional<struct stat>> stat_entry(const Entry& entry);
// The same for a path reached beneath its anchor; nullopt also when a folder on
// the way (or the anchor's disk) is missing. The refusals of the walk are failures.
Result<std::optional<struct stat>> stat_beneath(const Beneath& target);

// Renames without ever replacing (rename_noreplace_at below). Refusals as
// rename_no_overwrite. With `expected`, the name must still
// hold that very file (device, inode) right before the rename, else
// InvalidArgument "文件在处理过程中被换掉了，没有动它：{path}".
Status rename_entry(const Entry& from, const Entry& to,
                    const std::optional<FileId>& expected = std::nullopt);

// The rename of rename_entry on names in two folders: renameat2 with
// RENAME_NOREPLACE; where the file system lacks the flag, a file gets a hard
// link under the new name and loses the old one while that still holds it (a
// save another program put there meanwhile by rename stays); where it has neither (a
// folder, or an exFAT card through FUSE), the new name is checked free and the
// rename by name follows at once (a file another program makes under that
// name in the microseconds between the two would be replaced: no way without
// that moment exists there). -1 with errno set (EEXIST: the name is taken,
// also by a file another program put there right after the link; the file then
// still has its first name).
int rename_noreplace_at(int from_fd, const char* from, int to_fd, const char* to);
// The same without the last resort: -1 with EOPNOTSUPP where the file system
// has neither the flag nor hard links (or `from` is a folder), nothing moved.
int rename_noreplace_linking_at(int from_fd, const char* from, int to_fd, const char* to);
// Whether a link refused with `err` means the file system makes no hard links.
bool lacks_hard_links(int err);

// Moves whatever a contested name holds (a photo another program may save over
// by rename at any moment) to a fresh name of this program's in the same
// folder, in one rename, never replacing: renameat2 RENAME_NOREPLACE, else the
// new name checked free and the rename by name. Never a hard link and the old
// name removed after it: a save landing at the old name in between would be
// removed. The caller then looks at what the new name holds. -1 with errno set.
int rename_aside_at(int dir_fd, const char* from, const char* to);

// Whether the entry's name holds the file `expected` (device, inode) now.
Status ensure_same_file(const Entry& entry, const FileId& expected);

struct TempJournal;

// The verified copy of copy_file_verified, from a regular file (never a link)
// to a new name in `to`'s folder: written under a temporary name of its own
// there (temp_files.hpp; kept in `journal` before it is made, its identity once
// it is), flushed, compared by SHA-256 and put at the destination without
// replacing: linked there through its own descriptor, so that no other file
// can take its place, and its temporary name removed (on a file system without
// hard links, renamed by name right after the name is checked). The copy is
// refused when the verified file has another name too (another program took
// it away from the temporary name: InvalidArgument
// "复制用的临时文件在…被换成了别的文件…" naming where that program's file is,
// or NotFound when nothing is under the temporary name), and when the
// destination does not hold it right after (another program put its own file
// there, or took the copy away): whatever another program put anywhere stays
// where it put it, and the answer says where. `copied`, when given, receives the
// identity of the very file that was read.
Status copy_entry_verified(const Entry& from, const Entry& to, const TempJournal& journal,
                           FileId* copied = nullptr);

// The source of a verified copy as it was read: its identity and its status
// when it was opened, the descriptor it was read through, still open, and the
// SHA-256 (raw) of the bytes read, so that a step that removes the source
// afterwards can tell whether it was written since (fsops/unchanged.hpp).
// `expect`, set by the caller: the file the source's name must hold when the
// copy opens it (one checked before), else InvalidArgument
// "文件在处理过程中被换掉了，没有动它：{path}" and nothing is made.
struct CopySource {
    FileId id;
    struct stat st {};
    UniqueFd fd;
    std::optional<FileId> expect;
    std::string sha;
};
Status copy_entry_verified(const Entry& from, const Entry& to, const TempJournal& journal, CopySource* source);

// Gives the file under `from` in `dir` a visible name beside the file named
// `like` there, "<stem>-<n>.<ext>" with the first n from 1 that is free (the
// stem shortened on a character boundary where the name would pass 255 bytes),
// never replacing a file, and only while `from` still holds `expected`. The new name;
// InvalidArgument "文件在处理过程中被换掉了，没有动它：{path}" when `from` holds
// another file now, else Io.
Result<std::string> rename_beside(const OpenDir& dir, const std::string& from, const FileId& expected,
                                  std::string_view like);

// Creates the folder (0777 less the umask); InvalidArgument "创建文件夹失败：{}"
// with the system's text when it cannot.
Status make_dir_entry(const Entry& entry);

// Removes the entry when it is an empty folder; false when it is not (or cannot).
bool remove_empty_dir_entry(const Entry& entry);

// Removes the entry when it is a regular file (a link or folder is left alone).
Status remove_file_entry(const Entry& entry);

// Opens the entry's file (never following a link; O_NOFOLLOW is added to
// `flags`). Io when it cannot.
Result<UniqueFd> open_file_entry(const Entry& entry, int flags);

// Creates `name` in the folder exclusively (never through a link) for writing:
// the temporary file of an atomic rewrite. InvalidArgument "目标文件已存在，拒绝覆盖：{}"
// when the name is taken.
Result<UniqueFd> create_file_in(const OpenDir& dir, std::string_view name, mode_t mode = 0666);

// Renames `from` over `to`, replacing it (the last step of an atomic rewrite of
// a file in place), relative to the folders' descriptors.
Status replace_entry(const Entry& from, const Entry& to);

// Flushes the folder itself (after a rename into it).
void sync_dir(const OpenDir& dir);

// SHA-256 of what an open descriptor reads from its position on, as 64
// lowercase hexadecimal digits.
Result<std::string> sha256_fd_hex(int fd);

// Tests only: runs in every verified copy after its bytes are verified and
// before it is renamed into place, with the folder's descriptor and the
// temporary name (another program's move in that moment); empty: none.
// Tests only: called where a no-replace rename by hard link has made the new
// name and has yet to remove the first one (the folder and that name).
void set_after_link_hook_for_tests(std::function<void(int dir_fd, const char* name)> hook);

void set_copy_verified_hook_for_tests(std::function<void(int dir_fd, const std::string& temp)> hook);

// Tests only: behave as on a file system without hard links (a verified copy
// is renamed into place by its name).
void set_hard_links_unsupported_for_tests(bool unsupported);

// Tests only: pretend the kernel has no openat2, so the walk goes component by
// component.
void set_openat2_unsupported_for_tests(bool unsupported);

}  // namespace tavrin::fsops
