#pragma once
// The page's objects of a folder rename: its preview and the journalled step a
// rename or its undo answers.

#include "folders/rename.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

// {path, newPath, assetCount, blocked}
Json to_json(const folders::FolderRenamePreview& p);
// {id, oldPath, newPath, assets}
Json to_json(const folders::FolderRenameRecord& r);

}  // namespace tavrin::commands
