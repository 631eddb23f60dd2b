#pragma once
// What an organize scope holds: the loader of the scope's photos for planning
// (the index's) and the check of a folder scope against the library roots. The
// caller holds the connection lock.

#include <string>

#include "index/db.hpp"
#include "index/scope_assets.hpp"
#include "lib/error.hpp"
#include "organize/request.hpp"

namespace tavrin::organize {

using index::ScopeAsset;
// The scope's assets that are not missing, in path order (folder, subtree) or id order.
using index::load_scope_assets;

// A subtree scope must name an accessible folder inside a library root; it goes on
// with the folder's canonical path. Other kinds pass unchanged.
Result<AssetScope> check_scope_folder(index::Connection& conn, const AssetScope& scope);

// The system's text for an errno value, as the program quotes it elsewhere.
std::string system_error_text(int err);

}  // namespace tavrin::organize
