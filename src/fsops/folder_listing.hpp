#pragma once
// Listing the folders inside a folder, as the folder pickers and the folder
// tree show them: real folders only (a link is never followed), hidden ones
// (a name starting with ".") left out, in the order the file system lists them.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"
#include "lib/fd.hpp"

namespace tavrin::fsops {

// Opens a folder to list it. InvalidArgument "无法读取文件夹：{}" with the
// system's text when it cannot.
Result<UniqueFd> open_folder(const std::string& path);

// Opens the folder `rel` below `root` one component at a time, never following
// a symbolic link below the root, so a link planted inside the library cannot
// lead the listing out of it. nullopt: the folder is not an existing directory
// reached that way. The folder itself found but refusing to open is
// InvalidArgument "无法读取文件夹：{}".
Result<std::optional<UniqueFd>> open_folder_below(const std::string& root, std::string_view rel);

// One folder inside the listed one: its name as the file system gave it, and
// that name as UTF-8 (invalid bytes replaced).
struct ChildDir {
    std::string_view raw;
    std::string name;
};
// Calls `visit` for every folder inside `dir`, in listing order, until it
// answers false. A folder that cannot be read lists nothing.
void each_child_dir(UniqueFd dir, const std::function<bool(const ChildDir&)>& visit);

}  // namespace tavrin::fsops
