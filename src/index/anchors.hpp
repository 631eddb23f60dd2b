#pragma once
// The folders the user chose to write into: the library roots and the
// destinations remembered for organizing, each with the identity it had when it
// was chosen (device and inode, and what tells its disk from another:
// fsops::FolderPin), and the identities a plan's folders had when the plan was
// confirmed. File operations walk from the deepest of them that
// holds a target, never following a link below it, and refuse when the folder at
// its path is no longer the one recorded.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fsops/beneath.hpp"
#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// Every library root and remembered destination as an anchor. One without a
// recorded identity (a library from before they were kept, or a folder that was
// not there when chosen) gets it now when its path has no link: its path was
// canonical when it was stored, so it then still leads where it led. Until then
// it is reached from "/" without passing a link.
Result<std::vector<fsops::Anchor>> write_anchors(Connection& conn);

// Records the identity of a root (when it is added, or added again: then also
// for the plans and remembered destinations of that very path, so that adding a
// folder again accepts the folder now there everywhere it was refused).
Status set_root_pin(Connection& conn, std::string_view path, const fsops::FolderPin& pin);
// The identity a root recorded; nullopt for none (a row of an older version
// before any was recorded).
Result<std::optional<fsops::FolderPin>> root_pin(Connection& conn, std::string_view path);
// A rescan takes the folder now at a root's path as the root (another disk in
// its place, or a root of an older version that recorded less): the root's row
// alone, since a plan confirmed with the disk that was there still means that one.
Status accept_root_pin(Connection& conn, std::string_view path, const fsops::FolderPin& pin);

// One use of a destination folder by an organize plan (a path empty after
// trimming is skipped; failures are ignored). `pin`: the folder the plan wrote
// into (recorded with what tells its disk while the path still leads to it);
// without one, the folder's identity is recorded when it has none yet and its
// path has no link.
void record_organize_target(Connection& conn, const std::string& path, int64_t now,
                            const std::optional<fsops::FileId>& pin = std::nullopt);
// A destination's identity recorded when it has none (pinning it in the list).
void pin_organize_target_identity(Connection& conn, std::string_view path);

// The identities of a plan's folders as they were when it was confirmed.
Status record_plan_anchor(Connection& conn, int64_t plan_id, std::string_view path,
                          const fsops::FolderPin& pin);
Result<std::vector<fsops::Anchor>> plan_anchors(Connection& conn, int64_t plan_id);

// A folder a plan's run made, with its identity right after (recorded again
// when a later step of the run made it anew).
Status record_plan_made_folder(Connection& conn, int64_t plan_id, std::string_view path,
                               const fsops::FileId& id);
Result<std::vector<fsops::MadeDir>> plan_made_folders(Connection& conn, int64_t plan_id);

}  // namespace tavrin::index
