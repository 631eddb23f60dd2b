#pragma once
// What an organize scope holds: the SQL condition of each scope kind, the loader
// of the scope's photos for planning, and the check of a folder scope against the
// library roots. The caller holds the connection lock.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"
#include "organize/request.hpp"

namespace tavrin::organize {

struct ScopeAsset {
    int64_t id = 0;
    std::string path;
    std::string filename;
    int64_t size = 0;
    std::optional<int64_t> captured_at_local;
    std::optional<std::string> camera;
    std::optional<std::string> place;
    std::optional<std::string> live_motion_path;
};

using SqlParam = std::variant<int64_t, std::string>;

struct ScopeSql {
    std::string condition;
    std::vector<SqlParam> params;
    bool order_by_path = false;
    // An `assets` scope without ids: nothing to ask.
    bool selects_nothing = false;
};

// Trailing "/" removed; must then begin with "/".
Result<std::string> normalize_folder_scope_path(std::string_view path);

Result<ScopeSql> scope_predicate_sql(index::Connection& conn, const AssetScope& scope);

// The scope's assets that are not missing, in path order (folder, subtree) or id order.
Result<std::vector<ScopeAsset>> load_scope_assets(index::Connection& conn, const AssetScope& scope);

// A subtree scope must name an accessible folder inside a library root; it goes on
// with the folder's canonical path. Other kinds pass unchanged.
Result<AssetScope> check_scope_folder(index::Connection& conn, const AssetScope& scope);

// The system's text for an errno value, as the program quotes it elsewhere.
std::string system_error_text(int err);

Status bind_params(index::Statement& st, const std::vector<SqlParam>& params);

}  // namespace tavrin::organize
