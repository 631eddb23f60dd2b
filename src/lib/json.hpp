#pragma once
// JSON types of the program. Records we write keep their declared key order
// (ordered_json); runtime objects that must be in byte order use SortedJson.

#include <nlohmann/json.hpp>

#include "lib/error.hpp"

namespace tavrin {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;  // std::map underneath: ascending byte order of keys

// {"code": ..., "message": ...}, code first.
Json error_to_ipc_value(const AppError& e);

}  // namespace tavrin
