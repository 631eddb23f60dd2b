#pragma once
// The Trash engine for any selection (trash_*), and its twins of the duplicates
// view (dedupe_trash_*), which always protect the last intact copy and mark
// their batches "dedupe". One undo serves both.

#include "commands/args.hpp"
#include "trash/records.hpp"

namespace tavrin::commands {

// The page's objects of the engine's records, keys in this order:
// {items: [{assetId, role, path, filename, size, kind}], blocked: [{assetId,
// filename, reason}], assetIds, totalBytes}
Json to_json(const trash::TrashPreview& p);
// {batchId, assets, assetIds, files, bytes, failed, failures: [{path, message}], unrestorable}
Json to_json(const trash::TrashOutcome& o);
// {batchId, done, failed, failures, fullyUndone}
Json to_json(const trash::TrashUndoOutcome& o);

}  // namespace tavrin::commands

namespace tavrin::commands::entry {

Reply trash_preview(const Context& cx, const CommandArgs& args);
Reply trash_assets(const Context& cx, const CommandArgs& args);
Reply trash_undo(const Context& cx, const CommandArgs& args);
Reply dedupe_trash_preview(const Context& cx, const CommandArgs& args);
Reply dedupe_trash(const Context& cx, const CommandArgs& args);
Reply dedupe_trash_recent(const Context& cx, const CommandArgs& args);

}  // namespace tavrin::commands::entry
