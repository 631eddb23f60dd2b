#pragma once
// What a scan reads and writes of the asset rows of one root besides the probe
// results (index/assets.hpp): the rows it knows at the start, the rows of Live
// Photo movies it folds into their stills, and the rows of files it no longer meets.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/asset_enums.hpp"
#include "index/db.hpp"

namespace tavrin::index {

// The facts of a row the scan compares with the file on disk. Its texts live in
// the KnownRows that holds it.
struct KnownRow {
    int64_t id = 0;
    int64_t size = 0;
    int64_t mtime = 0;
    int64_t probe_version = 0;
    int64_t video_probe_version = 0;
    uint64_t hash = 0;  // of the path (KnownRows::hash_path)
    const char* path_text = nullptr;
    const char* motion_text = nullptr;  // live_motion_path, or nullptr when NULL
    uint32_t path_size = 0;
    uint32_t motion_size = 0;
    domain::AssetStatus status = domain::AssetStatus::Ok;
    domain::AssetKind kind = domain::AssetKind::Image;
    bool has_dimensions = false;  // width and height both set
    bool has_fingerprint = false;  // what the file holds is known (rows from before have none)
    // Met by the scan's walk; false as loaded. While the walk runs only the
    // thread that meets the row's file sets it (a path is met once).
    bool seen = false;

    std::string_view path() const { return {path_text, path_size}; }
    std::optional<std::string_view> live_motion_path() const {
        if (!motion_text) return std::nullopt;
        return std::string_view(motion_text, motion_size);
    }
};

// The rows of one root the scan knows, looked up by path from many threads at
// once. Rows and texts are packed (a million rows take about 150 MB, against
// some 350 MB as a map of strings), and a look-up touches one slot of an open
// table and then the row.
class KnownRows {
  public:
    // Rows loaded apart (one stretch of the table each) and their texts.
    struct Part {
        std::vector<KnownRow> rows;
        std::vector<std::unique_ptr<char[]>> blocks;
        std::size_t block_used = 0, block_size = 0;
        // A copy of `text` that lives as long as the part (or the rows that take it in).
        const char* keep(std::string_view text);
    };

    KnownRows() = default;
    KnownRows(KnownRows&&) = default;
    KnownRows& operator=(KnownRows&&) = default;

    // Takes in the parts' rows and makes the look-up table.
    static KnownRows from_parts(std::vector<Part> parts);
    static uint64_t hash_path(std::string_view path);

    // The row of `path`, or nullptr.
    KnownRow* find(std::string_view path);
    const KnownRow* find(std::string_view path) const;
    bool contains(std::string_view path) const { return find(path) != nullptr; }
    std::size_t size() const { return rows_.size(); }
    bool empty() const { return rows_.empty(); }
    std::span<KnownRow> rows() { return rows_; }
    std::span<const KnownRow> rows() const { return rows_; }

  private:
    std::vector<KnownRow> rows_;
    std::vector<std::unique_ptr<char[]>> blocks_;
    // Row index + 1 in the low 32 bits (0: empty), the path's hash above.
    std::vector<uint64_t> slots_;
};

// The rows inside the root's path range (one part, ids from `from_id` up to
// but not including `to_id`), read in one pass over that stretch of the table
// in id order. A root holds most of its library's rows as a rule: the table
// read in order costs a third of the path index's range, which looks each row
// up in the table apart.
Result<KnownRows::Part> load_known_rows_part(Connection& conn, std::string_view root_path,
                                             int64_t from_id, int64_t to_id);
// The highest asset id (0 when there is none).
Result<int64_t> highest_asset_id(Connection& conn);
// Every row inside the root's path range, in one part on this connection.
Result<KnownRows> load_known_rows(Connection& conn, std::string_view root_path);

// Deletes the rows of these paths (one transaction).
Status delete_rows_by_path(Connection& conn, std::span<const std::string> paths);

// The fingerprint of an unchanged file whose row has none yet, as read.
struct TakenFingerprint {
    std::string path;
    int64_t size = 0;
    int64_t mtime = 0;
    std::string fingerprint;
};
// Stores each on its row while the row still has none and holds the size and
// time the file was read at (one transaction).
Status take_fingerprints(Connection& conn, std::span<const TakenFingerprint> taken);

// Marks each (id, path) row missing, clearing its error, unless it already is
// (one transaction). Returns the number of rows marked.
Result<int64_t> mark_rows_missing(Connection& conn,
                                  std::span<const std::pair<int64_t, std::string_view>> rows,
                                  int64_t now);

}  // namespace tavrin::index
