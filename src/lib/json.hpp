#pragma once
// JSON types of the program. Records we write keep their declared key order
// (ordered_json); runtime objects that must be in byte order use SortedJson.

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>

#include "lib/error.hpp"

namespace tavrin {

using Json = nlohmann::ordered_json;
using SortedJson = nlohmann::json;  // std::map underneath: ascending byte order of keys

// Arrays and objects nest at most this deep in text parsed from outside; no real
// argument or stored value comes near it.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Parses JSON text as received from the page. Unlike the library's own parser it
// keeps a repeated object key as a second member (lookups find the first one), so
// readers of typed objects can refuse "duplicate field `x`". Integers and floats
// stay apart: 176.0 is a float. nullopt on malformed text or nesting beyond kMaxJsonDepth; `error` gets the reason.
std::optional<Json> parse_json_keep_duplicates(std::string_view text, std::string* error = nullptr);
// The first repeated key of an object (not recursive), if any.
std::optional<std::string> first_duplicate_key(const Json& object);

// The value, or null when it is absent.
template <typename T>
Json json_or_null(const std::optional<T>& v) {
    return v ? Json(*v) : Json(nullptr);
}

// {"code": ..., "message": ...}, code first.
Json error_to_ipc_value(const AppError& e);

}  // namespace tavrin
