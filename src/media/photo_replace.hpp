#pragma once
// Replacing a photo file by a new one, the one way the date write-back and the
// edit burn-in change a user's file: the new file is made complete under a
// hidden name beside the photo, flushed, and renamed over it, so a reader (or a
// crash) sees the old file or the new one, never a part. The journal's intent is
// recorded between the flush and the rename. Also here: the database access both
// writers share with the start-up settling, the test of the user's write
// permission, and the re-probe after a write.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "fsops/beneath.hpp"
#include "index/app_state.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::media {

// Runs one unit of work on the library connection: behind the state's lock while
// the program runs, on the bare connection while start-up settles journals.
using WithDb = std::function<Status(const std::function<Status(index::Connection&)>&)>;
WithDb db_of(AppState& state);
WithDb db_of(index::Connection& conn);

// Every temporary file either writer makes beside a photo starts with this.
inline constexpr std::string_view kPhotoTempPrefix = ".tavrin-";
enum class PhotoTempKind { Date, Edit };

// .tavrin-date-<pid>-<hash of the path>-<counter>[.ext] (or -edit-): hidden,
// unique in the folder, and with the photo's extension.
std::filesystem::path photo_temp_name(const std::filesystem::path& photo, PhotoTempKind kind);

// Io (EACCES) "照片是只读的，不能改写：{path}" when the user may not write the
// photo (its folder being writable is not enough to rewrite it).
Status ensure_photo_writable(const std::filesystem::path& photo);

// The deepest library root or destination holding the photo: the folder the
// walk to it starts from, which must still be the folder recorded when it was
// chosen; "/" for a photo outside all of them.
Result<fsops::Anchor> photo_anchor(const WithDb& db, const std::filesystem::path& photo);

struct ReplaceSteps {
    // Where the walk to the photo's folder starts (photo_anchor); below it no
    // component may be a link. Empty: "/".
    fsops::Anchor anchor;
    PhotoTempKind temp_kind = PhotoTempKind::Date;
    std::string_view kill_prefix;  // test kill points "<prefix>:copied", ":before_rename", ":after_rename"
    // The photo's access and modification times go onto the new file: for
    // changes of metadata only, which must not make the photo look newer.
    bool keep_times = false;
    // Writes the new file, created empty and new beside the photo; `temp` names
    // that very file (also when its folder is moved or replaced meanwhile).
    std::function<Status(const std::filesystem::path& temp, int fd)> fill;
    // Runs when the new file is complete and flushed, just before the rename.
    std::function<Status(const std::filesystem::path& temp)> before_rename;
};

// NotFound "原文件不存在：{path}" when the photo is not a regular file, the
// refusal of ensure_photo_writable, the refusals of the walk (a link, or a path
// leaving the anchor), else the failures of the steps or of the file system
// (Io). The new file is made, flushed and renamed over the photo relative to
// the folder the walk reached. Until the rename the photo is untouched; any
// failure before it removes the new file.
Status replace_photo_atomically(const std::filesystem::path& photo, const ReplaceSteps& steps);

// The whole file; Io on a read error, Internal "文件太大：{path}" past `cap` bytes.
Result<std::string> read_photo_bytes(const std::filesystem::path& path, uint64_t cap);

// Probes the file again and, in one transaction, runs `first` (the caller's
// journal step), stores the probed row and drops the thumbnail rows (or, with
// `keep_thumbs`, re-keys them to the file's time).
Status reindex_after_write(const WithDb& db, int64_t asset_id, const std::filesystem::path& path,
                          bool keep_thumbs, const std::function<Status(index::Connection&)>& first = nullptr);
Status reindex_after_write(AppState& state, int64_t asset_id, const std::filesystem::path& path,
                          bool keep_thumbs = false);

}  // namespace tavrin::media
