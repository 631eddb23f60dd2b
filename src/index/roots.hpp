#pragma once
// Library roots: the `roots` table, reachability of a root folder, and the text
// ranges that select every indexed path inside a folder. The caller holds the
// connection lock for every operation that takes the connection.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::fsops {
struct FileId;
}

namespace tavrin::index {

inline constexpr const char* kRootColumns =
    "id, path, enabled, added_at, last_scanned_at, last_scan_state, last_scan_error";

struct RootRow {
    int64_t id = 0;
    std::string path;
    bool enabled = true;
    int64_t added_at = 0;
    std::optional<int64_t> last_scanned_at;
    std::optional<std::string> last_scan_state;
    std::optional<std::string> last_scan_error;
    bool online = true;
    int64_t asset_count = 0;
    // Another disk answers at the path (a card of the same camera in the slot of
    // the one indexed): offline, and the next scan takes the folder as it is now.
    bool other_disk = false;
    // Another folder of the same disk answers at the path (the folder made anew
    // there: restored from a backup, or re-created by a sync program): offline,
    // and the next scan takes the folder as it is now.
    bool changed = false;
    // A scan took a new folder at the path and has not walked all of it yet (it
    // runs, or it was cut short): the rows are still the old folder's.
    bool taking = false;
    // Whether a scan takes the folder at the path: it is there, and it is the
    // root's or one the next scan takes as the root's.
    bool scannable() const { return online || other_disk || changed || taking; }
};

// The folder path without trailing slashes, followed by "/".
std::string folder_prefix(std::string_view path);
// (folder_prefix, the trimmed path followed by "0"): `path >= lower AND path < upper`
// holds exactly for the paths strictly inside the folder.
std::pair<std::string, std::string> folder_prefix_range(std::string_view path);
// The last component of the path (lossy UTF-8) when it has a non-empty one, else the path.
std::string root_display_name(std::string_view path);

// Reads the seven columns of kRootColumns; online true, asset_count 0.
Result<RootRow> read_root_row(const Statement& st);
// Only the paths, by path: no count of each root's assets.
Result<std::vector<std::string>> list_root_paths(Connection& conn);
// Every root in path order with `online` filled in, and `asset_count` (its
// assets that are not missing) unless the caller has no use for it (a count is
// a pass over the root's part of the path index: a tenth of a second at a
// million assets).
enum class RootAssetCounts { Counted, Left };
Result<std::vector<RootRow>> list_roots(Connection& conn,
                                        RootAssetCounts counts = RootAssetCounts::Counted);
Result<std::optional<RootRow>> load_root_by_id(Connection& conn, int64_t id);

enum class RootPathOrder { Stored, ByPath };
// Every root's path, in row order or sorted. A path that is not text is the
// Database error "root path is not text".
Result<std::vector<std::string>> list_root_paths(Connection& conn, RootPathOrder order);
// Each file's path the index holds, missing ones included, in order of the
// paths' text (from which the report learns the library's names).
Status each_asset_path(Connection& conn, const std::function<void(std::string_view)>& each);
// True when the path equals a root's path or lies inside one (text comparison only).
Result<bool> is_inside_library_root(Connection& conn, std::string_view path);
// True when the path is a root's path.
Result<bool> is_root_path(Connection& conn, std::string_view path);
// True when a root lies strictly inside the folder.
Result<bool> has_root_inside(Connection& conn, std::string_view folder);

// Whether a root folder can be scanned now. Beyond "an existing directory", an empty
// folder that only stands in for an absent disk does not count: an unmounted mount
// point, or an empty folder while the index still holds present rows of the root
// recorded on another device. Walking such a folder would find nothing and report
// every file of the library as gone.
Result<bool> root_is_reachable(Connection& conn, std::string_view root_path);
// How the folder at a root's path stands to the one the root recorded.
enum class RootFolder {
    AsRecorded,  // the folder recorded, or nothing recorded tells otherwise
    OtherDisk,   // another disk (fsops::AnchorState::OtherDisk); only for a
                 // root that recorded what tells disks apart
    Changed,     // another folder answers at the path (fsops::AnchorState::Moved)
};
Result<RootFolder> root_folder_now(Connection& conn, std::string_view root_path);
// True when the folder at the root's path is on another disk than the one the
// root recorded (RootFolder::OtherDisk).
Result<bool> root_on_other_disk(Connection& conn, std::string_view root_path);
// True when the root's rows are not what its folder holds now: another disk
// or folder at its path, or a scan that took one and has not finished it.
Result<bool> root_rows_not_current(Connection& conn, std::string_view root_path);
// A scan is about to walk the root: the folder at its path becomes the root's
// when it is on another disk than the one recorded, when it is another folder
// of the same disk made at the path (a folder restored or re-created there:
// its files are checked one by one before any write), or when the root recorded
// less than what tells disks apart (a row of an older version). A new folder
// taken marks the root as taking it until its scan ends done
// (record_root_scan_result). Nothing is recorded for a folder reached through
// a link.
Status record_scanned_root(Connection& conn, std::string_view root_path, int64_t now);
// True when the index holds rows inside the root that are not missing and whose
// volume is not `device`.
Result<bool> root_has_present_rows_elsewhere(Connection& conn, std::string_view root_path,
                                             uint64_t device);

// Validates, normalises and inserts a root (or returns the existing one).
// `folder`: the identity of the very folder meant (a folder a plan wrote into):
// the path is then taken as it is, must lead to that folder without passing a
// link, and is refused with fsops::kAnchorMoved when it does not.
Result<RootRow> add_root(Connection& conn, std::string_view path, int64_t now,
                         const fsops::FileId* folder = nullptr);

// UPDATE roots SET last_scanned_at, last_scan_state, last_scan_error; a scan
// that ends done has walked the whole folder it took.
Status record_root_scan_result(Connection& conn, int64_t root_id, std::string_view state,
                               std::optional<std::string_view> error, int64_t at);

// Free bytes for an unprivileged user on the volume of the nearest existing ancestor.
Result<uint64_t> volume_free_bytes(std::string_view path);
// The path's metadata can be read (symbolic links followed).
bool path_exists(std::string_view path);

int statement_parameter_count(const Statement& st);
// Runs one statement that yields no rows with exactly as many values as it has
// parameters; returns the number of changed rows. The statement is not cached.
template <typename... Args>
Result<int64_t> db_execute(Connection& conn, std::string_view sql, const Args&... args) {
    auto st = conn.prepare(sql);
    if (!st) return fail(st.error());
    int want = statement_parameter_count(*st);
    if (want != static_cast<int>(sizeof...(Args)))
        return fail(AppError::database(0, "wrong number of parameters: expected " +
                                              std::to_string(want) + ", got " +
                                              std::to_string(sizeof...(Args))));
    if (auto b = st->bind_all(args...); !b) return fail(b.error());
    auto row = st->step();
    if (!row) return fail(row.error());
    if (*row) return fail(AppError::database(0, "execute returned results"));
    return conn.changes();
}
int64_t last_insert_rowid(Connection& conn);

}  // namespace tavrin::index
