#pragma once
// The paths that journalled file work still has in flight (start-up could not
// settle it, for instance on a disk that was not plugged in). The scan leaves
// them alone: it neither indexes a moved photo there as a new row nor marks its
// row missing, so the photo keeps its favourite, marks, faces and edits until
// the work is settled. Each journal of file work adds its open rows here.

#include <string>
#include <unordered_set>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

struct HeldPaths {
    std::unordered_set<std::string> files;
    std::vector<std::string> folders;  // folder prefixes ("/a/b/"): everything inside

    bool empty() const { return files.empty() && folders.empty(); }
    bool holds(const std::string& path) const;
};

Result<HeldPaths> paths_held_by_open_journals(Connection& conn);

}  // namespace tavrin::index
