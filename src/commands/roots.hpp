#pragma once
// Command bodies of the library roots: listing, adding and removing roots,
// suggesting and discovering candidate folders, and the archive of detached marks.
// Each runs its database and file work on the calling thread; the dispatcher
// decides where that thread comes from.

#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "commands/context.hpp"
#include "lib/app.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

// JSON array of root objects in path order.
Result<Json> roots_list(const Context& cx);
// `path`: the chosen folder. The root's object.
Result<Json> roots_add(const Context& cx, const std::string& path);
// `id`: the root to remove; null. The photo files stay where they are.
Result<Json> roots_remove(const Context& cx, int64_t id);

// {candidates: [{path, kind, available, covered}], photosLibrary}.
Result<Json> roots_suggest(const Context& cx);
// {folders: [{path, photos, covered}], scanned, cancelled, spotlightEmpty}.
Result<Json> roots_discover(const Context& cx);
// true when a discovery was running and has been asked to stop.
Result<Json> roots_discover_cancel(const Context& cx);

// {count, bytes}.
Result<Json> detached_marks_stats(const Context& cx);
// The number of archive rows deleted.
Result<Json> detached_marks_clear(const Context& cx);

// true when `p` names a directory (links followed).
bool is_directory(const std::string& p);

// The five home folders to suggest, in order, as (path, kind); read from the XDG
// user-dirs file when it names them, else the English default names.
std::vector<std::pair<std::string, std::string>> home_suggestion_folders(const std::string& home);

// Finds image files below `bases` (home and volume folders) for discovery: the
// paths, at most `max_paths`, valid UTF-8 only, skipping the folders that discovery
// never counts. Stops early when `cancel` turns true (then `cancelled` is set).
struct ImageSearch {
    std::vector<std::string> paths;
    bool cancelled = false;
};
ImageSearch find_image_paths(const std::vector<std::string>& bases,
                             const std::vector<std::string>& excluded, std::size_t max_paths,
                             const std::atomic<bool>& cancel);

}  // namespace tavrin::commands
