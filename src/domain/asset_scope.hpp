#pragma once
// Which photos a question of the organize workbench is about: a library root, a
// folder (with or without its subfolders), a day, the undated photos, a place,
// or a list of ids. A plain value; the page's JSON reader is organize's and the
// SQL it turns into is the index's.

#include <cstdint>
#include <string>
#include <vector>

namespace tavrin::domain {

struct AssetScope {
    enum class Kind { Folder, Subtree, Day, Undated, Place, Assets };
    Kind kind = Kind::Assets;
    int64_t root_id = 0;           // folder
    std::string path;              // subtree
    bool include_children = false;  // subtree
    int64_t start = 0;             // day
    std::string place;             // place
    std::vector<int64_t> ids;      // assets
};

}  // namespace tavrin::domain
