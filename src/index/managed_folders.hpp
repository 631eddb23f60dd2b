#pragma once
// `managed_folders`: the folders the program created for the user. They stay in
// the folder tree while they hold nothing yet. The caller holds the connection
// lock.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/db.hpp"
#include "lib/error.hpp"

namespace tavrin::index {

// A folder recorded already keeps its first record.
Status record_managed_folder(Connection& conn, std::string_view path, int64_t now);
// Every recorded path, in row order.
Result<std::vector<std::string>> list_managed_folders(Connection& conn);

}  // namespace tavrin::index
