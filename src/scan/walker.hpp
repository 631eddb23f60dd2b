#pragma once
// A parallel directory walker: folders are read on the shared data-parallel pool,
// entries reach the caller's thread one by one. Hidden entries (names beginning
// with ".") are left out, symbolic links are reported but never followed, there is
// no depth limit and no sorting. A per-directory filter sees the children of every
// folder read, before any of them is yielded or entered.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace tavrin::scan {

enum class EntryType : uint8_t { File, Dir, Symlink, Other, Error };

// File metadata read without following a symbolic link.
struct EntryStat {
    bool read = false;  // metadata was asked for
    int error = 0;      // errno of the failed read, 0 when it succeeded
    uint64_t device = 0;
    int64_t size = 0;
    int64_t mtime = 0;  // Unix seconds, counted toward zero
};

// One child of a folder as the filter and the settle step see it.
struct DirChild {
    std::string name;  // raw bytes
    EntryType type = EntryType::Other;
    int error = 0;  // for Error children
    // Set by the filter: read this child's metadata while the folder is read.
    bool want_stat = false;
    // Free bits for the filter to pass facts on to the consumer.
    uint32_t flags = 0;
    // What was read when want_stat was set, before the settle step runs.
    EntryStat stat;
};

// Counts the settle step keeps of the children it took out of a folder; what
// each one means is its own.
using WalkTally = std::array<uint64_t, 8>;

struct WalkEntry {
    std::string path;             // the parent's path joined with the name
    std::size_t name_offset = 0;  // where the name starts in `path`
    EntryType type = EntryType::Other;
    int error = 0;  // Error entries: errno of the failed read
    uint32_t flags = 0;
    EntryStat stat;

    std::string_view name() const { return std::string_view(path).substr(name_offset); }
};

struct WalkOptions {
    // Runs on a pool thread for every folder read; may drop children (a dropped
    // folder is neither yielded nor entered) and may set want_stat and flags.
    std::function<void(const std::string& dir, std::vector<DirChild>& children)> filter;
    // Runs on a pool thread for every folder read, after the filter and the
    // metadata reads: may take out children it has dealt with itself (a folder
    // taken out is not entered) and count them in the tally, which reaches
    // on_tally on the caller's thread before the folder's entries.
    std::function<void(const std::string& dir, std::vector<DirChild>& children, WalkTally& tally)>
        settle;
    // On the caller's thread, with each folder's tally when settle is set;
    // returning false stops the walk.
    std::function<bool(const WalkTally& tally)> on_tally;
    // Test seam: an errno to pretend for reading this folder, or 0.
    std::function<int(const std::string& dir)> read_fault;
    // Entries read ahead of the consumer before the walker stops reading more folders.
    std::size_t max_buffered = 32768;
};

// Walks the tree below `root` (the root itself is not yielded; a root that cannot
// be read gives one Error entry). `on_entry` runs on the calling thread, in the
// walker's order; returning false stops the walk. Returns when every folder read
// has finished.
void walk_tree(const std::string& root, const WalkOptions& options,
               const std::function<bool(WalkEntry&)>& on_entry);

}  // namespace tavrin::scan
