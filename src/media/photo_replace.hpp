#pragma once
// Replacing a photo file by a new one, the one way the date write-back and the
// edit burn-in change a user's file. The photo is opened once, relative to its
// folder, which is reached from the library root or destination above it
// without passing a link; every check, read and hash after that uses the open
// descriptor, so a folder swapped for a link meanwhile cannot hand the writer
// another file. The new file is made complete under a hidden name in the same
// folder (the name journalled before the file exists), flushed, and renamed over
// the photo only while the photo's name still holds the file that was read, so
// a reader (or a crash) sees the old file or the new one, never a part, and
// nothing outside the folder is ever written. Also here: the database access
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
// photo (its folder being writable is not enough to rewrite it). A photo with
// no write permission bit at all is refused for every user, root included.
Status ensure_photo_writable(const OpenPhoto& photo);

struct ReplaceSteps {
    PhotoTempKind temp_kind = PhotoTempKind::Date;
    std::string_view kill_prefix;  // test kill points: see replace_photo_atomically
    // Runs with the new file's path, and the identity of the folder it is made
    // in, before the file is made: the journal keeps both, so that start-up
    // finds what a crash left, in that very folder. A name found taken is let go
    // (a run with an empty path and no folder) before another one is tried.
    std::function<Status(const std::filesystem::path& temp, const std::optional<fsops::FileId>& folder)> naming;
    // Writes the new file, created empty and new beside the photo.
    std::function<Status(int fd)> fill;
    // Runs when the new file is complete and flushed, just before the rename;
    // `id` is the file the photo's name will hold.
    std::function<Status(int fd, const FileId& id)> before_rename;
    // The new file's modification time (an undo gives the original's back);
    // otherwise the time of writing, so that other programs see the change.
    std::optional<struct timespec> mtime;
};

// The new file takes the photo's permission bits and extended attributes, and
// its owner and group where the system allows (the group when the running user
// is a member of it, the owner too when privileged). Refused with
// InvalidArgument "照片在改写时被换成了别的文件：{path}" when the photo's name no
// longer holds the file that was opened. The new file and the photo swap names
// in one step (renameat2 RENAME_EXCHANGE, the new file's descriptor held), and
// only when the photo's name then holds the very file written and the
// temporary name the photo that was opened is the photo's old file removed;
// else the names are swapped back and the write refused in words, the photo as
// it was. Where the file system cannot swap names, the new file is renamed over
// the photo and the photo's name checked after: another file found there is
// said with kPhotoTakenByAnother (photo_replaced_by_another). Until the swap
// the photo is untouched; any failure before it removes the new file, while
// its name still holds it. Test kill points: "<prefix>:copied",
// ":before_rename", ":exchanged" (the swap done, the old file still there) and
// ":after_rename".
Result<FileId> replace_photo_atomically(const OpenPhoto& photo, const ReplaceSteps& steps);

// Starts a refusal after which the photo's name holds a file another program
// put under the temporary name (possible only where names cannot be swapped):
// the index must follow what the name holds now.
inline constexpr std::string_view kPhotoTakenByAnother = "照片的位置上现在是别的程序换进来的文件：";
bool photo_replaced_by_another(const AppError& error);

// Tests only: runs in every replacement after the new file is verified and
// journalled, right before the step that puts it in place by its name (the
// swap of names; where names cannot be swapped, after the last check of the
// temporary name), with the folder's descriptor and the temporary name
// (another program's move in that moment); empty: none.
void set_photo_verified_hook_for_tests(std::function<void(int dir_fd, const std::string& temp)> hook);
// Tests only: behave as on a file system that cannot swap two names.
void set_rename_exchange_unsupported_for_tests(bool unsupported);

// Removes a new file a write left beside a photo, by the full name and the
// folder identity its journal kept (fsops::sweep_journalled_temp): only a
// regular file, only by a name this module makes, only in the very folder it
// was made in, and logged. A folder replaced or moved since keeps whatever lies
// at that name; no name: nothing to do.
fsops::TempSweep sweep_photo_temp(const std::filesystem::path& temp, const std::optional<fsops::FileId>& folder);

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
// `path`. With `expect`, the name must hold that file (else Io
// "照片所在的文件夹在改写时被换掉了，索引没有刷新：{path}"), so the row never
// describes a file elsewhere.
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
