#pragma once
// The five settings commands. Each answers with the settings snapshot; every one
// that can change a stored row also announces that snapshot to all pages with
// "settings://changed", emitted after the database lock is released and before
// the answer.

#include <optional>
#include <string>
#include <vector>

#include "commands/context.hpp"
#include "domain/settings_enums.hpp"
#include "index/settings.hpp"
#include "index/settings_format.hpp"
#include "lib/error.hpp"
#include "lib/json.hpp"

namespace tavrin {
class AppHandle;
}

namespace tavrin::commands {

inline constexpr const char* kSettingsChangedEvent = "settings://changed";

// The snapshot record: {"settings": {...}, "explicit": [...]}, in declared order.
Json settings_to_json(const index::Settings& s);
// Emits the snapshot as the payload of "settings://changed"; failures are ignored.
void emit_settings_changed(const Context& cx, const index::Settings& s);
// The reduced copy for the diagnostics report: appearance, browse, organize,
// preview and updates, members in ascending key order.
Result<SortedJson> settings_to_report_value(const index::Settings& s);

Result<Json> settings_get(const Context& cx);
Result<Json> settings_patch(const Context& cx, const Json& patch);
Result<Json> settings_reset(const Context& cx, const std::vector<std::string>& keys);
// scope absent (or null) means every scope.
Result<Json> settings_reset_all(const Context& cx, std::optional<domain::SettingScope> scope);
Result<Json> settings_update(const Context& cx, domain::TimezoneMode mode,
                             std::optional<int32_t> camera_tz_offset_min);

}  // namespace tavrin::commands
