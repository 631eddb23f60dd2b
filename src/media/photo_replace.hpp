#pragma once
// Replacing a photo file by a new one, the one way the date write-back and the
// edit burn-in change a user's file. The photo is opened once, relative to its
// folder, which is reached from the library root or destination above it
// without passing a link; every check, read and hash after that uses the open
// descriptor, so a folder swapped for a link meanwhile cannot hand the writer
// another file. The new file is made complete under a hidden name in the same
// folder (the name journalled before the file exists, and each stretch of its
// bytes before it goes in), flushed, and put in the photo's place only while the
// photo's name still holds the file that was read, and nothing was written into
// that file since (another program's save into the same file keeps its inode:
// fsops/unchanged.hpp), so a reader (or a crash) sees the old file or the new
// one, never a part, and nothing outside the folder is ever written. Also here: the database access
// both writers share with the start-up settling, the sweep of the new files a
// crash left, and the re-probe after a write.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "fsops/beneath.hpp"
#include "fsops/temp_files.hpp"
#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"
#include "lib/fd.hpp"

namespace tavrin::media {

// Runs one unit of work on the library connection: behind the state's lock while
// the program runs, on the bare connection while start-up settles journals.
using WithDb = std::function<Status(const std::function<Status(index::Connection&)>&)>;
WithDb db_of(AppState& state);
WithDb db_of(index::Connection& conn);

// Every temporary file either writer makes beside a photo starts with this:
// .tavrin-date-<pid>-<random>[.ext] (or -edit-), the photo's extension kept
// (fsops/temp_files.hpp).
inline constexpr std::string_view kPhotoTempPrefix = ".tavrin-";
enum class PhotoTempKind { Date, Edit };

// The deepest library root or destination holding the photo: the folder the
// walk to it starts from, which must still be the folder recorded when it was
// chosen; "/" for a photo outside all of them.
Result<fsops::Anchor> photo_anchor(const WithDb& db, const std::filesystem::path& photo);

// Which file a name held: the device and inode.
struct FileId {
    uint64_t dev = 0;
    uint64_t ino = 0;
    bool operator==(const FileId&) const = default;
};
FileId file_id_of(const struct stat& st);

// A photo opened for a rewrite.
struct OpenPhoto {
    std::filesystem::path path;  // as the index holds it
    fsops::Entry entry;          // its folder, reached from the anchor, and its name
    UniqueFd fd;                 // the photo, read-only
    struct stat st {};           // of `fd`
    FileId id() const { return file_id_of(st); }
};

// Opens the photo in its folder without following a link. NotFound
// "原文件不存在：{path}" when there is no regular file by that name; the walk's
// refusals (a link on the way, a path leaving the anchor, the anchor's disk not
// attached or the anchor not at its path); else Io.
Result<OpenPhoto> open_photo(const fsops::Anchor& anchor, const std::filesystem::path& photo);

// Io (EACCES) "照片是只读的，不能改写：{path}" when the user may not write the
// photo (its folder being writable is not enough to rewrite it), Io (EROFS)
// "照片所在的磁盘是只读的，不能改写：{path}" on a disk mounted read-only. A
// photo with no write permission bit at all is refused for every user, root
// included.
Status ensure_photo_writable(const OpenPhoto& photo);

struct ReplaceSteps {
    PhotoTempKind temp_kind = PhotoTempKind::Date;
    std::string_view kill_prefix;  // test kill points: see replace_photo_atomically
    // Runs with what the journal must know of the new file, step by step, so
    // that start-up can tell which file each name holds after a crash: its
    // path, its folder's mark and the photo's inode before it is made; its own
    // inode once it is; the swap of names made and checked. A name found taken,
    // or one that holds nothing of ours any more, is let go (a run with an
    // empty path).
    std::function<Status(const fsops::JournalledTemp& temp)> journal;
    // Writes the new file, created empty and new beside the photo, through
    // `out` (each stretch journalled before it goes in).
    std::function<Status(fsops::TempFill& out)> fill;
    // The SHA-256 (raw) of the photo as the writer read it, every byte it
    // decided by, set once `fill` has run: where only the photo's change time
    // moved since (a chmod, an attribute, a link), the bytes decide whether
    // another program saved it. Null or empty: not known, and a moved change
    // time counts as a save.
    const std::string* photo_sha = nullptr;
    // What the new file will take on the disk, to refuse a write that cannot
    // fit before anything is made (0: not known).
    uint64_t expected_size = 0;
    // Runs when the new file is complete and flushed, just before the rename;
    // `id` is the file the photo's name will hold.
    std::function<Status(int fd, const FileId& id)> before_rename;
    // The new file's modification time (an undo gives the original's back);
    // otherwise the time of writing, so that other programs see the change.
    std::optional<struct timespec> mtime;
};

// A photo replaced by the new file.
struct PhotoReplaced {
    FileId id;  // the new file, now under the photo's name
    // Not empty: in the same moment another program put a file where the swap
    // left it, and these words say so and where that file is now (beside the
    // photo, under a visible name).
    std::string note;
};

// The new file takes the photo's permission bits and extended attributes, and
// its owner and group where the system allows (the group when the running user
// is a member of it, the owner too when privileged). Refused with
// InvalidArgument "照片在改写时被换成了别的文件：{path}" when the photo's name no
// longer holds the file that was opened, and with words saying where another
// program's file is when the temporary name no longer holds the new file. A
// disk that is full or read-only is said in words of its own, once (Io). Right
// before the swap, the photo must hold what was read (size and modification
// time through `photo.fd`, and its bytes where only its change time moved): a
// save written into the photo itself meanwhile is refused with
// kPhotoSavedInPlace, and a program holding it open to write with
// kPhotoOpenToWrite, the new file dropped. The new file and the photo swap
// names in one step (renameat2 RENAME_EXCHANGE, the new file's descriptor
// held); when the photo's name then holds the very file written and the
// temporary name the photo that was opened, still of the size and modification
// time read, the swap is journalled as checked, and the old file is removed
// after one last look with no commit after it: that name still holds it, and
// nothing was written into it since. Whenever the names hold something else,
// another program's latest file keeps the photo's name: the photo saved into
// meanwhile, or a file put at the photo's name (or under the temporary name) in
// that moment, gets the name back and the new file is dropped
// (kPhotoSavedInPlace, kPhotoTakenByAnother); a file put at the photo's name
// after the swap stays there and the old photo goes beside it under a visible
// name ("<stem>-<n>.<ext>", kPhotoTakenByAnother); a photo's name left empty
// gets the photo back. No photo and no file of another program stays under the
// hidden name, and none is removed; the answer says what happened and where
// each file is (`note` when the write stands, as when a file could not be
// swapped back).
//
// Where the file system cannot swap two names (exFAT through FUSE, bindfs),
// no name of another program's is ever replaced: after the same checks the
// photo is moved aside to a second journalled hidden name (never replacing),
// checked there through its descriptor to be the file read and unchanged (a
// save that landed at its name right before is given the name back, the new
// file dropped), and the new file is then put at the photo's name without
// replacing: a save found in the way keeps the name, and the new file and the
// photo as read go beside it, named in the answer (kPhotoTakenByAnother). Once
// the photo's name holds the new file, the move is journalled as checked and
// the old photo removed after the same last look; otherwise it is handled as
// after a swap. Where the file system has no no-replace rename and no hard
// link either (exFAT through FUSE), putting the new file in place checks the
// name free and renames by name right after: a save that lands in those few
// microseconds is replaced (README).
//
// Until the swap the photo is untouched; any failure before it removes the new
// file, while its name still holds it. Test kill points: "<prefix>:copied",
// ":before_rename", ":exchanging" (right before the last look and the swap),
// ":aside" (the photo moved aside, where names cannot be swapped),
// ":exchanged" (the swap done, or the new file put in place, and not yet
// checked), ":checked" (checked and journalled, the old file still under its
// hidden name, right before the last look) and ":after_rename"; and the fill's
// "temp-filled" after each stretch.
Result<PhotoReplaced> replace_photo_atomically(const OpenPhoto& photo, const ReplaceSteps& steps);

// Starts a refusal after which the photo's name holds a file another program
// put there: the index must follow what the name holds now.
inline constexpr std::string_view kPhotoTakenByAnother = "照片的位置上现在是别的程序换进来的文件：";
// Starts a refusal after which the photo's name holds the photo with another
// program's save written into it (the same file) while it was being rewritten.
inline constexpr std::string_view kPhotoSavedInPlace = "别的程序在改写的同时保存了这张照片，照片的名字上是它保存的内容：";
// Starts a refusal because another program held the photo open to write at the
// last look (it has written nothing yet, or nothing that changed a byte): its
// save would go into the photo itself, so the photo keeps its name and bytes.
inline constexpr std::string_view kPhotoOpenToWrite = "别的程序正打开着这张照片要写入，照片保持原样，这次没有改写：";
// Any of the three: the index must follow what the name holds now.
bool photo_replaced_by_another(const AppError& error);

// A failure of the photo's disk itself, in this program's words rather than
// the system's: the disk gone (a card pulled out, its FUSE program ended:
// ENOTCONN, ENODEV, ENXIO) or failing to read or write (EIO). nullopt for any
// other failure. Io, keeping the system's code.
std::optional<AppError> disk_gone_words(const AppError& error, const std::filesystem::path& photo);

// Why what a writer read of the photo decides nothing: another program wrote
// into it while it was read (its bytes are not those read: kPhotoSavedInPlace),
// or holds it open to write (it cut it short, say, and has not written yet:
// kPhotoOpenToWrite). `sha` is the digest of the bytes read (empty: not known).
// nullopt when neither: what was read is the photo.
std::optional<AppError> photo_being_saved(const OpenPhoto& photo, std::string_view sha);

// Tests only: runs in every replacement after the new file is verified and
// journalled, right before the last check of the temporary name and the step
// that puts it in place by its name, with the folder's descriptor and the
// temporary name (another program's move in that moment); empty: none.
void set_photo_verified_hook_for_tests(std::function<void(int dir_fd, const std::string& temp)> hook);
// Tests only: behave as on a file system that cannot swap two names.
void set_rename_exchange_unsupported_for_tests(bool unsupported);

// What proves a file under a journalled name of a row that kept no inodes (an
// older version's) to be one of the write's two files: the raw SHA-256 of the
// new file's bytes and of the photo's as it was read (empty: not known).
struct PhotoTempProof {
    std::string written_sha;
    std::string photo_sha;
};

// Settles the new file a write left beside the photo `photo` (start-up, or a
// retried undo), by what the journal kept of it (fsops::JournalledTemp): only
// by a name this module makes, only in the very folder it was made in (checked
// by its mark; a row of an older version without one is reached from the
// library folder above it, which must still be the folder chosen). The new file
// (whole or cut short, known by its bytes noted while it was filled) is
// removed while the swap was not checked; the photo's old file, which the swap
// moved there, only while the photo's name holds the new file, else it gets its
// name back when that is empty, else a visible name beside the photo (a file
// another program put at the photo's name is its latest and keeps the name).
// Any other file under the name (a save the swap moved there cannot be told
// from a file put there while the program was down) goes beside the photo
// under a visible name, and the photo keeps what its name holds. A folder
// that cannot be looked into now (not at its path, unreadable, its disk away or
// another disk in its place) answers Waiting, and the journal keeps the names.
// Where names were not swapped, the name the photo
// was moved aside to is settled first, by the same rules. A row without the
// files' inodes proves them by their bytes (`proof`, which also proves the old
// photo unchanged where the row keeps it); what nothing proves stays and is
// named in the log. Every step is logged with where each file is.
fsops::TempSweep sweep_photo_temp(const WithDb& db, const fsops::JournalledTemp& temp,
                                  const std::filesystem::path& photo, const PhotoTempProof& proof = {});

// The whole open file; Io on a read error.
Result<std::string> read_open_file(int fd);

// Probes the file again and, in one transaction, runs `first` (the caller's
// journal step), stores the probed row, moves the file version on and drops the
// thumbnail rows; with `pixels_of`, the file holds the pixels of the file of that
// time (seconds), so the thumbnails made of that one are re-keyed to the new file
// instead. The name is opened once in
// its folder (`entry`, the folder the write went through; or reached from the
// root above `path` without passing a link), and the probe reads that very
// file and looks for its companions in that folder, while the row keeps
// `path`, so the row never describes a file elsewhere. With `expect`, the name
// should hold that file: another one found there (another program saved the
// photo right after the write) is the one stored, its thumbnails made again,
// and InvalidArgument kPhotoSavedMeanwhile says so.
inline constexpr std::string_view kPhotoSavedMeanwhile =
    "照片刚写好，别的程序就又保存了它：照片的名字上现在是它保存的文件，索引按这个文件刷新：";
bool photo_saved_meanwhile(const AppError& error);
// What a write that put its file in the photo's place says beyond that: the
// swap's note and a save found under the name by the re-probe right after
// (`reindexed` failing with kPhotoSavedMeanwhile), as one InvalidArgument;
// nothing when there is neither.
std::optional<AppError> words_after_replace(const PhotoReplaced& replaced, const Status& reindexed);
Status reindex_after_write(const WithDb& db, int64_t asset_id, const fsops::Entry& entry,
                           const std::filesystem::path& path, std::optional<int64_t> pixels_of,
                           const std::function<Status(index::Connection&)>& first = nullptr,
                           std::optional<FileId> expect = std::nullopt);
Status reindex_after_write(const WithDb& db, int64_t asset_id, const std::filesystem::path& path,
                           std::optional<int64_t> pixels_of,
                           const std::function<Status(index::Connection&)>& first = nullptr,
                           std::optional<FileId> expect = std::nullopt);
Status reindex_after_write(AppState& state, int64_t asset_id, const std::filesystem::path& path);

}  // namespace tavrin::media
