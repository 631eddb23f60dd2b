#pragma once
// The settings' value format: every `app_settings` row of a table key holds its
// value as JSON text, which this file alone reads and writes. Values arrive from
// the page in the same form, so the checks of a patch live here too.

#include <string_view>
#include <vector>

#include "index/settings.hpp"
#include "lib/json.hpp"

namespace tavrin::index {

// Applies a stored value to the record; false when it does not parse or breaks
// its rule, and the default stays.
bool apply_stored_setting(Settings& s, const SettingDef& def, std::string_view text);

// Checks every member of `patch` (dotted key -> JSON value) in ascending key
// order and gives the rows to store; the member whose key sorts first names the
// error. Object values are stored with their members in ascending key order.
Result<std::vector<SettingRow>> encode_settings_patch(const Json& patch);
// encode_settings_patch, then write_setting_rows: all or nothing. The caller
// holds the database lock.
Status write_settings_patch(Connection& conn, const Json& patch, int64_t now);

// Reads an enumeration argument or stored value: the name as a string, or the
// one-member object whose only member is the name with the value null.
domain::ParseResult<domain::TimezoneMode> parse_timezone_mode_json(const Json& v);
domain::ParseResult<domain::SettingScope> parse_setting_scope_json(const Json& v);

}  // namespace tavrin::index
