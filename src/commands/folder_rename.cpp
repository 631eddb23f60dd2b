/*
 * Turns a folder rename's preview and its journal record into JSON objects, field by field.
 */
#include "commands/folder_rename.hpp"
#include "lib/json.hpp"

namespace tavrin::commands {

Json to_json(const folders::FolderRenamePreview& p) {
    Json out = Json::object();
    out["path"] = p.path;
    out["newPath"] = p.new_path;
    out["assetCount"] = p.asset_count;
    // Without a value the key is still there, as null.
    out["blocked"] = json_or_null(p.blocked);
    return out;
}

Json to_json(const folders::FolderRenameRecord& r) {
    Json out = Json::object();
    out["id"] = r.id;
    out["oldPath"] = r.old_path;
    out["newPath"] = r.new_path;
    out["assets"] = r.assets;
    return out;
}

}  // namespace tavrin::commands
